/* Linked into the README's example for its run under Wine: before main,
 * gives the emulated card (aetpkss1.dll) the signing identity whose files
 * VORPIN_EXAMPLE_KEYS names (sign.crt.der and sign.key.pem in that folder),
 * as a real card would hold it. The example itself knows nothing of it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef void(__cdecl* reset_fn)(void);
typedef int(__cdecl* add_reader_fn)(unsigned long, int);
typedef unsigned long(__cdecl* add_bytes_fn)(unsigned long, const unsigned char*, size_t);

static int AddFile(HMODULE card, const char* fn, const char* dir, const char* name) {
  char path[MAX_PATH];
  unsigned char bytes[8192];
  size_t n;
  FILE* f;
  snprintf(path, sizeof path, "%s\\%s", dir, name);
  f = fopen(path, "rb");
  if (f == NULL) return 0;
  n = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  return ((add_bytes_fn)(void*)GetProcAddress(card, fn))(17, bytes, n) != 0;
}

__attribute__((constructor)) static void SetUpExampleCard(void) {
  const char* dir = getenv("VORPIN_EXAMPLE_KEYS");
  HMODULE card = LoadLibraryA("aetpkss1.dll");
  if (dir == NULL || card == NULL) return;
  ((reset_fn)(void*)GetProcAddress(card, "emucard_reset"))();
  ((add_reader_fn)(void*)GetProcAddress(card, "emucard_add_reader"))(17, 1);
  if (!AddFile(card, "emucard_add_certificate", dir, "sign.crt.der") ||
      !AddFile(card, "emucard_add_private_key", dir, "sign.key.pem")) {
    fprintf(stderr, "the example's card has no identity\n");
  }
}

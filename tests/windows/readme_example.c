/* sign_verify PIN FILE: signs FILE with the card into FILE.sig, then
 * verifies it and prints the signer's text. */
#include <stdio.h>

/* Docseal's entry points: stdcall, texts in the ANSI code page. */
__declspec(dllimport) int __stdcall Signature(const char* signInfo, const char* pin,
                                              const char* path, const char* sigPath);
__declspec(dllimport) int __stdcall Verify(char* signInfoOut, const char* path,
                                           const char* sigPath);

int main(int argc, char** argv) {
  char signer[4096]; /* no size is passed: room for this file's texts */
  int rc;
  if (argc != 3) {
    fprintf(stderr, "usage: sign_verify PIN FILE\n");
    return 2;
  }
  rc = Signature("Alice Demo", argv[1], argv[2], ""); /* "": FILE.sig */
  if (rc != 0) {
    fprintf(stderr, "Signature: %d\n", rc);
    return 1;
  }
  rc = Verify(signer, argv[2], "");
  printf("Verify: %d, signer \"%s\"\n", rc, rc == 0 ? signer : "");
  return rc == 0 ? 0 : 1;
}

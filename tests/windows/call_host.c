/* A C host of the three DLLs, as a host program written for them uses
 * them: each DLL loaded with LoadLibraryA, every flat entry point looked up
 * with GetProcAddress and called through a pointer of its convention (cdecl
 * for vorpin_dll, stdcall for Docseal and Doclock). After each call the
 * stack pointer must be where it was: a callee that removes its arguments
 * when the caller does too (or neither does) moves it.
 *
 * The card is the emulated one (aetpkss1.dll), given a signing and an
 * encryption identity from files. Signs a file and a directory, verifies
 * them, checks the PIN, reads the card's certificate, validates it with an
 * XKMS service, wraps and unwraps; and verifies a file and a tree signed
 * elsewhere. Leaves what it made in the work folder for the checks that
 * follow it.
 *
 * usage: call_host DIR SIGN_CERT.der SIGN_KEY.pem ENC_CERT.der ENC_KEY.pem XKMS_URL
 * DIR holds doc.txt, m1.txt, m2.txt and tree\ (signed here), foreign.txt with foreign.txt.sig
 * and foreign_tree\ with dir.sig (signed elsewhere). Exit 0 when all is as
 * expected. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Counts every failed expectation and every call after which the stack pointer moved; main exits 1
   when it is not zero. Set-up problems (a DLL, an entry point or an input file that cannot be had)
   exit 2 at once instead of being counted here. */
static int failures;

/* The stack pointer before and after one call through a pointer. */
#define SP_CALL(label, result, call)                                       \
  do {                                                                     \
    uintptr_t sp_before_, sp_after_;                                       \
    __asm__ __volatile__("movl %%esp, %0" : "=r"(sp_before_)::"memory");   \
    result = call;                                                         \
    __asm__ __volatile__("movl %%esp, %0" : "=r"(sp_after_)::"memory");    \
    if (sp_before_ != sp_after_) {                                         \
      fprintf(stderr, "%s: the stack pointer moved by %ld bytes\n", label, \
              (long)(sp_after_ - sp_before_));                             \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* Passes go to standard output and mismatches to standard error, and each mismatch bumps failures.
   Booleans are checked by passing the comparison itself as got, with 1 as want. */
static void Expect(const char* what, long got, long want) {
  if (got != want) {
    fprintf(stderr, "%s: %ld, expected %ld\n", what, got, want);
    ++failures;
  } else {
    printf("ok   %s\n", what);
  }
}

/* Both strings must be NUL-terminated. The output buffers handed to the DLLs are static and so
   start zeroed, which means a call that writes nothing compares as "" rather than as leftover
   bytes. */
static void ExpectText(const char* what, const char* got, const char* want) {
  if (strcmp(got, want) != 0) {
    fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", what, got, want);
    ++failures;
  } else {
    printf("ok   %s\n", what);
  }
}

/* A missing export ends the run with exit 2 rather than counting a failure, since the caller would
   otherwise call through a null pointer. */
static void* Find(HMODULE module, const char* name) {
  void* fn = (void*)GetProcAddress(module, name);
  if (fn == NULL) {
    fprintf(stderr, "no entry point %s\n", name);
    exit(2);
  }
  return fn;
}

/* The error number from GetLastError is printed so that a DLL or dependency that is not found can
   be told apart from one that fails to load. */
static HMODULE Load(const char* name) {
  HMODULE module = LoadLibraryA(name);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", name, (unsigned long)GetLastError());
    exit(2);
  }
  return module;
}

/* The size comes from seeking to the end and calling ftell. One extra byte is allocated, so a
   zero-length file still asks malloc for one byte. Any failed step exits 2. The caller owns the
   buffer and frees it. */
static unsigned char* ReadAll(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0 || (bytes = malloc((size_t)*size + 1)) == NULL ||
      fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fclose(f);
  return bytes;
}

/* Results rotate through eight static buffers, so up to eight joined paths stay valid at once.
   Join(Join(dir, "foreign_tree"), "dir.sig") uses two of them, and the ninth call reuses the
   first. Paths longer than MAX_PATH are cut by snprintf. */
static char* Join(const char* dir, const char* name) {
  static char paths[8][MAX_PATH];
  static int next;
  char* out = paths[next++ % 8];
  snprintf(out, MAX_PATH, "%s\\%s", dir, name);
  return out;
}

/* The emulated card's set-up functions (cdecl, like any C export). */
typedef void(__cdecl* reset_fn)(void);
/* The slot number and an int, as SetUpCard passes kSlot and 1. */
typedef int(__cdecl* add_reader_fn)(unsigned long, int);
/* Adds a certificate or a key to a slot. SetUpCard treats a return of 0 as refusal. */
typedef unsigned long(__cdecl* add_bytes_fn)(unsigned long, const unsigned char*, size_t);
typedef void(__cdecl* set_pin_fn)(unsigned long, const char*, size_t);

/* vorpin_dll: cdecl. */
typedef int32_t(__cdecl* v_void_fn)(void);
/* Order as CardLibrary calls it: data and its length, output buffer, in/out length, a selector,
   then the PIN and its length. */
typedef int32_t(__cdecl* v_sign_fn)(const unsigned char*, int32_t, unsigned char*, int32_t*,
                                    int32_t, const unsigned char*, int32_t);
typedef int32_t(__cdecl* v_decrypt_fn)(const unsigned char*, int32_t, unsigned char*, int32_t*,
                                       const unsigned char*, int32_t);
typedef int32_t(__cdecl* v_getcert_fn)(unsigned char*, int32_t*);
typedef int32_t(__cdecl* v_pin_fn)(const unsigned char*, int32_t);
typedef int32_t(__cdecl* v_random_fn)(unsigned char*, int32_t);
typedef int32_t(__cdecl* v_hash_fn)(const unsigned char*, int32_t, unsigned char*, int32_t*,
                                    int32_t);
typedef int32_t(__cdecl* v_verify_fn)(const unsigned char*, int32_t, const unsigned char*, int32_t,
                                      int32_t);
typedef int32_t(__cdecl* v_verify_cert_fn)(const unsigned char*, int32_t, const unsigned char*,
                                           int32_t, const unsigned char*, int32_t, int32_t);
typedef int32_t(__cdecl* v_encrypt_fn)(const unsigned char*, int32_t, unsigned char*, int32_t*);
typedef int32_t(__cdecl* v_encrypt_cert_fn)(const unsigned char*, int32_t, unsigned char*, int32_t*,
                                            const unsigned char*, int32_t);
typedef int32_t(__cdecl* v_issuer_fn)(const unsigned char*, int32_t, char*, int32_t*, char*,
                                      int32_t*);
typedef int32_t(__cdecl* v_infos_fn)(const unsigned char*, int32_t, char*, int32_t*, char*,
                                     int32_t*, char*, int32_t*, char*, int32_t*, char*, int32_t*);
/* Returns the encoded text's length, which CardLibrary stores in n rather than rc. */
typedef int32_t(__cdecl* v_b64enc_fn)(const unsigned char*, uint32_t, char*, uint32_t);
typedef int32_t(__cdecl* v_b64dec_fn)(const char*, unsigned char*, uint32_t);

/* Docseal and Doclock: stdcall. */
typedef int32_t(__stdcall* d_sign_fn)(const char*, const char*, const char*, const char*);
/* Under stdcall the callee removes its arguments. If the DLL cleaned up as cdecl instead, SP_CALL
   would report a move of 12 bytes for these three pointers (16 for d_sign_fn's four). */
typedef int32_t(__stdcall* d_multi_fn)(const char*, const char*, const char*);
/* The first argument receives the signer's text, and the second names the signed file. */
typedef int32_t(__stdcall* d_verify_fn)(char*, const char*, const char*);
/* Output buffer first, then the input path. */
typedef int32_t(__stdcall* d_out_in_fn)(char*, const char*);
/* Input first, then the output buffer. */
typedef int32_t(__stdcall* d_in_out_fn)(const char*, char*);
typedef int32_t(__stdcall* d_pin_fn)(const char*);
typedef int32_t(__stdcall* d_infos_fn)(char*, char*, char*, char*, char*);
typedef int32_t(__stdcall* d_validate_fn)(const char*, const char*);
typedef int32_t(__stdcall* d_card_cert_fn)(char*, char*, char*, char*, char*, char*, char*, char*);
/* Arguments: PIN, certificate and its length, data and its length, output buffer, in/out length. */
typedef int32_t(__stdcall* l_encrypt_fn)(const char*, const unsigned char*, int32_t,
                                         const unsigned char*, int32_t, unsigned char*, int32_t*);
typedef int32_t(__stdcall* l_decrypt_fn)(const char*, unsigned char*, int32_t*,
                                         const unsigned char*, int32_t);
typedef int32_t(__stdcall* l_p12_cert_fn)(const unsigned char*, int32_t, char*);

/* The same PIN is stored on the emulated card by SetUpCard and given to every call that asks for
   one. vorpin_sign and vorpin_prikey_decrypt pass its length as the literal 6, which matches
   strlen("123456"). */
static const char kPin[] = "123456";
/* The same bytes, viewed as unsigned for the vorpin_dll prototypes. */
static const unsigned char* const kUPin = (const unsigned char*)kPin;
/* The slot under which the reader, both identities and the PIN are registered. */
enum { kSlot = 17 };

/* Must run before the other DLLs are used: it resets the card, adds a reader, loads the two
   certificate and key pairs and sets the PIN. main calls it first for that reason. */
static void SetUpCard(const char* sign_cert, const char* sign_key, const char* enc_cert,
                      const char* enc_key) {
  HMODULE card = Load("aetpkss1.dll");
  const char* files[4] = {sign_cert, sign_key, enc_cert, enc_key};
  add_bytes_fn add_cert = (add_bytes_fn)Find(card, "emucard_add_certificate");
  add_bytes_fn add_key = (add_bytes_fn)Find(card, "emucard_add_private_key");
  int i;
  ((reset_fn)Find(card, "emucard_reset"))();
  ((add_reader_fn)Find(card, "emucard_add_reader"))(kSlot, 1);
  /* The files alternate certificate and key, so an even index goes to add_cert and an odd one to
     add_key. */
  for (i = 0; i < 4; ++i) {
    long size = 0;
    unsigned char* bytes = ReadAll(files[i], &size);
    if ((i % 2 == 0 ? add_cert : add_key)(kSlot, bytes, (size_t)size) == 0) {
      fprintf(stderr, "the card refused %s\n", files[i]);
      exit(2);
    }
    free(bytes);
  }
  ((set_pin_fn)Find(card, "emucard_set_user_pin"))(kSlot, kPin, strlen(kPin));
}

/* Drives vorpin_dll from vorpin_init to vorpin_fini, with each call made through SP_CALL. The
   buffers are static, so they start zeroed and stay off the stack that SP_CALL measures. */
static void CardLibrary(HMODULE v) {
  static unsigned char cert[4096], enc_cert[4096], sig[256], enc[256], out[256], digest[64];
  static char issuer[1024], serial[128], subject[256], email[256], tail[16], from[64], to[64];
  static char b64[8192];
  /* enc_len and sig_len start at their buffers' capacities as in/out lengths. cert_len starts at 0
     for the length query. */
  int32_t rc, cert_len = 0, enc_len = sizeof enc_cert, sig_len = sizeof sig, digest_len, n;
  int32_t out_len, issuer_len, serial_len, subject_len, email_len, tail_len, from_len, to_len;
  const unsigned char data[] = "what the card signs";
  /* Excludes the terminating NUL: sizeof "what the card signs" is 20, so data_len is 19. */
  const int32_t data_len = (int32_t)sizeof data - 1;

  SP_CALL("vorpin_init", rc, ((v_void_fn)Find(v, "vorpin_init"))());
  Expect("vorpin_init", rc, 0);
  SP_CALL("vorpin_check_pin_valid", rc,
          ((v_pin_fn)Find(v, "vorpin_check_pin_valid"))(kUPin, (int32_t)strlen(kPin)));
  Expect("vorpin_check_pin_valid", rc, 0);
  /* The test expects rc 2 when the buffer is NULL. cert_len is then passed unchanged to the next
     call, so that call sees whatever length the query left in it. */
  SP_CALL("vorpin_getcert_for_sign", rc,
          ((v_getcert_fn)Find(v, "vorpin_getcert_for_sign"))(NULL, &cert_len));
  Expect("vorpin_getcert_for_sign: length query", rc, 2);
  SP_CALL("vorpin_getcert_for_sign", rc,
          ((v_getcert_fn)Find(v, "vorpin_getcert_for_sign"))(cert, &cert_len));
  Expect("vorpin_getcert_for_sign", rc, 0);
  SP_CALL("vorpin_getcert_for_enc", rc,
          ((v_getcert_fn)Find(v, "vorpin_getcert_for_enc"))(enc_cert, &enc_len));
  Expect("vorpin_getcert_for_enc", rc, 0);
  SP_CALL("vorpin_gen_session_key", rc, ((v_random_fn)Find(v, "vorpin_gen_session_key"))(out, 24));
  Expect("vorpin_gen_session_key", rc, 0);
  /* Reset to the capacity before the call, since the length is in/out. */
  digest_len = sizeof digest;
  SP_CALL("vorpin_hash", rc,
          ((v_hash_fn)Find(v, "vorpin_hash"))(data, data_len, digest, &digest_len, 3));
  /* Folds rc and the length into one number, 36 only for rc 0 with 36 bytes: 16 of MD5 plus 20 of
     SHA-1. */
  Expect("vorpin_hash: MD5 and SHA-1", rc * 100 + digest_len, 36);
  SP_CALL("vorpin_sign", rc,
          ((v_sign_fn)Find(v, "vorpin_sign"))(data, data_len, sig, &sig_len, 2, kUPin, 6));
  /* Passes for rc 0 with a 128-byte signature. Any non-zero rc adds at least 1000. */
  Expect("vorpin_sign: SHA-1", rc * 1000 + sig_len, 128);
  SP_CALL("vorpin_verify", rc,
          ((v_verify_fn)Find(v, "vorpin_verify"))(data, data_len, sig, sig_len, 2));
  Expect("vorpin_verify", rc, 0);
  SP_CALL("vorpin_verify_by_cert", rc,
          ((v_verify_cert_fn)Find(v, "vorpin_verify_by_cert"))(data, data_len, sig, sig_len, cert,
                                                               cert_len, 2));
  Expect("vorpin_verify_by_cert", rc, 0);
  /* n is reset before each encryption because the previous call wrote a length into it. */
  n = sizeof enc;
  SP_CALL("vorpin_pubkey_encrypt", rc,
          ((v_encrypt_fn)Find(v, "vorpin_pubkey_encrypt"))(data, data_len, enc, &n));
  Expect("vorpin_pubkey_encrypt", rc, 0);
  out_len = sizeof out;
  SP_CALL("vorpin_prikey_decrypt", rc,
          ((v_decrypt_fn)Find(v, "vorpin_prikey_decrypt"))(enc, n, out, &out_len, kUPin, 6));
  Expect("vorpin_prikey_decrypt", rc, 0);
  /* Checks both that the length matches and that the bytes round-trip. */
  Expect("vorpin_prikey_decrypt: the plaintext",
         out_len == data_len && memcmp(out, data, (size_t)data_len) == 0, 1);
  n = sizeof enc;
  SP_CALL("vorpin_pubkey_encrypt_by_cert", rc,
          ((v_encrypt_cert_fn)Find(v, "vorpin_pubkey_encrypt_by_cert"))(data, data_len, enc, &n,
                                                                        enc_cert, enc_len));
  Expect("vorpin_pubkey_encrypt_by_cert", rc, 0);
  /* Every in/out length is set to its buffer's capacity just before the call. */
  issuer_len = sizeof issuer;
  serial_len = sizeof serial;
  SP_CALL("issure_serial_get_by_cert", rc,
          ((v_issuer_fn)Find(v, "issure_serial_get_by_cert"))(cert, cert_len, issuer, &issuer_len,
                                                              serial, &serial_len));
  Expect("issure_serial_get_by_cert", rc, 0);
  subject_len = sizeof subject;
  email_len = sizeof email;
  tail_len = sizeof tail;
  from_len = sizeof from;
  to_len = sizeof to;
  SP_CALL("imformations_get_by_cert", rc,
          ((v_infos_fn)Find(v, "imformations_get_by_cert"))(cert, cert_len, subject, &subject_len,
                                                            email, &email_len, tail, &tail_len,
                                                            from, &from_len, to, &to_len));
  Expect("imformations_get_by_cert", rc, 0);
  SP_CALL("B64Encode", n,
          ((v_b64enc_fn)Find(v, "B64Encode"))(cert, (uint32_t)cert_len, b64, sizeof b64));
  /* Base64 of cert_len bytes is 4 characters per started group of 3. For example, 1000 bytes gives
     (1002 / 3) * 4 = 1336. */
  Expect("B64Encode: the text's length", n, 4 * ((cert_len + 2) / 3));
  /* Decodes back into cert itself, and the decoded length must equal the original cert_len. */
  SP_CALL("B64Decode", n, ((v_b64dec_fn)Find(v, "B64Decode"))(b64, cert, sizeof cert));
  Expect("B64Decode: the certificate's length", n, cert_len);
  SP_CALL("vorpin_fini", rc, ((v_void_fn)Find(v, "vorpin_fini"))());
  Expect("vorpin_fini", rc, 0);
}

/* Drives Docseal: signs a file and a directory and verifies both, signs two files in one call,
   reads signature and card data, checks the PIN and validates the card's certificate. It then
   verifies the inputs that were signed elsewhere. */
static void SigningLibrary(HMODULE d, const char* dir, const char* xkms_url) {
  static char info[4096], cert_b64[8192], cert2[8192], issuer[1024], serial[64], subject[128];
  static char email[128], from[64], to[64], tail[8], stamp[8192];
  /* Room for two paths, the ';' between them and the NUL. */
  char list[2 * MAX_PATH + 2];
  int32_t rc;
  /* doc and tree live in Join's rotating slots. Their last use, at
     GetSignCertificateFromSignature, comes before the ninth Join call reuses their slots. */
  const char* doc = Join(dir, "doc.txt");
  const char* tree = Join(dir, "tree");

  SP_CALL("Signature", rc, ((d_sign_fn)Find(d, "Signature"))("Alice", kPin, doc, ""));
  Expect("Signature: a file", rc, 0);
  /* The text expected back, "Alice", is the first argument that was given to Signature. */
  SP_CALL("Verify", rc, ((d_verify_fn)Find(d, "Verify"))(info, doc, ""));
  Expect("Verify: the file", rc, 0);
  ExpectText("Verify: the signer's text", info, "Alice");
  SP_CALL("Signature", rc, ((d_sign_fn)Find(d, "Signature"))("Alice", kPin, tree, ""));
  Expect("Signature: a directory", rc, 0);
  /* The test expects signing a directory to leave dir.sig inside it. */
  SP_CALL("VerifyDirLocal", rc,
          ((d_out_in_fn)Find(d, "VerifyDirLocal"))(info, Join(tree, "dir.sig")));
  Expect("VerifyDirLocal: the directory", rc, 0);
  /* SignMulti takes its files as one ';'-separated list and names each signature after its file
     with ".sig" added, as m2.txt.sig is read next. */
  snprintf(list, sizeof list, "%s;%s", Join(dir, "m1.txt"), Join(dir, "m2.txt"));
  SP_CALL("SignMulti", rc, ((d_multi_fn)Find(d, "SignMulti"))("Bob", kPin, list));
  Expect("SignMulti", rc, 0);
  /* Only the returned text is checked here, not rc. */
  SP_CALL("GetSignInfo", rc, ((d_out_in_fn)Find(d, "GetSignInfo"))(info, Join(dir, "m2.txt.sig")));
  ExpectText("GetSignInfo", info, "Bob");
  SP_CALL("GetSignCertificateFromSignature", rc,
          ((d_in_out_fn)Find(d, "GetSignCertificateFromSignature"))(Join(dir, "doc.txt.sig"),
                                                                    cert_b64));
  Expect("GetSignCertificateFromSignature", rc, 0);
  SP_CALL("SignTimestamp", rc, ((d_in_out_fn)Find(d, "SignTimestamp"))(kPin, stamp));
  Expect("SignTimestamp", rc, 0);
  /* A wrong PIN is tried before the right one; the test expects rc 13 for it. */
  SP_CALL("VerifyPIN", rc, ((d_pin_fn)Find(d, "VerifyPIN"))("000000"));
  Expect("VerifyPIN: a wrong PIN", rc, 13);
  SP_CALL("VerifyPIN", rc, ((d_pin_fn)Find(d, "VerifyPIN"))(kPin));
  Expect("VerifyPIN", rc, 0);
  SP_CALL("GetInfosFromICCard", rc,
          ((d_infos_fn)Find(d, "GetInfosFromICCard"))(subject, email, from, to, tail));
  Expect("GetInfosFromICCard", rc, 0);
  SP_CALL("GetSignCertificateFromICCard", rc,
          ((d_card_cert_fn)Find(d, "GetSignCertificateFromICCard"))(cert2, issuer, serial, subject,
                                                                    email, from, to, tail));
  Expect("GetSignCertificateFromICCard", rc, 0);
  /* The Base64 certificate read from the card must equal the one taken from doc.txt.sig. */
  ExpectText("the card's certificate is the signature's", cert2, cert_b64);
  /* xkms_url is argv[6], the service that is expected to report the certificate as valid. */
  SP_CALL("VerifyCertificate", rc, ((d_validate_fn)Find(d, "VerifyCertificate"))(xkms_url, cert2));
  Expect("VerifyCertificate: valid, over WinINet", rc, 0);
  /* An https address is expected to be refused with rc 21. */
  SP_CALL("VerifyCertificate", rc,
          ((d_validate_fn)Find(d, "VerifyCertificate"))("https://127.0.0.1/", cert2));
  Expect("VerifyCertificate: https is refused", rc, 21);

  /* Signed elsewhere, verified here. */
  SP_CALL("Verify", rc, ((d_verify_fn)Find(d, "Verify"))(info, Join(dir, "foreign.txt"), ""));
  Expect("Verify: a file signed elsewhere", rc, 0);
  /* "Linux" is the signer text that the inputs signed elsewhere carry. */
  ExpectText("Verify: its signer's text", info, "Linux");
  SP_CALL(
      "VerifyDirLocal", rc,
      ((d_out_in_fn)Find(d, "VerifyDirLocal"))(info, Join(Join(dir, "foreign_tree"), "dir.sig")));
  Expect("VerifyDirLocal: a tree signed elsewhere", rc, 0);
}

/* Wraps data under the encryption certificate read from the file and unwraps it with the card's
   key. It also reads a certificate from the wrapped structure and leaves that structure in DIR as
   exchange.der for later checks. */
static void EncryptionLibrary(HMODULE l, const char* enc_cert_path, const char* dir) {
  static unsigned char wrapped[16384], plain[1024];
  static char b64[8192];
  const unsigned char data[] = "data for the exchange";
  /* Both lengths start at their buffers' capacities, as in/out values. */
  int32_t rc, wrapped_len = sizeof wrapped, plain_len = sizeof plain;
  long cert_len = 0;
  unsigned char* cert = ReadAll(enc_cert_path, &cert_len);
  FILE* out;

  SP_CALL("Encrypt", rc,
          ((l_encrypt_fn)Find(l, "Encrypt"))(kPin, cert, (int32_t)cert_len, data,
                                             (int32_t)sizeof data - 1, wrapped, &wrapped_len));
  Expect("Encrypt", rc, 0);
  SP_CALL("Decrypt", rc,
          ((l_decrypt_fn)Find(l, "Decrypt"))(kPin, plain, &plain_len, wrapped, wrapped_len));
  Expect("Decrypt", rc, 0);
  Expect("Decrypt: the data",
         plain_len == (int32_t)sizeof data - 1 && memcmp(plain, data, sizeof data - 1) == 0, 1);
  SP_CALL("GetSignCertificateFromP12", rc,
          ((l_p12_cert_fn)Find(l, "GetSignCertificateFromP12"))(wrapped, wrapped_len, b64));
  Expect("GetSignCertificateFromP12", rc, 0);
  /* A failed write is counted rather than exiting, so the other results are still reported. */
  out = fopen(Join(dir, "exchange.der"), "wb");
  if (out == NULL || fwrite(wrapped, 1, (size_t)wrapped_len, out) != (size_t)wrapped_len ||
      fclose(out) != 0) {
    fprintf(stderr, "cannot write the exchange structure\n");
    ++failures;
  }
  free(cert);
}

/* Exit 2 means bad usage or a failed set-up step, 1 means some expectation failed, and 0 means
   every call went as expected. */
int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: call_host DIR SIGN_CERT SIGN_KEY ENC_CERT ENC_KEY XKMS_URL\n");
    return 2;
  }
  SetUpCard(argv[2], argv[3], argv[4], argv[5]);
  CardLibrary(Load("vorpin_dll.dll"));
  SigningLibrary(Load("Docseal.dll"), argv[1], argv[6]);
  /* argv[4], the encryption certificate already given to the card, is read again here as the
     certificate to wrap for. */
  EncryptionLibrary(Load("Doclock.dll"), argv[4], argv[1]);
  printf("%s\n", failures == 0 ? "all calls as expected" : "FAILED");
  return failures == 0 ? 0 : 1;
}

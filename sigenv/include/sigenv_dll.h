// sigenv_dll: the PKCS#7 library of the signing library.
//
// Makes, writes, parses and verifies PKCS#7 SignedData signatures. A
// signature carries its signed content, signed attributes (content type,
// message digest, signing time) over SHA-256, and the signer's certificate
// first among its certificates. Signing uses the card's signing key and
// certificate through the card library; nothing else reaches the card.
//
// The functions have C++ linkage and the caller-cleans convention. Byte
// strings pass as raw_data_st records. Callers use the library from one
// thread at a time while signing; parsing and verifying share no state.
#ifndef SIGENV_DLL_H
#define SIGENV_DLL_H

#include <stdint.h>

#include "raw_data.h"

#if defined(_WIN32)
#if defined(SIGENV_BUILDING)
#define SIGENV_API __declspec(dllexport)
#else
#define SIGENV_API __declspec(dllimport)
#endif
#else
#define SIGENV_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define SIGENV_CDECL __cdecl
#else
#define SIGENV_CDECL
#endif

// Counted bytes (raw_data_st) are defined in raw_data.h.

// A parsed signature, and a list of signer information (both opaque).
struct pkcs7_st;
struct stack_st;

// Results. The three card answers that callers tell apart come last; every
// other failure has a code of its own. The comments below name results
// without the SIGENV_ERR_ prefix (OK is SIGENV_OK).
enum sigenv_result {
  SIGENV_OK = 0,
  SIGENV_ERR_ARGUMENT = -1,       // a null record or pointer, a negative size, a flag other than 1
  SIGENV_ERR_MEMORY = -2,         // out of memory
  SIGENV_ERR_START = -3,          // the card library could not be started
  SIGENV_ERR_OUTPUT_SPACE = -4,   // the signature does not fit into the output record
  SIGENV_ERR_CERTIFICATE = -5,    // the card's signing certificate could not be read or decoded
  SIGENV_ERR_CARD_SIGN = -6,      // the card did not sign
  SIGENV_ERR_ENCODE = -7,         // the signature could not be built or encoded
  SIGENV_ERR_NO_CONTENT = -8,     // the signature carries no content to verify
  SIGENV_ERR_NO_SIGNER = -9,      // the signature has no signer
  SIGENV_ERR_NOT_VERIFIED = -10,  // a signer's signature does not verify
  SIGENV_ERR_NO_CERT = -11,       // no certificate at the index, or it does not fit
  SIGENV_ERR_NO_ATTRIBUTE = -12,  // the signer has no signed attribute of that type
  SIGENV_ERR_ATTRIBUTE = -13,     // the signer has it more than once, or not with one value
  SIGENV_ERR_NOT_SEQUENCE = -14,  // the attribute's one value is not a SEQUENCE
  SIGENV_ERR_CARD_ABSENT = -24,   // the card cannot be reached (card library 1024)
  SIGENV_ERR_PIN = -25,           // the PIN is incorrect (card library 1026)
  SIGENV_ERR_LOGIN = -26,         // the card refused the login (card library 1025)
};

// Starts (1) the card library, before signing. OK when ready. A start that
// failed is undone before the answer, so a later start begins afresh.
SIGENV_API int SIGENV_CDECL Docguard_init(int what);

// Stops (1) the card library after signing. OK.
SIGENV_API int SIGENV_CDECL Docguard_fini(int what);

// Gives the record a zeroed buffer of n bytes and length n (any buffer it
// held before is not released). OK, ARGUMENT or MEMORY.
SIGENV_API int SIGENV_CDECL RAW_DATA_new(raw_data_st* record, int n);

// Releases a buffer from RAW_DATA_new; the record is left empty.
SIGENV_API void SIGENV_CDECL RAW_DATA_delete(raw_data_st* record);

// Signs content with the card under the NUL-terminated PIN (flag 1: content
// embedded). out brings a buffer of out->length bytes; on OK it holds the
// DER signature and out->length its size. On failure out->length is
// unchanged. OK, CARD_ABSENT, PIN, LOGIN or another code of the table.
SIGENV_API int SIGENV_CDECL P7Sign(raw_data_st* content, raw_data_st* out, char* pin, int flag);

// P7Sign with one more signed attribute: its type is the dotted object
// identifier oid, its one value the DER SEQUENCE in value (SIGENV_ERR_ARGUMENT
// for anything else). A null oid signs as P7Sign does. The value may lie in
// out's own buffer, at its end: it is then moved to its place in the
// signature instead of copied, so that a large value is held once.
SIGENV_API int SIGENV_CDECL P7SignWithAttribute(raw_data_st* content, char* oid, raw_data_st* value,
                                                raw_data_st* out, char* pin, int flag);

// Writes the signature's bytes to path. The count written (above 0) on
// success; 0 when there is nothing to write or the file could not be written
// (a partly written file is removed).
SIGENV_API int SIGENV_CDECL P7_Write_PKCS72BIN(raw_data_st* signature, char* path);

// Parses the bytes of a signature file: the parsed signature, or null unless
// the bytes are exactly one DER PKCS#7 SignedData whose content is data.
// Release the result with freePKCS7.
SIGENV_API pkcs7_st* SIGENV_CDECL newPKCS7(raw_data_st* bytes);

// Releases a result of newPKCS7 (null is allowed).
SIGENV_API void SIGENV_CDECL freePKCS7(pkcs7_st* p7);

// Copies the signed content into out (made at the signature file's size) and
// sets out->length to its size; out->length becomes 0 when the signature
// carries no content or it does not fit.
SIGENV_API void SIGENV_CDECL getContentString(pkcs7_st* p7, raw_data_st* out);

// The DER bytes of certificate number index into out (of out->length bytes);
// out->length becomes their size. OK, or NO_CERT with out->length 0. The
// last argument is not used.
SIGENV_API int SIGENV_CDECL P7getX509Cert(pkcs7_st* p7, int index, raw_data_st* out, char* unused);

// The DER of the one value of the signed attribute of type oid (dotted) of
// signer number index into out (of out->length bytes; one made at the
// signature file's size always holds it); out->length becomes its size. 0;
// SIGENV_ERR_NO_ATTRIBUTE when the signer has none; SIGENV_ERR_ATTRIBUTE when
// it has it more than once or not with exactly one value;
// SIGENV_ERR_OUTPUT_SPACE when it does not fit; SIGENV_ERR_ARGUMENT for no
// such signer or oid. On every failure out->length is 0. The signature is
// not verified here.
SIGENV_API int SIGENV_CDECL P7getSignedAttribute(pkcs7_st* p7, int index, char* oid,
                                                 raw_data_st* out);

// P7getSignedAttribute without a copy: view->data points at the DER of the
// value inside p7 (valid until freePKCS7) and view->length is its size.
// The same results, and SIGENV_ERR_NOT_SEQUENCE for a value that is not a
// SEQUENCE. On every failure view is empty (null, 0).
SIGENV_API int SIGENV_CDECL P7viewSignedAttribute(pkcs7_st* p7, int index, char* oid,
                                                  raw_data_st* view);
// A new list of the signature's signers, to be released with StackFree.
SIGENV_API stack_st* SIGENV_CDECL PKCS7_get_signer_infos(pkcs7_st* p7);

// The number of signers in the list, not below 0.
SIGENV_API int SIGENV_CDECL sk_PKCS7_SIGNER_INFOs_num(stack_st* signers);

// Checks every signer's signature over the content (flag 1), with the
// signer's certificate from the signature; trust is not judged. ok holds one
// flag per signer and each is set to whether that signer verified; buf is
// neither read nor written. OK when there are signers and all verified;
// otherwise another code of the table.
SIGENV_API int SIGENV_CDECL P7Verify(pkcs7_st* p7, bool* ok, char* buf, int flag);

// Releases a list from PKCS7_get_signer_infos (the signers stay with the
// signature).
SIGENV_API void SIGENV_CDECL StackFree(void* signers);

#endif  // SIGENV_DLL_H

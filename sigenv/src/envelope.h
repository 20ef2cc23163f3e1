// The SignedData of a signature: building it around a card signature,
// parsing it strictly and checking its signers.
#ifndef SIGENV_ENVELOPE_H
#define SIGENV_ENVELOPE_H

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stddef.h>

#include <vector>

#include "sigenv_dll.h"

namespace sigenv {

// The card side of signing: the signing certificate and a PKCS#1 v1.5
// signature over a DER DigestInfo. Both answer 0 or a sigenv_result code.
class CardSigner {
 public:
  virtual ~CardSigner() = default;
  virtual int Certificate(std::vector<unsigned char>* der) = 0;
  virtual int SignDigestInfo(const std::vector<unsigned char>& digest_info, const char* pin,
                             std::vector<unsigned char>* signature) = 0;
  // The card's other certificate, asked only when the signature does not
  // verify with the first: a card whose objects do not tell their roles
  // gives its certificates in listing order, and its signing key may
  // belong to the second. Nonzero when there is none.
  virtual int OtherCertificate(std::vector<unsigned char>* /*der*/) {
    return SIGENV_ERR_CERTIFICATE;
  }
};

// One more signed attribute: its type (dotted object identifier) and the
// DER of its one value, a SEQUENCE.
struct ExtraAttribute {
  const char* oid = nullptr;
  const unsigned char* value = nullptr;
  size_t size = 0;
};

// The DER SignedData over content: the content embedded as data, SHA-256,
// signed attributes (content type, signing time, message digest, and extra
// when given), the signer's certificate as certificate 0. 0 or a
// sigenv_result code.
int MakeSignedData(const unsigned char* content, size_t size, const char* pin, CardSigner* signer,
                   std::vector<unsigned char>* der, const ExtraAttribute* extra = nullptr);

// MakeSignedData that encodes the DER straight into out (room bytes) and
// sets *len to its size: SIGENV_ERR_OUTPUT_SPACE when it does not fit.
// extra's value may lie in out itself, after the room the rest of the
// signature needs (the caller puts it at the end): it is then moved to its
// place rather than copied, so that a large value is never held twice.
int MakeSignedDataInto(const unsigned char* content, size_t size, const char* pin,
                       CardSigner* signer, const ExtraAttribute* extra, unsigned char* out,
                       size_t room, size_t* len);

// The DER of the one value of the signed attribute of type oid (dotted) of
// signer number index. 0; SIGENV_ERR_NO_ATTRIBUTE when
// that signer has none; SIGENV_ERR_ATTRIBUTE when it has it more than once
// or with other than one value; SIGENV_ERR_ARGUMENT for no such signer or
// an oid that is not one.
int SignedAttribute(PKCS7* p7, int index, const char* oid, std::vector<unsigned char>* value);

// SignedAttribute that gives the value itself (it stays with p7).
int FindSignedAttribute(PKCS7* p7, int index, const char* oid, ASN1_TYPE** value);

// The digest (md) of a signer's signed attributes as its signature covers
// them: their DER as a SET, in the order held (sort false: as a verifier
// takes them), or sorted first into DER order in place (sort true: as a
// signer encodes them). A large value is digested where it lies, not
// copied.
bool DigestAttributes(STACK_OF(X509_ATTRIBUTE) * attributes, bool sort, const EVP_MD* md,
                      unsigned char* out, unsigned int* len);

// A SignedData parsed from exactly these bytes (DER, nothing after it) whose
// content type is data; null for anything else.
PKCS7* ParseSignedData(const unsigned char* bytes, size_t size);

// The embedded content, or false when there is none.
bool EmbeddedContent(PKCS7* p7, const unsigned char** data, size_t* size);

// Checks each signer cryptographically with its certificate from the
// signature; ok (one flag per signer, or null) receives each verdict.
// 0 when there is at least one signer and all verified.
int VerifySigners(PKCS7* p7, bool* ok);

}  // namespace sigenv

#endif

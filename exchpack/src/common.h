// Shared pieces of the exchange library: OpenSSL ownership, the exception
// guard, certificates and the card's answers in the library's own codes.
#ifndef EXCHPACK_COMMON_H
#define EXCHPACK_COMMON_H

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <new>

#include "asn1/asn1.h"
#include "common/guard.h"
#include "common/ssl_ptr.h"
#include "exchpack_dll.h"

// Runs an exported function's body so that no exception leaves the library.
template <class Body>
int32_t Guarded(Body body) noexcept {
  return common::Guarded(EXCHPACK_ERR_MEMORY, EXCHPACK_ERR_INTERNAL, body);
}

// A record holds a block of at least its length bytes (none when empty).
bool RecordUsable(const raw_data_st* record);

// The DER encoding of a certificate.
asn1::Bytes CertificateDer(X509* cert);

// The DER IssuerAndSerialNumber of a certificate.
asn1::Bytes IssuerAndSerial(X509* cert);

// Reads the card's signing (index 0) or encryption (index 1) certificate
// through vorpin_dll. 0 or EXCHPACK_ERR_CARD / EXCHPACK_ERR_CARD_CERT.
int32_t ReadCardCertificate(int index, SslPtr<X509>* cert, asn1::Bytes* der_bytes);

// One-shot SHA-256 into 32 bytes at out.
bool Sha256(const uint8_t* data, size_t len, uint8_t* out);

// Maps the answer of a vorpin_dll card operation; other_failure is the code
// for every failure that is not about reaching the card or logging in.
int32_t CardCode(int32_t vorpin_code, int32_t other_failure);

// The DER contents of the object identifiers of the structure.
namespace oid {
extern const asn1::Bytes kData;
extern const asn1::Bytes kSignedData;
extern const asn1::Bytes kEnvelopedData;
extern const asn1::Bytes kRsaEncryption;
extern const asn1::Bytes kSha256;
extern const asn1::Bytes kAes256Cbc;
extern const asn1::Bytes kContentType;
extern const asn1::Bytes kMessageDigest;
extern const asn1::Bytes kSigningTime;
extern const asn1::Bytes kSigningCertificateV2;
}  // namespace oid

#endif

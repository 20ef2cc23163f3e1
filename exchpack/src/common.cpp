/*
 * Helpers shared by the exchange library's operations: checking caller-supplied records, DER
 * encodings of a certificate and of its IssuerAndSerialNumber, one-shot SHA-256, and mapping the
 * card library's answers to the library's own codes. ReadCardCertificate joins the card read, the
 * DER decoding and that mapping into one call. The OID tables below hold only the DER contents of
 * each identifier, without tag or length, so they compare directly against an element's value.
 */
#include "common.h"

#include "common/card_certificate.h"
#include "common/cert_decode.h"
#include "vorpin_dll.h"

bool RecordUsable(const raw_data_st* record) {
  // A negative length is refused; a zero length is accepted even when data is null.
  return record != nullptr && record->length >= 0 &&
         (record->length == 0 || record->data != nullptr);
}

asn1::Bytes CertificateDer(X509* cert) {
  // Two passes: the first call, with a null output, only measures; the second writes and advances
  // p. Any mismatch gives an empty result.
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  asn1::Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  if (i2d_X509(cert, &p) != len) return {};
  return out;
}

asn1::Bytes IssuerAndSerial(X509* cert) {
  const X509_NAME* issuer = X509_get_issuer_name(cert);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  const int issuer_len = i2d_X509_NAME(issuer, nullptr);
  const int serial_len = i2d_ASN1_INTEGER(serial, nullptr);
  if (issuer_len <= 0 || serial_len <= 0) return {};
  // Content is the issuer Name followed by the serial INTEGER. Both are DER, so the SEQUENCE can
  // be compared byte for byte with a signer identifier.
  asn1::Bytes content(static_cast<size_t>(issuer_len) + static_cast<size_t>(serial_len));
  unsigned char* p = content.data();
  if (i2d_X509_NAME(issuer, &p) != issuer_len || i2d_ASN1_INTEGER(serial, &p) != serial_len) {
    return {};
  }
  return asn1::Tlv(asn1::kSequence, content);
}

bool Sha256(const uint8_t* data, size_t len, uint8_t* out) {
  return EVP_Digest(data, len, out, nullptr, EVP_sha256(), nullptr) == 1;
}

int32_t CardCode(int32_t vorpin_code, int32_t other_failure) {
  // Only the card-reaching and login failures get their own codes; every other card answer becomes
  // other_failure.
  switch (vorpin_code) {
    case VORPIN_OK:
      return EXCHPACK_OK;
    case VORPIN_ERR_NOT_INITIALIZED:
    case VORPIN_ERR_OPEN_SESSION:
      return EXCHPACK_ERR_CARD;
    case VORPIN_ERR_PIN_INCORRECT:
      return EXCHPACK_ERR_PIN;
    case VORPIN_ERR_LOGIN:
      return EXCHPACK_ERR_LOGIN;
    default:
      return other_failure;
  }
}

int32_t ReadCardCertificate(int index, SslPtr<X509>* cert, asn1::Bytes* der_bytes) {
  asn1::Bytes bytes;
  // Any index other than 0 reads the encryption certificate.
  const int32_t rc =
      card::ReadCertificate(index == 0 ? vorpin_getcert_for_sign : vorpin_getcert_for_enc, &bytes);
  if (rc != VORPIN_OK) return CardCode(rc, EXCHPACK_ERR_CARD_CERT);
  *cert = certs::DecodeDer(bytes.data(), bytes.size());
  if (*cert == nullptr) return EXCHPACK_ERR_CARD_CERT;
  *der_bytes = std::move(bytes);
  return EXCHPACK_OK;
}

namespace oid {
// 1.2.840.113549.1.7.1 / .2 / .3
const asn1::Bytes kData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const asn1::Bytes kSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const asn1::Bytes kEnvelopedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
// 1.2.840.113549.1.1.1
const asn1::Bytes kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// 2.16.840.1.101.3.4.2.1 and 2.16.840.1.101.3.4.1.42
const asn1::Bytes kSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const asn1::Bytes kAes256Cbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
// 1.2.840.113549.1.9.3 / .4 / .5 and 1.2.840.113549.1.9.16.2.47
const asn1::Bytes kContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const asn1::Bytes kMessageDigest = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const asn1::Bytes kSigningTime = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const asn1::Bytes kSigningCertificateV2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                           0x01, 0x09, 0x10, 0x02, 0x2F};
}  // namespace oid

/*
 * Turns caller bytes into an X509 by trying the forms in order: exact DER first, then PEM when the
 * text holds a "-----BEGIN" marker, and otherwise Base64 of DER. DecodeLeading is the shared d2i
 * step. DecodeDer adds the rule that nothing may follow the certificate, while DecodeFirstDer
 * accepts trailing bytes.
 */
#include "common/cert_decode.h"

#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/base64.h"

namespace certs {

namespace {

// The certificate the bytes begin with; *end is set past it.
SslPtr<X509> DecodeLeading(const unsigned char* bytes, size_t len, const unsigned char** end) {
  if (bytes == nullptr || len == 0) return nullptr;
  // A longer buffer is read as its first LONG_MAX bytes: a certificate
  // is far shorter.
  const long limit = len > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(len);
  *end = bytes;
  // d2i_X509 moves *end past the bytes it consumed; DecodeDer compares that position with the
  // buffer's end.
  return SslPtr<X509>(d2i_X509(nullptr, end, limit));
}

}  // namespace

SslPtr<X509> DecodeDer(const unsigned char* bytes, size_t len) {
  // DecodeLeading would clip longer input to LONG_MAX, so the exact end check could not hold; such
  // input is refused here first.
  if (len > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* end = nullptr;
  SslPtr<X509> cert = DecodeLeading(bytes, len, &end);
  if (cert == nullptr || end != bytes + len) return nullptr;
  return cert;
}

SslPtr<X509> DecodeFirstDer(const unsigned char* bytes, size_t len) {
  const unsigned char* end = nullptr;
  return DecodeLeading(bytes, len, &end);
}

SslPtr<X509> Decode(const unsigned char* bytes, size_t len) {
  // The INT_MAX cap fits the int length that BIO_new_mem_buf takes.
  if (bytes == nullptr || len == 0 || len > INT_MAX) return nullptr;
  if (SslPtr<X509> cert = DecodeDer(bytes, len)) return cert;

  const std::string text(reinterpret_cast<const char*>(bytes), len);
  // Once a PEM marker is found, the Base64 path is not tried; PEM_read_bio_X509 reads the first
  // certificate block.
  if (text.find("-----BEGIN") != std::string::npos) {
    const SslPtr<BIO> bio(BIO_new_mem_buf(bytes, static_cast<int>(len)));
    if (bio == nullptr) return nullptr;
    return SslPtr<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }

  std::string der;
  // DecodeString skips white space, so line-wrapped Base64 decodes too; its bytes must then be
  // exactly one DER certificate.
  if (!b64::DecodeString(text, &der)) return nullptr;
  return DecodeDer(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

}  // namespace certs

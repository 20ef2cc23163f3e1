#include "common/cert_decode.h"

#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/base64.h"

namespace certs {

SslPtr<X509> DecodeDer(const unsigned char* bytes, size_t len) {
  if (bytes == nullptr || len == 0 || len > LONG_MAX) return nullptr;
  const unsigned char* p = bytes;
  SslPtr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (cert == nullptr || p != bytes + len) return nullptr;
  return cert;
}

SslPtr<X509> Decode(const unsigned char* bytes, size_t len) {
  if (bytes == nullptr || len == 0 || len > INT_MAX) return nullptr;
  if (SslPtr<X509> cert = DecodeDer(bytes, len)) return cert;

  const std::string text(reinterpret_cast<const char*>(bytes), len);
  if (text.find("-----BEGIN") != std::string::npos) {
    const SslPtr<BIO> bio(BIO_new_mem_buf(bytes, static_cast<int>(len)));
    if (bio == nullptr) return nullptr;
    return SslPtr<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }

  std::string der;
  if (!b64::DecodeString(text, &der)) return nullptr;
  return DecodeDer(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

}  // namespace certs

#include "cert_text.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "common/base64.h"
#include "common/cert_decode.h"
#include "common/ssl_ptr.h"

namespace cli {

std::string Base64(const std::string& der) { return b64::EncodeString(der); }

std::string ToPem(const std::string& der, const char* label) {
  std::string b64 = Base64(der);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

bool CertificateDer(const std::string& bytes, std::string* der_out) {
  const SslPtr<X509> cert =
      certs::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char* out = nullptr;
  const int n = cert ? i2d_X509(cert.get(), &out) : -1;
  const SslPtr<unsigned char> owner(out);
  if (n <= 0) return false;
  der_out->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  return true;
}

bool FromBase64(const std::string& bytes, std::string* out) {
  return b64::DecodeString(bytes, out);
}

bool CertificateBase64(const std::string& bytes, std::string* b64) {
  std::string der;
  if (!CertificateDer(bytes, &der)) return false;
  *b64 = Base64(der);
  return true;
}

}  // namespace cli

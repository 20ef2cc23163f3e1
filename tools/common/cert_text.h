// Certificates as text: Base64, PEM, and certificate bytes of any form.
#ifndef VORPIN_TOOLS_CERT_TEXT_H
#define VORPIN_TOOLS_CERT_TEXT_H

#include <string>

namespace cli {

std::string Base64(const std::string& der);
std::string ToPem(const std::string& der, const char* label);
// Certificate bytes (PEM, DER or Base64 text) as DER, or as Base64 text of
// the DER; false when they hold no certificate.
bool CertificateDer(const std::string& bytes, std::string* der);
bool CertificateBase64(const std::string& bytes, std::string* b64);
// Base64 text (white space ignored) as its bytes; false when it is none.
bool FromBase64(const std::string& text, std::string* bytes);

}  // namespace cli

#endif  // VORPIN_TOOLS_CERT_TEXT_H

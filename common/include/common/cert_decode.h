// Certificates given by a caller or a file, in any of the forms the
// project takes: DER bytes, PEM text, or Base64 text of the DER bytes.
#ifndef COMMON_CERT_DECODE_H
#define COMMON_CERT_DECODE_H

#include <openssl/x509.h>

#include <cstddef>

#include "common/ssl_ptr.h"

namespace certs {

// The bytes as exactly one DER certificate (nothing after it), or null.
SslPtr<X509> DecodeDer(const unsigned char* bytes, size_t len);

// The DER certificate the bytes begin with, whatever follows it, or null.
SslPtr<X509> DecodeFirstDer(const unsigned char* bytes, size_t len);

// The certificate of DER bytes, the first of a PEM text, or that of Base64
// text of DER bytes (white space allowed); null when the bytes hold none.
SslPtr<X509> Decode(const unsigned char* bytes, size_t len);

}  // namespace certs

#endif

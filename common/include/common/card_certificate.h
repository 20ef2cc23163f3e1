// A certificate read from the card through the card library's two-call
// convention: the length query, then the read into a buffer of that size.
#ifndef COMMON_CARD_CERTIFICATE_H
#define COMMON_CARD_CERTIFICATE_H

#include <stddef.h>
#include <stdint.h>

#include "vorpin_dll.h"

namespace card {

// read is vorpin_getcert_for_sign or vorpin_getcert_for_enc; out a byte
// vector. VORPIN_OK with the DER bytes in out, or the card library's code
// (a query that asks for no room counts as VORPIN_ERR_CERT_SIZE).
template <class Read, class Bytes>
int32_t ReadCertificate(Read read, Bytes* out) {
  int32_t len = 0;
  const int32_t rc = read(nullptr, &len);
  if (rc != VORPIN_ERR_BUFFER_TOO_SMALL || len <= 0) {
    return rc == VORPIN_ERR_BUFFER_TOO_SMALL || rc == VORPIN_OK ? VORPIN_ERR_CERT_SIZE : rc;
  }
  out->resize(static_cast<size_t>(len));
  const int32_t read_rc = read(out->data(), &len);
  if (read_rc != VORPIN_OK) return read_rc;
  out->resize(static_cast<size_t>(len));
  return VORPIN_OK;
}

}  // namespace card

#endif

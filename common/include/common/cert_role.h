// What a card certificate says of its role.
#ifndef COMMON_CERT_ROLE_H
#define COMMON_CERT_ROLE_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace card {

// Whether a card certificate says nothing of its role: it has no key
// usage. The card library tells two such certificates apart before the
// login by the keys the card shows then, or else by listing order, so the
// certificate read for one role may be the card's other one; the callers
// that pair it with a card operation find the right one of the two.
inline bool RoleUntold(X509* cert) {
  return cert != nullptr && (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0;
}

}  // namespace card

#endif

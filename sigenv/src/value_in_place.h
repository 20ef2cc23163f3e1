// A signed attribute's large value that already lies in the output, moved
// into its place in the encoded SignedData instead of copied beside itself.
#ifndef SIGENV_VALUE_IN_PLACE_H
#define SIGENV_VALUE_IN_PLACE_H

#include <openssl/pkcs7.h>
#include <stddef.h>

namespace sigenv {

// Encodes p7 into out (room bytes) when the value of its extra attribute
// (of type type) already lies in out, at value_at, and its attribute holds
// it lent in string: the value is moved to its place once, never copied beside
// itself, and the rest is written around it. The rest is first encoded
// with a two-byte value in its place into the bytes before value_at, then
// every header that holds the value is widened for the real one.
int EncodeAroundValue(PKCS7* p7, ASN1_STRING* string, const ASN1_OBJECT* type, unsigned char* out,
                      size_t room, size_t value_at, size_t value_size, size_t* len);

}  // namespace sigenv

#endif

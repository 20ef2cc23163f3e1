// Base64 (RFC 4648 section 4: standard alphabet, "=" padding, no line
// breaks), the one codec of the project. The card library exports the two
// buffer functions as B64Encode and B64Decode; the tools use the string
// forms.
#ifndef COMMON_BASE64_H
#define COMMON_BASE64_H

#include <stdint.h>

#include <cstddef>
#include <string>

namespace b64 {

// Writes the text of src_len bytes and a NUL into dst: the characters
// written, not counting the NUL, or -1 when they and the NUL do not fit in
// dst_cap (the groups that fitted are written, with no NUL after them).
int32_t Encode(const unsigned char* src, uint32_t src_len, char* dst, uint32_t dst_cap);

// Decodes a NUL-terminated text into dst (or only counts, dst null): the
// bytes decoded, or -1 on any error. White space is skipped before the
// padding and allowed after it; padding is required; the bits of the last
// character that belong to no byte must be zero (checked with a target,
// whose capacity must then hold one byte more when the text ends with
// padding).
int32_t Decode(const char* src, unsigned char* dst, uint32_t dst_cap);

// The text of n bytes, of any length.
std::string EncodeString(const void* data, size_t n);
inline std::string EncodeString(const std::string& bytes) {
  return EncodeString(bytes.data(), bytes.size());
}

// The bytes of a text (white space ignored) as Decode reads it; false when
// it is none, or holds no byte at all.
bool DecodeString(const std::string& text, std::string* bytes);

}  // namespace b64

#endif

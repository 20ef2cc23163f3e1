// B64Encode and B64Decode: the project's one Base64 codec (common/base64.h)
// under the card library's exported names.
#include "common/base64.h"
#include "vorpin_dll.h"

extern "C" VORPIN_API int32_t VORPIN_CDECL B64Encode(const unsigned char* src, uint32_t src_len,
                                                     char* dst, uint32_t dst_cap) {
  return b64::Encode(src, src_len, dst, dst_cap);
}

extern "C" VORPIN_API int32_t VORPIN_CDECL B64Decode(const char* src, unsigned char* dst,
                                                     uint32_t dst_cap) {
  return b64::Decode(src, dst, dst_cap);
}

/*
 * Finds needle in text from byte offset from, trying only offsets where a character starts, so no
 * match begins inside a multibyte character.
 */
#include "platform/mbtext.h"

#include <cstring>

namespace platform {

size_t FindText(const char* text, const char* needle, size_t from) noexcept {
  const size_t text_len = std::strlen(text);
  const size_t needle_len = std::strlen(needle);
  size_t i = from;
  while (i <= text_len && text_len - i >= needle_len) {
    if (std::memcmp(text + i, needle, needle_len) == 0) {
      return i;
    }
    if (i == text_len) {
      break;
    }
    i += CharLength(text + i, text_len - i);
  }
  return kNotFound;
}

}  // namespace platform

#include <cstdlib>
#include <cwchar>

#include "platform/mbtext.h"

namespace platform {

size_t CharLength(const char* text, size_t left) noexcept {
  // A byte below 0x80 where a character starts is a character of its own in
  // every encoding a locale can have (UTF-8, Big5, GBK, EUC, Shift-JIS):
  // names and lists are mostly such bytes, and need no conversion call.
  if (static_cast<unsigned char>(*text) < 0x80 || MB_CUR_MAX == 1) return 1;
  std::mbstate_t state{};
  const size_t step = std::mbrlen(text, left, &state);
  return (step == 0 || step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2)) ? 1
                                                                                           : step;
}

}  // namespace platform

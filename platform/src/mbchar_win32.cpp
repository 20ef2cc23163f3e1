#include <windows.h>

#include "platform/mbtext.h"

namespace platform {

// Characters of the ANSI code page: under a double-byte code page (950 for
// Big5) a lead byte and the byte after it are one character, whatever the
// second byte is ("\" and "/" included).
size_t CharLength(const char* text, size_t left) noexcept {
  const unsigned char c = static_cast<unsigned char>(*text);
  if (c < 0x80 || left < 2 || text[1] == '\0') return 1;
  return IsDBCSLeadByteEx(CP_ACP, c) ? 2 : 1;
}

}  // namespace platform

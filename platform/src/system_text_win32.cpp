/*
 * Turns a Win32 or Winsock error number into the system's message text, or into "error N" when
 * there is none, and trims the line break and spaces at its end.
 */
#include "system_text_win32.h"

#include <windows.h>

#include <memory>

namespace platform {

std::string SystemText(unsigned long error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  struct LocalFreer {
    void operator()(char* p) const { LocalFree(p); }
  };
  // The buffer FormatMessage allocated is released with LocalFree on every path.
  const std::unique_ptr<char, LocalFreer> owner(text);
  std::string why =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
    why.pop_back();
  }
  return why;
}

}  // namespace platform

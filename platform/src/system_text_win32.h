// The system's text for a Win32 or Winsock error number, for messages.
#ifndef PLATFORM_SYSTEM_TEXT_WIN32_H
#define PLATFORM_SYSTEM_TEXT_WIN32_H

#include <string>

namespace platform {

// The system's one-line text for error ("error N" when it has none).
std::string SystemText(unsigned long error);

}  // namespace platform

#endif

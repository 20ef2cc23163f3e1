// Texts in the encoding of the process's locale (LC_CTYPE), converted to
// and from other encodings.
#ifndef PLATFORM_LOCALE_TEXT_H
#define PLATFORM_LOCALE_TEXT_H

#include <string>

namespace platform {

// The name of the locale's encoding ("UTF-8", "BIG5", ...), or
// "ANSI_X3.4-1968" (ASCII) when the locale names none.
std::string LocaleCodeset();

// in, encoded in from, re-encoded in to (names as LocaleCodeset gives
// them). False, *out untouched, when either encoding is unknown or a byte
// of in has no form in to.
bool ConvertText(const char* to, const char* from, const std::string& in, std::string* out);

}  // namespace platform

#endif

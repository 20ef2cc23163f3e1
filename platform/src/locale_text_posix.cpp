/*
 * Gives the locale's character set name, and converts a whole string between two encodings with
 * iconv in one pass, writing to out only when the whole conversion succeeds.
 */
#include <iconv.h>
#include <langinfo.h>

#include <memory>
#include <type_traits>

#include "platform/locale_text.h"

namespace platform {

std::string LocaleCodeset() {
  const char* cs = nl_langinfo(CODESET);
  // A null or empty answer falls back to the plain ASCII codeset name.
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

bool ConvertText(const char* to, const char* from, const std::string& in, std::string* out) {
  const iconv_t opened = iconv_open(to, from);
  if (opened == reinterpret_cast<iconv_t>(-1)) return false;
  const std::unique_ptr<std::remove_pointer_t<iconv_t>, int (*)(iconv_t)> cd(opened, iconv_close);
  // The output buffer is sized once, at four bytes per input byte plus 16; a conversion that needs
  // more returns false.
  std::string result(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = &result[0];
  size_t dst_left = result.size();
  size_t r = iconv(cd.get(), &src, &src_left, &dst, &dst_left);
  // The second call, with null input, writes any pending shift sequence.
  bool ok = r != static_cast<size_t>(-1) &&
            iconv(cd.get(), nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
  if (!ok) return false;
  result.resize(result.size() - dst_left);
  *out = result;
  return true;
}

}  // namespace platform

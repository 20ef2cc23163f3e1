#include "text.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/big5_texts.h"

namespace cli {
namespace {

// The libraries' own texts, found in what they answer and shown in English
// or converted from Big5.
using Phrase = big5::Text;

bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = &result[0];
  size_t dst_left = result.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  bool ok = r != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  result.resize(result.size() - dst_left);
  *out = result;
  return true;
}

const char* LocaleCodeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

// Splits text into the libraries' phrases and the bytes between them and
// hands each piece to emit(piece, phrase-or-null).
void Segments(const std::string& text,
              const std::function<void(const std::string&, const Phrase*)>& emit) {
  std::string other;
  size_t i = 0;
  while (i < text.size()) {
    const Phrase* hit = nullptr;
    for (const Phrase& p : big5::kAll) {
      size_t n = std::strlen(p.bytes);
      if (text.compare(i, n, p.bytes) == 0) {
        hit = &p;
        break;
      }
    }
    if (hit == nullptr) {
      other += text[i++];
      continue;
    }
    if (!other.empty()) emit(other, nullptr);
    other.clear();
    emit(hit->bytes, hit);
    i += std::strlen(hit->bytes);
  }
  if (!other.empty()) emit(other, nullptr);
}

// Appends the valid UTF-8 of s, each invalid byte as U+FFFD, or with
// escape as "\xNN".
void AppendUtf8(const std::string& s, std::string* out, bool escape = false) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xc0) == 0x80;
    if (ok && len == 2) ok = c >= 0xc2;
    if (ok && len == 3) {
      unsigned cp = (c & 0x0fu) << 12 | (p[i + 1] & 0x3fu) << 6 | (p[i + 2] & 0x3fu);
      ok = cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff);
    }
    if (ok && len == 4) {
      unsigned cp = (c & 0x07u) << 18 | (p[i + 1] & 0x3fu) << 12;
      ok = cp >= 0x10000 && cp <= 0x10ffff;
    }
    if (ok && !(escape && c == '\\')) {
      out->append(s, i, len);
      i += len;
    } else if (escape) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      *out += buf;
      ++i;
    } else {
      *out += "\xef\xbf\xbd";
      ++i;
    }
  }
}

// The text with every control byte as "\xNN": the C0 controls, DEL, and
// the C1 controls as the terminal's encoding carries them (U+0080 to U+009F
// in UTF-8, the bytes 0x80 to 0x9F in a one-byte encoding), so that a name
// or a signer's text cannot move the cursor or rewrite a line. A backslash
// before "x" becomes "\x5c": every "\xNN" shown is one escaped byte, and
// the text can be told back exactly.
std::string EscapeControls(const std::string& text, bool utf8, bool one_byte) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (c < 0x20 || c == 0x7f || (one_byte && c >= 0x80 && c < 0xa0) ||
        (c == '\\' && next == 'x')) {
      escape(c);
    } else if (utf8 && c == 0xc2 && next >= 0x80 && next < 0xa0) {
      escape(c);
      escape(static_cast<unsigned char>(next));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string ForDisplay(const std::string& text) {
  std::string out;
  const char* codeset = LocaleCodeset();
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    std::string converted;
    if (phrase == nullptr) {
      out += piece;
    } else if (Iconv(codeset, "BIG5", piece, &converted)) {
      out += converted;
    } else {
      out += phrase->english;
    }
  });
  return EscapeControls(out, std::strcmp(codeset, "UTF-8") == 0, MB_CUR_MAX == 1);
}

std::string Utf8(const std::string& text) {
  std::string utf8;
  const char* codeset = LocaleCodeset();
  bool locale_utf8 = std::strcmp(codeset, "UTF-8") == 0;
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    std::string converted;
    const char* from = phrase != nullptr ? "BIG5" : codeset;
    if (phrase == nullptr && locale_utf8) {
      AppendUtf8(piece, &utf8);
    } else if (Iconv("UTF-8", from, piece, &converted)) {
      utf8 += converted;
    } else {
      AppendUtf8(piece, &utf8);
    }
  });
  return utf8;
}

std::string English(const std::string& text) {
  std::string out;
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    out += phrase != nullptr ? phrase->english : piece;
  });
  return Utf8(out);
}

std::string NameUtf8(const std::string& name) {
  const char* codeset = LocaleCodeset();
  std::string out;
  if (std::strcmp(codeset, "UTF-8") != 0 && Iconv("UTF-8", codeset, name, &out)) return out;
  out.clear();
  AppendUtf8(name, &out, true);
  return out;
}

}  // namespace cli

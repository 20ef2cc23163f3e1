// Texts for the terminal and for JSON: the libraries' Big5 phrases in the
// terminal's encoding or in English, control bytes escaped, names as UTF-8.
#ifndef VORPIN_TOOLS_TEXT_H
#define VORPIN_TOOLS_TEXT_H

#include <string>

namespace cli {

// Library texts for display: the libraries' own Big5 phrases become the
// terminal's encoding (a plain English gloss where it cannot show them);
// every other byte (names, the signer's text) is already the locale's.
// Control bytes (C0, DEL, C1) are shown as "\xNN", as is a backslash
// before "x", so a name cannot rewrite the terminal and nothing is lost.
std::string ForDisplay(const std::string& text);
// The same text as UTF-8 for JSON (bytes that are neither a phrase nor
// valid UTF-8 become U+FFFD).
std::string Utf8(const std::string& text);
// The same text in English: the libraries' phrases by their gloss.
std::string English(const std::string& text);
// A file name as UTF-8 without loss: converted from the locale's encoding
// where it is not UTF-8 and the name is valid in it; otherwise valid UTF-8
// stays and every other byte, and a backslash (the second byte of a Big5
// character may be 0x5C), becomes "\xNN", so that an escape cannot be
// confused with the name's own bytes.
std::string NameUtf8(const std::string& name);

}  // namespace cli

#endif  // VORPIN_TOOLS_TEXT_H

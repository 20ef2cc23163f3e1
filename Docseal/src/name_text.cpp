/*
 * Searches, replaces and splits strings by single-byte characters, stepping through each string
 * one whole character at a time with platform::CharLength, so a byte inside a multibyte character
 * is never matched. Every function but JoinNames walks with ForEachChar, and the positions it
 * reports are byte offsets into the string.
 */
#include "name_text.h"

#include "platform/mbtext.h"

namespace docseal {

namespace {

// Calls at(i) for the first byte of every character of s; stops when it
// answers false.
template <class At>
void ForEachChar(const std::string& s, At at) {
  for (size_t i = 0; i < s.size(); i += platform::CharLength(s.data() + i, s.size() - i)) {
    if (!at(i)) return;
  }
}

}  // namespace

size_t FindFirstChar(const std::string& s, char c) {
  size_t found = std::string::npos;
  ForEachChar(s, [&](size_t i) {
    // Returning false stops the walk at the first match.
    if (s[i] != c) return true;
    found = i;
    return false;
  });
  return found;
}

size_t FindLastChar(const std::string& s, char c) {
  size_t found = std::string::npos;
  ForEachChar(s, [&](size_t i) {
    // The walk always runs to the end, so the last match wins.
    if (s[i] == c) found = i;
    return true;
  });
  return found;
}

std::string ReplaceChar(const std::string& s, char from, char to) {
  std::string out(s);
  ForEachChar(s, [&](size_t i) {
    // Only bytes where a character starts change, and the length stays the same.
    if (s[i] == from) out[i] = to;
    return true;
  });
  return out;
}

std::string JoinNames(const std::vector<std::string>& names, char sep) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += sep;
    joined += names[i];
  }
  return joined;
}

std::vector<std::string> SplitEntries(const std::string& list, char sep) {
  std::vector<std::string> entries;
  size_t start = 0;
  ForEachChar(list, [&](size_t i) {
    if (list[i] == sep) {
      // "a;;b" with ';' yields "a", "" and "b".
      entries.push_back(list.substr(start, i - start));
      start = i + 1;
    }
    return true;
  });
  // "a;" yields only "a": no empty entry follows a final separator.
  if (start < list.size()) entries.push_back(list.substr(start));
  return entries;
}

size_t CountEntries(const std::string& list, char sep) {
  size_t count = 0, start = 0;
  ForEachChar(list, [&](size_t i) {
    if (list[i] == sep) {
      ++count;
      start = i + 1;
    }
    return true;
  });
  // This matches SplitEntries: "a;b" gives one separator plus the tail, 2, and "" gives 0.
  return start < list.size() ? count + 1 : count;
}

}  // namespace docseal

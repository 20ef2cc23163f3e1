// The parts of the file layer that are the same on every system.
#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "platform/mbtext.h"
#include "walk_from.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
#if defined(_WIN32)
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

}  // namespace

// Steps one character at a time by CharLength, so a byte inside a character that CharLength counts
// as several is skipped, not tested; npos when no separator is found.
size_t LastSeparator(const std::string& path) noexcept {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); i += CharLength(path.data() + i, path.size() - i)) {
    if (IsSeparator(path[i])) last = i;
  }
  return last;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // A directory that already ends in a separator gets no second one: "a/" and "b" give "a/b". The
  // empty case above keeps size() - 1 from wrapping.
  if (LastSeparator(dir) == dir.size() - 1) return dir + name;
  return dir + kPathSeparator + name;
}

std::string JoinPath(const std::string& dir, const std::vector<std::string>& components,
                     size_t count) {
  std::string path = dir;
  // A count past the end of components stops at the end; a count of 0 gives dir unchanged.
  for (size_t i = 0; i < count && i < components.size(); ++i) path = JoinPath(path, components[i]);
  return path;
}

// ASCII letters compare without case, and other bytes compare by value. When names differ only in
// case, a.compare breaks the tie: "A" sorts before "a", so 0 means the names are identical.
int CompareNames(const std::string& a, const std::string& b) noexcept {
  auto upper = [](unsigned char c) -> unsigned char {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = upper(static_cast<unsigned char>(a[i]));
    unsigned char y = upper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter name sorts first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

ReadStatus StreamFile(const std::string& path,
                      const std::function<void(const unsigned char*, size_t)>& sink) {
  FileReader file;
  ReadStatus status = file.Open(path);
  if (status != ReadStatus::kOk) return status;
  // One piece is allocated and reused for every read.
  std::unique_ptr<unsigned char[]> piece(new unsigned char[kReadPiece]);
  for (;;) {
    size_t got = 0;
    status = file.Read(piece.get(), kReadPiece, &got);
    // The stream ends on the first failed read or on an empty read; sink never sees an empty
    // piece.
    if (status != ReadStatus::kOk || got == 0) return status;
    sink(piece.get(), got);
  }
}

ReadStatus StreamFileBeneath(const std::string& dir, const std::vector<std::string>& components,
                             const std::function<void(const unsigned char*, size_t)>& sink) {
  // Each call makes a new BeneathReader, so no open parent directory carries over from one call to
  // the next.
  return BeneathReader(dir).Stream(components, sink);
}

bool WalkFiles(const std::string& dir,
               const std::function<bool(const std::vector<std::string>& components)>& visit) {
  // With no unlisted callback, a subdirectory that cannot be read ends the walk with false.
  return internal::WalkFrom(dir, visit, nullptr);
}

bool WalkFiles(const std::string& dir,
               const std::function<bool(const std::vector<std::string>& components)>& visit,
               const std::function<void(const std::vector<std::string>& components)>& unlisted) {
  return internal::WalkFrom(dir, visit, &unlisted);
}

}  // namespace platform

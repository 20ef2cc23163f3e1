// Why the library cannot take a path: the tool looks at it itself.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "docseal_tool.h"
#include "name_text.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace docseal_tool {
namespace {

// Why a file cannot be digested: it does not open, or a read fails on the
// way to its end (a file may open and still not read).
std::string ReadProblem(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return "cannot read " + Quote(p) + ": " + std::strerror(errno);
  std::unique_ptr<FILE, int (*)(FILE*)> owner(f, std::fclose);
  std::vector<char> piece(1 << 16);
  errno = 0;
  while (std::fread(piece.data(), 1, piece.size(), f) == piece.size()) {
  }
  if (!std::ferror(f)) return "";
  return "cannot read " + Quote(p) + ": " + std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

PathTrouble PathProblem(const std::string& path) {
  if (!Exists(path)) return PathTrouble(Quote(path) + " does not exist");
  PathTrouble nothing("cannot digest " + Quote(path));
  nothing.found = false;
  platform::FileStatus kind;
  if (platform::StatPath(path, &kind) && kind.kind == platform::PathKind::kOther) {
    // A pipe or device is never opened to explain the refusal: opening a
    // pipe waits for a writer, reading a device may never end.
    return PathTrouble(Quote(path) + " is not a regular file (a pipe, device or socket)");
  }
  if (!IsDirectory(path)) {
    std::string why = ReadProblem(path);
    return why.empty() ? nothing : PathTrouble(why);
  }
  const int list_error = platform::ListingError(path);
  if (list_error != 0) {
    return PathTrouble("cannot list " + Quote(path) + ": " + std::strerror(list_error));
  }
  // A directory that can be listed but not searched gives its names and
  // nothing of them: none of its files can be read, so the directory
  // itself cannot be read (its "." is reached only by a search).
  platform::FileStatus st;
  if (!platform::StatPath(platform::JoinPath(path, "."), &st)) {
    return PathTrouble("cannot search " + Quote(path) + ": " + std::strerror(st.error));
  }
  std::optional<PathTrouble> trouble;
  // The separators of a file list are found as the library finds them: by
  // character in the locale, so a double-byte name whose second byte is
  // 0x5C can be listed.
  const auto bad_name = [&](const std::vector<std::string>& components) {
    for (size_t i = 0; i < components.size(); ++i) {
      if (docseal::ContainsChar(components[i], '\\') || docseal::ContainsChar(components[i], ';')) {
        trouble.emplace("the name " + Quote(platform::JoinPath(path, components, i + 1)) +
                            " cannot be held in a file list (it contains '\\' or ';')",
                        platform::JoinPath("", components, i + 1), true);
        return true;
      }
    }
    return false;
  };
  std::vector<std::vector<std::string>> files;
  const bool walked = platform::WalkFiles(
      path,
      [&](const std::vector<std::string>& components) {
        if (trouble || bad_name(components)) return false;
        files.push_back(components);
        return true;
      },
      [&](const std::vector<std::string>& components) {
        if (trouble || bad_name(components)) return;
        const std::string dir = platform::JoinPath(path, components);
        const int error = platform::ListingError(dir);
        trouble.emplace("cannot list " + Quote(dir) +
                            (error != 0 ? ": " + std::string(std::strerror(error)) : ""),
                        platform::JoinPath("", components));
      });
  if (trouble) return *trouble;
  if (!walked) return PathTrouble("cannot list a directory under " + Quote(path), ".");
  for (const auto& f : files) {
    std::string why = ReadProblem(platform::JoinPath(path, f));
    if (!why.empty()) return PathTrouble(why, platform::JoinPath("", f));
  }
  return nothing;
}

}  // namespace docseal_tool

// Why the library cannot take a path: the tool looks at it itself.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "docseal_tool.h"

namespace docseal_tool {
namespace {

namespace fs = std::filesystem;

// Why a file cannot be digested: it does not open, or a read fails on the
// way to its end (a file may open and still not read).
std::string ReadProblem(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return "cannot read " + Quote(p.string()) + ": " + std::strerror(errno);
  std::unique_ptr<FILE, int (*)(FILE*)> owner(f, std::fclose);
  std::vector<char> piece(1 << 16);
  errno = 0;
  while (std::fread(piece.data(), 1, piece.size(), f) == piece.size()) {
  }
  if (!std::ferror(f)) return "";
  return "cannot read " + Quote(p.string()) + ": " + std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

PathTrouble PathProblem(const std::string& path) {
  if (!Exists(path)) return PathTrouble(Quote(path) + " does not exist");
  PathTrouble nothing("cannot digest " + Quote(path));
  nothing.found = false;
  if (!IsDirectory(path)) {
    std::string why = ReadProblem(path);
    return why.empty() ? nothing : PathTrouble(why);
  }
  const auto below = [&](const fs::path& p) { return p.lexically_relative(path).string(); };
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec), end;
  if (ec) return PathTrouble("cannot list " + Quote(path) + ": " + ec.message());
  // A directory that can be listed but not searched gives its names and
  // nothing of them: none of its files can be read, so the directory
  // itself cannot be read (its "." is reached only by a search).
  struct stat st {};
  if (stat((path + "/.").c_str(), &st) != 0) {
    return PathTrouble("cannot search " + Quote(path) + ": " + std::strerror(errno));
  }
  for (; it != end; it.increment(ec)) {
    if (ec)
      return PathTrouble("cannot list a directory under " + Quote(path) + ": " + ec.message(), ".");
    const std::string name = it->path().filename().string();
    if (name.find_first_of("\\;") != std::string::npos) {
      return PathTrouble("the name " + Quote(it->path().string()) +
                             " cannot be held in a file list (it contains '\\' or ';')",
                         below(it->path()), true);
    }
    std::error_code e2;
    if (it->is_regular_file(e2)) {
      files.push_back(it->path());
    } else if (it->is_directory(e2) && !it->is_symlink(e2)) {
      fs::directory_iterator probe(it->path(), e2);
      if (e2) {
        return PathTrouble("cannot list " + Quote(it->path().string()) + ": " + e2.message(),
                           below(it->path()));
      }
    }
  }
  for (const auto& f : files) {
    std::string why = ReadProblem(f);
    if (!why.empty()) return PathTrouble(why, below(f));
  }
  return nothing;
}

}  // namespace docseal_tool

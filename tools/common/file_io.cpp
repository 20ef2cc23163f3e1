/*
 * Reads whole input files under a byte cap, and writes outputs only after checking that the
 * destination can take them. ReadFile first refuses a regular file whose size is already too
 * large. It then also counts bytes as it reads, so a pipe or standard input stays under the cap
 * too. OutputProblem can be called before the card is used, and WriteFileAtomic calls it again
 * just before handing the bytes to platform::WriteWholeFile. "-" means standard input for reads
 * and standard output for writes; a failed write there goes through StdoutFailure, so the close at
 * the end does not report it a second time.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace cli {

bool ReadFile(const std::string& path, std::string* data, std::string* error, uint64_t max_bytes) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Standard input is not owned: the deleter is given nullptr for it, so that stream stays open,
  // while any other file is closed on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> owner(f != stdin ? f : nullptr, std::fclose);
  platform::FileStatus st;
  // The early refusal needs a known status naming a regular file; a pipe or device falls through
  // to the counted loop. With max_bytes 1048576 and a 2 MiB file, nothing is read at all.
  if (platform::StatStream(f, &st) && st.kind == platform::PathKind::kFile && st.size > max_bytes) {
    *error = "'" + path + "' holds " + std::to_string(st.size) + " bytes, more than the " +
             std::to_string(max_bytes) + " bytes it may hold";
    return false;
  }
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data->append(buf, n);
    // Checking after each append stops a stream of unknown size at most one 64 KiB buffer past the
    // limit.
    if (data->size() > max_bytes) {
      *error =
          "'" + path + "' holds more than the " + std::to_string(max_bytes) + " bytes it may hold";
      return false;
    }
  }
  // fread returning 0 means either end of file or an error; ferror tells the two apart.
  bool ok = !std::ferror(f);
  if (!ok) *error = "cannot read '" + path + "': " + std::strerror(errno);
  return ok;
}

std::string OutputProblem(const std::string& path) {
  if (path == "-") return "";
  platform::FileStatus st;
  std::string target = path;
  // A path that does not exist fails StatLink and skips this block: a new file only needs its
  // directory checked.
  if (platform::StatLink(path, &st)) {
    // A link is followed: the file it names is what gets replaced.
    if (st.link && !platform::StatPath(path, &st)) {
      return "the output '" + path + "' is a link to nothing that can be written";
    }
    if (st.kind == platform::PathKind::kDirectory) {
      return "the output '" + path + "' is a directory";
    }
    if (st.kind != platform::PathKind::kFile) {
      return "the output '" + path +
             "' exists and is no regular file (a pipe or device is left as it is)";
    }
    // The directory checked below is the target's, not the link's own; if resolving fails, the
    // given path is kept.
    const std::string real = platform::ResolvePath(path);
    if (!real.empty()) target = real;
  }
  // Examples of the directory chosen: "out.bin" gives ".", "/out.bin" gives "/" (a slash at 0
  // keeps the root), and "a/b/out.bin" gives "a/b".
  const size_t slash = platform::LastSeparator(target);
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? target.substr(0, 1)
                                                     : target.substr(0, slash);
  if (!platform::StatPath(dir, &st) || st.kind != platform::PathKind::kDirectory) {
    return "no directory '" + dir + "' for the output '" + path + "'";
  }
  int error = 0;
  if (!platform::CanCreateIn(dir, &error)) {
    return "cannot write into '" + dir + "' for the output '" + path + "': " + std::strerror(error);
  }
  return "";
}

bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t size,
                     std::string* error) {
  if (path == "-") {
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
      *error = StdoutFailure();
      return false;
    }
    return true;
  }
  std::string problem = OutputProblem(path);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  // errno is cleared so that a failure which leaves it unset is reported as EIO rather than as a
  // stale earlier error.
  errno = 0;
  if (!platform::WriteWholeFile(path, data, size)) {
    *error = "cannot write '" + path + "': " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace cli

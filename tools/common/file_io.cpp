#include "file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output.h"
#include "platform/files.h"

namespace cli {

bool ReadFile(const std::string& path, std::string* data, std::string* error, uint64_t max_bytes) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> owner(f != stdin ? f : nullptr, std::fclose);
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > max_bytes) {
    *error = "'" + path + "' holds " + std::to_string(st.st_size) + " bytes, more than the " +
             std::to_string(max_bytes) + " bytes it may hold";
    return false;
  }
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data->append(buf, n);
    if (data->size() > max_bytes) {
      *error =
          "'" + path + "' holds more than the " + std::to_string(max_bytes) + " bytes it may hold";
      return false;
    }
  }
  bool ok = !std::ferror(f);
  if (!ok) *error = "cannot read '" + path + "': " + std::strerror(errno);
  return ok;
}

std::string OutputProblem(const std::string& path) {
  if (path == "-") return "";
  struct stat st {};
  std::string target = path;
  if (lstat(path.c_str(), &st) == 0) {
    // A link is followed: the file it names is what gets replaced.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
      return "the output '" + path + "' is a link to nothing that can be written";
    }
    if (S_ISDIR(st.st_mode)) return "the output '" + path + "' is a directory";
    if (!S_ISREG(st.st_mode)) {
      return "the output '" + path +
             "' exists and is no regular file (a pipe or device is left as it is)";
    }
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
    if (real != nullptr) target = real.get();
  }
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "no directory '" + dir + "' for the output '" + path + "'";
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    return "cannot write into '" + dir + "' for the output '" + path + "': " + std::strerror(errno);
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
  errno = 0;
  if (!platform::WriteWholeFile(path, data, size)) {
    *error = "cannot write '" + path + "': " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace cli

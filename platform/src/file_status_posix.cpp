/*
 * Fills FileStatus records from the results of stat, lstat and fstat, and answers a few related
 * questions about paths. Each Stat function passes its call's return code and buffer to Fill,
 * which resets the record before anything else, so a failed call leaves a default record that
 * holds only the errno. SameFile compares the device and file number of two filled records.
 * ResolvePath, ListingError and CanCreateIn turn realpath, a full directory read and access into a
 * path, an errno and a yes-or-no answer.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/file_status.h"

namespace platform {
namespace {

bool Fill(int rc, const struct stat& s, FileStatus* st) noexcept {
  *st = FileStatus();
  // The reset above comes first, so no field from an earlier call survives a failure; errno is
  // copied before any other call can change it.
  if (rc != 0) {
    st->error = errno;
    return false;
  }
  // stat and fstat follow links, so only an lstat result can set this.
  st->link = S_ISLNK(s.st_mode);
  st->kind = S_ISREG(s.st_mode)   ? PathKind::kFile
             : S_ISDIR(s.st_mode) ? PathKind::kDirectory
                                  : PathKind::kOther;
  // The size is kept only for regular files; a directory's or device's size reads 0.
  st->size = S_ISREG(s.st_mode) ? static_cast<uint64_t>(s.st_size) : 0;
  st->device = static_cast<uint64_t>(s.st_dev);
  st->file_id = static_cast<uint64_t>(s.st_ino);
  return true;
}

}  // namespace

bool StatPath(const std::string& path, FileStatus* st) noexcept {
  struct stat s {};
  return Fill(stat(path.c_str(), &s), s, st);
}

bool StatLink(const std::string& path, FileStatus* st) noexcept {
  struct stat s {};
  return Fill(lstat(path.c_str(), &s), s, st);
}

bool StatDescriptor(int fd, FileStatus* st) noexcept {
  struct stat s {};
  return Fill(fstat(fd, &s), s, st);
}

bool StatStream(FILE* stream, FileStatus* st) noexcept {
  return StatDescriptor(fileno(stream), st);
}

bool SameFile(const FileStatus& a, const FileStatus& b) noexcept {
  return a.kind != PathKind::kMissing && b.kind != PathKind::kMissing && a.device == b.device &&
         a.file_id == b.file_id;
}

std::string ResolvePath(const std::string& path) {
  // realpath allocates its result when given a null buffer, so free releases it; a path that
  // cannot be resolved gives an empty string.
  const std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
  return real != nullptr ? std::string(real.get()) : std::string();
}

int ListingError(const std::string& dir) noexcept {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return errno;
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, closedir);
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared before each call;
    // a 0 at the end means the whole directory was listed.
    errno = 0;
    if (readdir(listing) == nullptr) return errno;
  }
}

bool CanCreateIn(const std::string& dir, int* error) noexcept {
  // Creating an entry needs write and search permission on the directory.
  if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace platform

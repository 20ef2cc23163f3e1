#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "platform/files.h"
#include "walk_from.h"

namespace platform {

namespace {

// An open descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens a regular file for reading, name taken relative to dir_fd. O_NONBLOCK
// keeps a pipe from blocking the open; it can stay set, as it changes
// nothing for the reads of a regular file (and a tree of many small files
// saves two calls a file).
ReadStatus OpenRegularAt(int dir_fd, const char* name, int* fd_out, uint64_t* size_out) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kUnreadable;
  Fd guard(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kUnreadable;
#ifdef POSIX_FADV_SEQUENTIAL
  // Read-ahead advice pays only for files of many pieces.
  if (static_cast<uint64_t>(st.st_size) > 16 * kReadPiece) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
  *size_out = static_cast<uint64_t>(st.st_size);
  *fd_out = guard.release();
  return ReadStatus::kOk;
}

ReadStatus OpenRegular(const std::string& path, int* fd_out, uint64_t* size_out) {
  return OpenRegularAt(AT_FDCWD, path.c_str(), fd_out, size_out);
}

// read() at the file's position, or pread() at offset when one is given,
// that retries after signals; the count read, 0 at the end, -1 on error. A
// file system that honours O_NONBLOCK for regular files (some network and
// user-space ones) gets it cleared on its first EAGAIN, then is read
// blocking.
ssize_t ReadSome(int fd, unsigned char* buf, size_t n, const uint64_t* offset = nullptr) {
  for (;;) {
    ssize_t got =
        offset != nullptr ? pread(fd, buf, n, static_cast<off_t>(*offset)) : read(fd, buf, n);
    if (got >= 0) return got;
    if (errno == EAGAIN) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || (flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
      }
      continue;
    }
    if (errno != EINTR) return got;
  }
}

}  // namespace

PathKind QueryPath(const std::string& path) noexcept {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  return PathKind::kOther;
}

namespace {

// An open regular file read in order, size bytes long when it was opened.
struct OpenFile {
  Fd fd{-1};
  uint64_t size = 0;
  uint64_t total = 0;
  bool ended = false;

  // Reads the next at most n bytes into buf: their count, 0 at the end, -1
  // on error. A short read that reaches the size is the end: a file of one
  // piece takes one read, not two (a file that grew after the open is read
  // on).
  ssize_t Read(unsigned char* buf, size_t n) {
    if (ended) return 0;
    const ssize_t got = ReadSome(fd.get(), buf, n);
    if (got <= 0) return got;
    total += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < n && total == size) ended = true;
    return got;
  }
};

// Feeds the bytes of the open regular file raw, of size bytes when it was
// opened, to sink in pieces read into piece (kReadPiece bytes), and closes
// it.
ReadStatus StreamOpenFile(int raw, uint64_t size, unsigned char* piece,
                          const std::function<void(const unsigned char*, size_t)>& sink) {
  OpenFile file;
  file.fd.reset(raw);
  file.size = size;
  for (;;) {
    const ssize_t got = file.Read(piece, kReadPiece);
    if (got < 0) return ReadStatus::kUnreadable;
    if (got == 0) return ReadStatus::kOk;
    sink(piece, static_cast<size_t>(got));
  }
}

ReadStatus OpenFailure() {
  return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kUnreadable;
}

// Opens the directory that the first count components name below top,
// without leaving top and without following links: by openat2 where the
// kernel has it, else one component at a time with O_NOFOLLOW. The
// components are plain names. -1 with errno set on failure.
int OpenDirectoryBeneath(int top, const std::vector<std::string>& components, size_t count) {
  const int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef SYS_openat2
  {
    std::string rel = ".";
    for (size_t i = 0; i < count; ++i) rel += "/" + components[i];
    struct open_how how = {};
    how.flags = dir_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, top, rel.c_str(), &how, sizeof how);
    // Kernels before 5.6 (or filters that hide the call) answer ENOSYS or
    // EPERM; the walk below is as strict, only slower.
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
#endif
  Fd current(fcntl(top, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && current.get() >= 0; ++i) {
    Fd next(openat(current.get(), components[i].c_str(), dir_flags | O_NOFOLLOW));
    if (next.get() < 0) {
      // O_DIRECTORY answers ENOTDIR for a link; it is a link refused, as
      // openat2 reports it.
      struct stat st;
      if (errno == ENOTDIR &&
          fstatat(current.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      }
      return -1;
    }
    current.reset(next.release());
  }
  return current.release();
}

}  // namespace

bool IsPlainName(const std::string& name) noexcept {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

struct FileReader::State {
  OpenFile file;
  bool at_offsets = false;
};

FileReader::FileReader() : state_(new State) {}

FileReader::~FileReader() = default;

ReadStatus FileReader::Open(const std::string& path) {
  int raw = -1;
  uint64_t size = 0;
  const ReadStatus status = OpenRegular(path, &raw, &size);
  if (status != ReadStatus::kOk) return status;
  state_->file.fd.reset(raw);
  state_->file.size = size;
  state_->file.total = 0;
  state_->file.ended = false;
  // Reads from several threads at once: the open's O_NONBLOCK goes now,
  // not on a first EAGAIN that both threads could meet (see ReadSome).
  const int flags = fcntl(raw, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(raw, F_SETFL, flags & ~O_NONBLOCK);
  // A read of nothing at an offset tells whether the file takes them.
  unsigned char none = 0;
  state_->at_offsets = pread(raw, &none, 0, 0) == 0;
  return ReadStatus::kOk;
}

bool FileReader::ReadsAtOffsets() const noexcept { return state_->at_offsets; }

ReadStatus FileReader::Read(unsigned char* buf, size_t size, size_t* got) {
  *got = 0;
  const ssize_t n = state_->file.Read(buf, size);
  if (n < 0) return ReadStatus::kUnreadable;
  *got = static_cast<size_t>(n);
  return ReadStatus::kOk;
}

ReadStatus FileReader::ReadAt(uint64_t offset, unsigned char* buf, size_t size, size_t* got) {
  *got = 0;
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return ReadStatus::kUnreadable;
  }
  const ssize_t n = ReadSome(state_->file.fd.get(), buf, size, &offset);
  if (n < 0) return ReadStatus::kUnreadable;
  *got = static_cast<size_t>(n);
  return ReadStatus::kOk;
}

struct BeneathReader::State {
  Fd top{-1};
  int top_errno = 0;
  // The directory of the last file read, and the components that name it.
  Fd parent{-1};
  std::vector<std::string> parent_components;
  std::unique_ptr<unsigned char[]> piece{new unsigned char[kReadPiece]};
};

BeneathReader::BeneathReader(const std::string& dir) : state_(new State) {
  // An empty directory path is the current directory, as for a relative path.
  state_->top.reset(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  state_->top_errno = errno;
}

BeneathReader::~BeneathReader() = default;

ReadStatus BeneathReader::Stream(const std::vector<std::string>& components,
                                 const std::function<void(const unsigned char*, size_t)>& sink) {
  State& st = *state_;
  if (components.empty() || !std::all_of(components.begin(), components.end(), IsPlainName)) {
    return ReadStatus::kUnreadable;
  }
  if (st.top.get() < 0) {
    errno = st.top_errno;
    return OpenFailure();
  }
  const size_t depth = components.size() - 1;
  int parent = st.top.get();
  if (depth > 0) {
    const bool same =
        st.parent.get() >= 0 && st.parent_components.size() == depth &&
        std::equal(st.parent_components.begin(), st.parent_components.end(), components.begin());
    if (!same) {
      st.parent.reset(-1);
      st.parent_components.clear();
      const int fd = OpenDirectoryBeneath(st.top.get(), components, depth);
      if (fd < 0) return OpenFailure();
      st.parent.reset(fd);
      st.parent_components.assign(components.begin(), components.end() - 1);
    }
    parent = st.parent.get();
  }
  int raw = -1;
  uint64_t size = 0;
  ReadStatus status = OpenRegularAt(parent, components.back().c_str(), &raw, &size);
  if (status != ReadStatus::kOk) return status;
  return StreamOpenFile(raw, size, st.piece.get(), sink);
}

ReadStatus ReadWholeFile(const std::string& path, uint64_t max_size,
                         std::vector<unsigned char>* out) {
  int raw = -1;
  uint64_t size = 0;
  ReadStatus status = OpenRegular(path, &raw, &size);
  if (status != ReadStatus::kOk) return status;
  Fd fd(raw);
  if (size > max_size) return ReadStatus::kTooLarge;
  out->clear();
  out->reserve(static_cast<size_t>(size));
  // The size is a hint only: the file may change while it is read.
  unsigned char piece[16384];
  for (;;) {
    ssize_t got = ReadSome(fd.get(), piece, sizeof piece);
    if (got < 0) return ReadStatus::kUnreadable;
    if (got == 0) return ReadStatus::kOk;
    if (out->size() + static_cast<size_t>(got) > max_size) return ReadStatus::kTooLarge;
    out->insert(out->end(), piece, piece + got);
  }
}

namespace {

// Writes all bytes to fd, retrying after signals.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Creates a new file beside target under a name no other file has: the
// target's name after a "." with a unique ending. The mode is that of open
// with 0666, so the process's umask applies as for any new file.
int CreateTemporaryBeside(const std::string& target, std::string* name) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // Short enough that the ending still fits into a file name.
  const std::string base = target.substr(dir.size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *name = dir + "." + base + "." + std::to_string(getpid()) + "." +
            std::to_string(counter.fetch_add(1)) + "." + std::to_string(now.tv_nsec);
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool PlaceBelow(const std::string& dir, const std::string& path,
                std::vector<std::string>* components) {
  const auto resolved = [](const std::string& p, std::string* out) {
    std::unique_ptr<char, void (*)(void*)> real(realpath(p.c_str(), nullptr), free);
    if (real == nullptr) return false;
    *out = real.get();
    return true;
  };
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string top, where;
  if (name.empty() || dir.empty() || !resolved(dir, &top) || !resolved(parent, &where)) {
    return false;
  }
  components->clear();
  if (where != top) {
    const std::string prefix = top == "/" ? top : top + "/";
    if (where.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = prefix.size();
    while (at <= where.size()) {
      const size_t next = std::min(where.find('/', at), where.size());
      components->push_back(where.substr(at, next - at));
      at = next + 1;
    }
  }
  components->push_back(name);
  return true;
}

bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size) noexcept {
  try {
    if (path.empty()) return false;
    std::string target = path;
    struct stat st;
    bool existed = false;
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // A link to a file: the file it names is replaced, the link stays.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
        if (real == nullptr) return false;
        target = real.get();
      } else if (!S_ISREG(st.st_mode)) {
        return false;
      }
      existed = true;
    } else if (errno != ENOENT) {
      return false;
    }

    std::string temporary;
    Fd fd(CreateTemporaryBeside(target, &temporary));
    if (fd.get() < 0) return false;
    // A replaced file keeps its owner and group where the process may give
    // them (root re-signing a user's file leaves it the user's, as a write
    // in place did), and its permissions.
    if (existed && fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // Another user's file: the new one is the writer's.
    }
    bool ok = (!existed || fchmod(fd.get(), st.st_mode & 07777) == 0) &&
              WriteAll(fd.get(), data, size) && fsync(fd.get()) == 0;
    if (close(fd.release()) != 0) ok = false;
    if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
      unlink(temporary.c_str());
      return false;
    }
    // The new name is on the disk once its directory is.
    const size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    Fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) fsync(dir_fd.get());
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// An entry of a directory: its name, and its type as the listing gives it
// (DT_UNKNOWN where the file system does not tell).
struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of a directory (without "." and ".."), sorted by name; false
// when the directory cannot be read. dir_fd stays open for the caller.
bool ListDirectory(int dir_fd, std::vector<Entry>* entries) {
  int list_fd = dup(dir_fd);
  if (list_fd < 0) return false;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    close(list_fd);
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  rewinddir(dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return false;
      break;
    }
    std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries->push_back(Entry{std::move(name), entry->d_type});
  }
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return CompareNames(a.name, b.name) < 0; });
  return true;
}

using internal::Unlisted;

// Walks the listed entries of the directory dir_fd; unlisted, when not
// null, takes the subdirectories that cannot be read.
bool WalkAt(int dir_fd, const std::vector<Entry>& entries, std::vector<std::string>* components,
            const std::function<bool(const std::vector<std::string>&)>& visit,
            const Unlisted* unlisted) {
  bool first = true;
  for (const Entry& entry : entries) {
    const char* name = entry.name.c_str();
    struct stat st;
    // The listing's type spares a look at each file and directory; links
    // and entries of unknown type are looked at. So is the first entry of
    // every directory: it fails when the directory can be listed but not
    // searched.
    if (!first && (entry.type == DT_REG || entry.type == DT_DIR)) {
      st.st_mode = entry.type == DT_REG ? S_IFREG : S_IFDIR;
    } else if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: no longer part of the tree.
      if (errno == ENOENT) continue;
      // A subdirectory that can be listed but not searched: none of its
      // entries can be looked at, so it counts as one that cannot be read.
      if (unlisted == nullptr || components->empty()) return false;
      (*unlisted)(*components);
      return true;
    }
    first = false;
    if (S_ISLNK(st.st_mode)) {
      // A link counts as the regular file it names; anything else it names
      // (a directory, nothing at all) is left out.
      if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    components->push_back(entry.name);
    bool go_on = true;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      std::vector<Entry> sub_entries;
      if (sub.get() < 0 && errno == ENOENT) {
        // Gone since it was listed (the listing's type spared the look that
        // would have told): no longer part of the tree.
        components->pop_back();
        continue;
      }
      if (sub.get() < 0 || !ListDirectory(sub.get(), &sub_entries)) {
        if (unlisted == nullptr) return false;
        (*unlisted)(*components);
      } else {
        go_on = WalkAt(sub.get(), sub_entries, components, visit, unlisted);
      }
    } else if (S_ISREG(st.st_mode)) {
      go_on = visit(*components);
    }
    components->pop_back();
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

namespace internal {

bool WalkFrom(const std::string& dir, const Visit& visit, const Unlisted* unlisted) {
  Fd top(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<Entry> entries;
  if (top.get() < 0 || !ListDirectory(top.get(), &entries)) return false;
  std::vector<std::string> components;
  return WalkAt(top.get(), entries, &components, visit, unlisted);
}

}  // namespace internal

}  // namespace platform

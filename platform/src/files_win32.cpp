// Files and the directory walk through the Win32 file API: files are read
// with no sharing (no other process may write, or even open, a file while
// it is digested), directories are listed with FindFirstFileA/FindNextFileA
// and the pattern "*.*", paths are joined with "\". Names are bytes of the
// ANSI code page: a "\" that is the second byte of a double-byte character
// is part of the name, never a separator.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>

#include "platform/files.h"
#include "platform/mbtext.h"
#include "walk_from.h"

namespace platform {

namespace {

// An open file handle, closed on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return h_; }
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  bool ok() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept {
    if (ok()) CloseHandle(h_);
    h_ = h;
  }
  // Closes now; false when closing failed (a write not yet on the disk).
  bool close() noexcept {
    const bool closed = !ok() || CloseHandle(h_) != FALSE;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive's own folder ("C:") takes a name without a separator.
std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == ':') return dir + name;
  return JoinPath(dir, name);
}

bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE;
}

// Opens a regular file for reading with no sharing.
ReadStatus OpenRegular(const std::string& path, Handle* out, uint64_t* size_out) {
  if (path.empty()) return ReadStatus::kMissing;
  Handle h(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.ok()) return NotFound(GetLastError()) ? ReadStatus::kMissing : ReadStatus::kUnreadable;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ReadStatus::kUnreadable;
  }
  *size_out = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->reset(h.release());
  return ReadStatus::kOk;
}

// Reads the next at most n bytes of the open file into buf, or those at
// offset when one is given; false on error (the end of the file is none).
bool ReadSome(const Handle& file, unsigned char* buf, size_t n, size_t* got,
              const uint64_t* offset = nullptr) {
  DWORD count = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 0x40000000));
  OVERLAPPED at = {};
  if (offset != nullptr) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  if (!ReadFile(file.get(), buf, want, &count, offset != nullptr ? &at : nullptr)) {
    if (offset == nullptr || GetLastError() != ERROR_HANDLE_EOF) return false;
    count = 0;
  }
  *got = count;
  return true;
}

ReadStatus StreamOpenFile(const Handle& file, unsigned char* piece,
                          const std::function<void(const unsigned char*, size_t)>& sink) {
  for (;;) {
    size_t got = 0;
    if (!ReadSome(file, piece, kReadPiece, &got)) return ReadStatus::kUnreadable;
    if (got == 0) return ReadStatus::kOk;
    sink(piece, got);
  }
}

}  // namespace

PathKind QueryPath(const std::string& path) noexcept {
  if (path.empty()) return PathKind::kMissing;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kDirectory;
  // A device answers the attribute query like a file; its handle tells.
  Handle h(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.ok()) return NotFound(GetLastError()) ? PathKind::kMissing : PathKind::kFile;
  return GetFileType(h.get()) == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
}

bool IsPlainName(const std::string& name) noexcept {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
    // Windows drops trailing dots and spaces, so "... " would name "..".
    return false;
  }
  for (size_t i = 0; i < name.size(); i += CharLength(name.data() + i, name.size() - i)) {
    const char c = name[i];
    if (c == '\0' || IsSeparator(c) || c == ':') return false;
  }
  return true;
}

struct FileReader::State {
  Handle file;
};

FileReader::FileReader() : state_(new State) {}

FileReader::~FileReader() = default;

ReadStatus FileReader::Open(const std::string& path) {
  uint64_t size = 0;
  state_->file.reset();
  return OpenRegular(path, &state_->file, &size);
}

ReadStatus FileReader::Read(unsigned char* buf, size_t size, size_t* got) {
  *got = 0;
  return ReadSome(state_->file, buf, size, got) ? ReadStatus::kOk : ReadStatus::kUnreadable;
}

// A disk file's handle (OpenRegular refuses others) reads at any offset.
bool FileReader::ReadsAtOffsets() const noexcept { return state_->file.ok(); }

ReadStatus FileReader::ReadAt(uint64_t offset, unsigned char* buf, size_t size, size_t* got) {
  *got = 0;
  return ReadSome(state_->file, buf, size, got, &offset) ? ReadStatus::kOk
                                                         : ReadStatus::kUnreadable;
}

struct BeneathReader::State {
  std::string top;
  std::unique_ptr<unsigned char[]> piece{new unsigned char[kReadPiece]};
};

BeneathReader::BeneathReader(const std::string& dir) : state_(new State) {
  state_->top = dir.empty() ? "." : dir;
}

BeneathReader::~BeneathReader() = default;

// Every component is a plain name, so the path cannot leave the directory
// by "..", a drive, a share or a root; each directory on the way is looked
// at and refused when it is a reparse point (a junction or a link).
ReadStatus BeneathReader::Stream(const std::vector<std::string>& components,
                                 const std::function<void(const unsigned char*, size_t)>& sink) {
  if (components.empty() || !std::all_of(components.begin(), components.end(), IsPlainName)) {
    return ReadStatus::kUnreadable;
  }
  std::string path = state_->top;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    path = Join(path, components[i]);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return NotFound(GetLastError()) ? ReadStatus::kMissing : ReadStatus::kUnreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ReadStatus::kMissing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ReadStatus::kUnreadable;
  }
  Handle file;
  uint64_t size = 0;
  const ReadStatus status = OpenRegular(Join(path, components.back()), &file, &size);
  if (status != ReadStatus::kOk) return status;
  return StreamOpenFile(file, state_->piece.get(), sink);
}

ReadStatus ReadWholeFile(const std::string& path, uint64_t max_size,
                         std::vector<unsigned char>* out) {
  Handle file;
  uint64_t size = 0;
  const ReadStatus status = OpenRegular(path, &file, &size);
  if (status != ReadStatus::kOk) return status;
  if (size > max_size || size > out->max_size()) return ReadStatus::kTooLarge;
  out->clear();
  out->reserve(static_cast<size_t>(size));
  unsigned char piece[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), piece, sizeof piece, &got, nullptr)) return ReadStatus::kUnreadable;
    if (got == 0) return ReadStatus::kOk;
    if (out->size() + got > max_size) return ReadStatus::kTooLarge;
    out->insert(out->end(), piece, piece + got);
  }
}

namespace {

bool WriteAll(HANDLE h, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, size_t{1} << 30));
    DWORD put = 0;
    if (!WriteFile(h, data + done, chunk, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

// Creates a new file beside target under a name no other file has.
HANDLE CreateTemporaryBeside(const std::string& target, std::string* name) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = LastSeparator(target);
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = target.substr(dir.size()).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = dir + "." + base + "." + std::to_string(GetCurrentProcessId()) + "." +
            std::to_string(counter.fetch_add(1)) + "." + std::to_string(GetTickCount());
    HANDLE h = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size) noexcept {
  try {
    if (path.empty() || IsSeparator(path.back())) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
      Handle existing(CreateFileA(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
      if (existing.ok() && GetFileType(existing.get()) != FILE_TYPE_DISK) return false;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return false;
    }
    std::string temporary;
    Handle file(CreateTemporaryBeside(path, &temporary));
    if (!file.ok()) return false;
    bool ok = WriteAll(file.get(), data, size) && FlushFileBuffers(file.get()) != FALSE;
    if (!file.close()) ok = false;
    if (ok) {
      ok = MoveFileExA(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
  } catch (...) {
    return false;
  }
}

namespace {

// The full form of a path without trailing separators (a root keeps its
// own), or false.
bool FullPath(const std::string& path, std::string* out) {
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  std::string full;
  if (n >= sizeof buffer) {
    std::unique_ptr<char[]> big(new char[n]);
    const DWORD m = GetFullPathNameA(path.c_str(), n, big.get(), nullptr);
    if (m == 0 || m >= n) return false;
    full.assign(big.get(), m);
  } else if (n == 0) {
    return false;
  } else {
    full.assign(buffer, n);
  }
  while (full.size() > 3 && LastSeparator(full) == full.size() - 1) full.pop_back();
  *out = full;
  return true;
}

// ASCII letters compared without case, as Windows compares names; the
// second byte of a double-byte character is compared as it is.
bool SameText(const std::string& a, const std::string& b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n;) {
    const size_t step = CharLength(a.data() + i, a.size() - i);
    if (step == 1) {
      const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
      if (fold(a[i]) != fold(b[i])) return false;
    } else if (a.compare(i, step, b, i, step) != 0) {
      return false;
    }
    i += step;
  }
  return true;
}

}  // namespace

bool PlaceBelow(const std::string& dir, const std::string& path,
                std::vector<std::string>* components) {
  const size_t slash = LastSeparator(path);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent =
      slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string top, where;
  if (name.empty() || dir.empty() || !FullPath(dir, &top) || !FullPath(parent, &where) ||
      QueryPath(top) != PathKind::kDirectory || QueryPath(where) != PathKind::kDirectory) {
    return false;
  }
  components->clear();
  if (!(where.size() == top.size() && SameText(where, top, top.size()))) {
    const std::string prefix = LastSeparator(top) == top.size() - 1 ? top : top + "\\";
    if (!SameText(where, prefix, prefix.size())) return false;
    std::string part;
    for (size_t i = prefix.size(); i < where.size();) {
      const size_t step = CharLength(where.data() + i, where.size() - i);
      if (step == 1 && IsSeparator(where[i])) {
        components->push_back(part);
        part.clear();
      } else {
        part.append(where, i, step);
      }
      i += step;
    }
    components->push_back(part);
  }
  components->push_back(name);
  return true;
}

namespace {

struct Entry {
  std::string name;
  DWORD attributes;
  // False when the ANSI code page has no exact form of the name: the
  // system would give a look-alike ("a" for a full-width "ａ") or "?",
  // which names another file or none. name is then only for display.
  bool named;
};

// A name the system gives in UTF-16, in the ANSI code page; false when the
// code page has no exact form for it (a best-fit or default character would
// stand in).
bool ToAnsi(const wchar_t* wide, std::string* out) {
  const UINT cp = GetACP();
  // UTF-8 as the ANSI code page holds every name, and takes no used-default flag.
  const DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossy_out = cp == CP_UTF8 ? nullptr : &lossy;
  const int n = WideCharToMultiByte(cp, flags, wide, -1, nullptr, 0, nullptr, lossy_out);
  if (n <= 0) return false;
  std::string name(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(cp, flags, wide, -1, &name[0], n, nullptr, lossy_out) != n || lossy) {
    return false;
  }
  name.resize(static_cast<size_t>(n) - 1);
  *out = std::move(name);
  return true;
}

// A path in the ANSI code page as UTF-16; false when it is not valid there.
bool ToWide(const std::string& text, std::wstring* out) {
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.c_str(), -1, &wide[0], n) != n) {
    return false;
  }
  wide.resize(static_cast<size_t>(n) - 1);
  *out = std::move(wide);
  return true;
}

// The entries of a directory (without "." and ".."), sorted by name; false
// when the directory cannot be listed. Names are taken in UTF-16 and
// converted exactly: the ANSI listing would hand over look-alikes, so that
// two files could be read as one and a changed file never be read.
bool ListDirectory(const std::string& dir, std::vector<Entry>* entries) {
  std::wstring pattern;
  if (!ToWide(Join(dir, "*.*"), &pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE raw = FindFirstFileW(pattern.c_str(), &found);
  if (raw == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  std::unique_ptr<void, FindCloser> find(raw);
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    Entry entry{std::string(), found.dwFileAttributes, true};
    if (!ToAnsi(found.cFileName, &entry.name)) {
      entry.named = false;
      char shown[MAX_PATH * 2] = {};
      WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, shown, sizeof shown - 1, nullptr,
                          nullptr);
      entry.name = shown;
    }
    entries->push_back(std::move(entry));
  } while (FindNextFileW(raw, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return false;
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return CompareNames(a.name, b.name) < 0; });
  return true;
}

using internal::Unlisted;
using internal::Visit;

bool WalkAt(const std::string& dir, const std::vector<Entry>& entries,
            std::vector<std::string>* components, const Visit& visit, const Unlisted* unlisted) {
  for (const Entry& entry : entries) {
    if (!entry.named) {
      // Neither read nor listed: what it holds could not be signed or checked.
      if (unlisted == nullptr) return false;
      components->push_back(entry.name);
      (*unlisted)(*components);
      components->pop_back();
      continue;
    }
    const std::string path = Join(dir, entry.name);
    const bool is_dir = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link or junction to a directory is neither followed nor listed;
      // a link counts as the regular file it names.
      if (is_dir || QueryPath(path) != PathKind::kFile) continue;
    }
    components->push_back(entry.name);
    bool go_on = true;
    if (is_dir) {
      std::vector<Entry> sub_entries;
      if (!ListDirectory(path, &sub_entries)) {
        if (unlisted == nullptr) return false;
        (*unlisted)(*components);
      } else {
        go_on = WalkAt(path, sub_entries, components, visit, unlisted);
      }
    } else {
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
  std::vector<Entry> entries;
  if (QueryPath(dir) != PathKind::kDirectory || !ListDirectory(dir, &entries)) return false;
  std::vector<std::string> components;
  return WalkAt(dir, entries, &components, visit, unlisted);
}

}  // namespace internal

}  // namespace platform

// Files and the directory walk: the only place that touches the file system
// (through POSIX calls, or the Win32 file API on Windows). Paths use the
// platform's separator; nothing here knows about signatures.
#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The separator with which this system joins the components of a path:
// "/", or "\" on Windows (which takes "/" as well).
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Offset of the last separator in path (one that starts a character of the
// locale's encoding, never the second byte of a double-byte character), or
// std::string::npos.
size_t LastSeparator(const std::string& path) noexcept;

// dir and name joined with the separator (name alone when dir is empty, no
// second separator when dir ends in one).
std::string JoinPath(const std::string& dir, const std::string& name);

// dir and the first count components (all by default) joined one by one as
// above: the path of a file the walk below dir names by its components.
std::string JoinPath(const std::string& dir, const std::vector<std::string>& components,
                     size_t count = static_cast<size_t>(-1));

enum class PathKind {
  kMissing,    // no such path (or it cannot be looked at)
  kFile,       // a regular file, or a link to one
  kDirectory,  // a directory, or a link to one
  kOther,      // a device, pipe, socket or a link to one
};

// What the path names, following symbolic links.
PathKind QueryPath(const std::string& path) noexcept;

// Size of the pieces in which files are read. A piece is digested right
// after the kernel copied it, so it should still be in the core's cache
// then: 64 KiB, together with the page-cache bytes it was copied from, fits
// the smallest per-core cache of current processors (256 KiB); bigger pieces
// overflow it and the digest reads them back from memory.
constexpr size_t kReadPiece = 64 * 1024;

enum class ReadStatus {
  kOk,
  kMissing,     // the path does not exist
  kUnreadable,  // it exists but is no regular file, or open or read failed
  kTooLarge,    // longer than the limit of ReadWholeFile
};

// Feeds the bytes of a regular file to sink in pieces of at most kReadPiece
// bytes, in order; memory stays at one piece whatever the file's size. The
// file is opened read-only; pipes and devices are refused without blocking.
ReadStatus StreamFile(const std::string& path,
                      const std::function<void(const unsigned char*, size_t)>& sink);

// A regular file opened as StreamFile opens it (pipes and devices refused
// without blocking), read in order into memory the caller gives: for a
// reader that hands its pieces to other threads instead of to a sink.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  ReadStatus Open(const std::string& path);
  // Reads the next at most size bytes of the open file into buf: *got
  // receives their count, 0 at the end. kUnreadable when the read failed.
  ReadStatus Read(unsigned char* buf, size_t size, size_t* got);
  // As Read, at offset from the start. Several threads may read at once.
  // One open file is read either with Read or with ReadAt.
  ReadStatus ReadAt(uint64_t offset, unsigned char* buf, size_t size, size_t* got);
  // Whether ReadAt can read the open file: a file system may open a file
  // for reading in order only.
  bool ReadsAtOffsets() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A name that stands for one entry of a directory: not empty, not "." or
// "..", and without the platform's separator or a NUL byte (which would end the name the kernel
// sees early, so that "..<NUL>x" is opened as "..").
bool IsPlainName(const std::string& name) noexcept;

// Streams the regular file that components name below dir, as StreamFile
// does, without leaving dir: every component must be a plain name (see
// IsPlainName), and the directories on the way are opened beneath dir
// without following any link, so a link to a directory anywhere on the way
// gives kUnreadable. The last component may be a link to
// a regular file, as in WalkFiles. A path that does not exist gives kMissing.
ReadStatus StreamFileBeneath(const std::string& dir, const std::vector<std::string>& components,
                             const std::function<void(const unsigned char*, size_t)>& sink);

// StreamFileBeneath for many files below one directory in a row: the
// directory stays open, and so does the directory of the last file, so that
// each further file of that directory costs one open. Files are read into
// one piece of memory that the reader keeps.
class BeneathReader {
 public:
  explicit BeneathReader(const std::string& dir);
  ~BeneathReader();
  BeneathReader(const BeneathReader&) = delete;
  BeneathReader& operator=(const BeneathReader&) = delete;

  // As StreamFileBeneath(dir, components, sink).
  ReadStatus Stream(const std::vector<std::string>& components,
                    const std::function<void(const unsigned char*, size_t)>& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads a whole regular file of at most max_size bytes into out.
ReadStatus ReadWholeFile(const std::string& path, uint64_t max_size,
                         std::vector<unsigned char>* out);

// Replaces path with a regular file holding the bytes: they are written to a
// new file of a temporary name in the same directory, flushed to the disk and
// renamed over path, so a reader sees either the old file or the new one. A
// path that exists and is no regular file (a directory, pipe or device) is
// refused at once and left as it is; a link to a regular file is followed and
// its target replaced. The new file has the old one's permissions, and its
// owner and group where the process may give them. On any failure path keeps
// its previous content and the temporary file is removed; nothing else is
// ever removed. False on failure.
bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size) noexcept;

// Where path lies below dir, as the walk of dir would name it: true with
// the components from dir down to path's own name when path's directory is
// dir or a directory below it (compared as resolved paths, so "./x" and
// "d/../x" count); false when it lies elsewhere or a directory cannot be
// resolved. path itself need not exist.
bool PlaceBelow(const std::string& dir, const std::string& path,
                std::vector<std::string>* components);

// Order of the entries of one directory in a walk: ASCII letters compared as
// upper case, ties broken by the bytes. Negative, 0 or positive.
int CompareNames(const std::string& a, const std::string& b) noexcept;

// Visits the regular files below dir, depth first, the entries of every
// directory in CompareNames order. visit receives the path components from
// dir down to the file (the last one is the file's name) and returns false
// to stop the walk. A link to a regular file counts as that file; a link to a
// directory is neither followed nor visited; devices, pipes and sockets are
// passed over. Returns false when a directory of the tree cannot be
// enumerated or when visit stopped the walk.
bool WalkFiles(const std::string& dir,
               const std::function<bool(const std::vector<std::string>& components)>& visit);

// WalkFiles that goes on past a directory below dir that cannot be
// enumerated (or opened), or an entry whose name the system cannot give
// exactly in the text encoding of names (on Windows, a name the ANSI code
// page has no form for): unlisted receives its components and the walk
// continues with the next entry. False when dir itself cannot be enumerated
// or visit stopped the walk.
bool WalkFiles(const std::string& dir,
               const std::function<bool(const std::vector<std::string>& components)>& visit,
               const std::function<void(const std::vector<std::string>& components)>& unlisted);

}  // namespace platform

#endif

// What the tools ask about files before they use them: what a path or an
// open descriptor is, whether two name the same file, where a link leads,
// and whether a directory takes new files.
#ifndef PLATFORM_FILE_STATUS_H
#define PLATFORM_FILE_STATUS_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "platform/files.h"

namespace platform {

struct FileStatus {
  PathKind kind = PathKind::kMissing;
  bool link = false;    // the path itself is a symbolic link (StatLink only)
  uint64_t size = 0;    // bytes, of a regular file
  uint64_t device = 0;  // device and file number together name the file
  uint64_t file_id = 0;
  int error = 0;  // the system's error number when the query failed
};

// The file path names, following links. False, with st->error, when it
// cannot be looked at (st->kind is then kMissing).
bool StatPath(const std::string& path, FileStatus* st) noexcept;
// The same for the path itself: a link is not followed (st->link tells it).
bool StatLink(const std::string& path, FileStatus* st) noexcept;
// The file an open descriptor refers to.
bool StatDescriptor(int fd, FileStatus* st) noexcept;
// The file an open stream reads or writes.
bool StatStream(FILE* stream, FileStatus* st) noexcept;
// Whether two statuses that were read are of one file.
bool SameFile(const FileStatus& a, const FileStatus& b) noexcept;

// The absolute path with every link, "." and ".." resolved; empty when a
// component cannot be resolved.
std::string ResolvePath(const std::string& path);

// Why the directory dir cannot be listed (the system's error number), or 0
// when it can.
int ListingError(const std::string& dir) noexcept;

// Whether this process may create and rename files in the directory dir;
// false with the system's error number in *error otherwise.
bool CanCreateIn(const std::string& dir, int* error) noexcept;

}  // namespace platform

#endif

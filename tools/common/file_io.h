// Files the tools read and write: whole reads with a size limit, outputs
// checked before the card is used and written through a temporary name.
#ifndef VORPIN_TOOLS_FILE_IO_H
#define VORPIN_TOOLS_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// The most a certificate file given to a tool may hold (a certificate is a
// few KiB; the file is refused from its size before it is read).
constexpr uint64_t kMaxCertificateFile = 1u << 20;

// Reads a whole file ("-": standard input). A regular file larger than
// max_bytes is refused from its size before anything is read, with the
// limit in the message.
bool ReadFile(const std::string& path, std::string* data, std::string* error,
              uint64_t max_bytes = UINT64_MAX);
// Why path cannot take an output, told before the card is used: it exists
// and is no regular file (a link is followed to what it names), or its
// directory is missing or cannot be written into. Empty when it can; "-"
// (standard output) always can.
std::string OutputProblem(const std::string& path);
// Writes data to path through a temporary file in the same directory that
// is renamed into place: the path holds the old content or the whole new
// one, never a part. A link is followed and the file it names replaced; a
// path that is no regular file is refused and left as it is. "-" writes to
// standard output.
bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t size,
                     std::string* error);
inline bool WriteFileAtomic(const std::string& path, const std::string& data, std::string* error) {
  return WriteFileAtomic(path, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         error);
}

}  // namespace cli

#endif  // VORPIN_TOOLS_FILE_IO_H

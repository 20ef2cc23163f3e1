// The progress line while a large tree is digested.
#ifndef VORPIN_TOOLS_PROGRESS_H
#define VORPIN_TOOLS_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// Sizes of a file or a directory tree, counted the way the signing
// library walks it (links to files count, links to directories do not).
struct TreeSize {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t name_bytes = 0;  // the relative names, each with two bytes more
};
TreeSize MeasureTree(const std::string& path);

// Runs work() and, when standard error is a terminal and total_bytes is
// large, shows a progress line of the bytes this process has read
// meanwhile; the line is cleared before returning.
// total_bytes is asked only when a progress line could show (standard error
// is a terminal): measuring a tree costs a walk of its own.
int32_t WithProgress(const char* what, const std::function<uint64_t()>& total_bytes,
                     const std::function<int32_t()>& work);

}  // namespace cli

#endif  // VORPIN_TOOLS_PROGRESS_H

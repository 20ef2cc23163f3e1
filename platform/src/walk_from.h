// The directory walk each system's file layer implements; the public
// WalkFiles overloads (files_common.cpp) are written once over it.
#ifndef PLATFORM_WALK_FROM_H
#define PLATFORM_WALK_FROM_H

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace internal {

using Visit = std::function<bool(const std::vector<std::string>&)>;
using Unlisted = std::function<void(const std::vector<std::string>&)>;

// WalkFiles: without unlisted, a directory that cannot be enumerated ends
// the walk with false; with it, unlisted receives its components and the
// walk goes on.
bool WalkFrom(const std::string& dir, const Visit& visit, const Unlisted* unlisted);

}  // namespace internal
}  // namespace platform

#endif

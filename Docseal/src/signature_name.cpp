/*
 * Builds a signature's path from its target and reads the target back from a signature's path.
 * TargetNamedBy tests the directory form first, so a file whose own name is "dir.sig" is taken as
 * a directory's signature.
 */
#include "signature_name.h"

#include "platform/files.h"

namespace docseal {

std::string SignatureBeside(const std::string& target) { return target + kSigSuffix; }

std::string SignatureNameFor(const std::string& target, bool is_directory) {
  return is_directory ? platform::JoinPath(target, kDirSigName) : SignatureBeside(target);
}

bool IsDirectorySignature(const std::string& sig) {
  const size_t slash = platform::LastSeparator(sig);
  return sig.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, kDirSigName) ==
         0;
}

std::string TargetNamedBy(const std::string& sig) {
  if (IsDirectorySignature(sig)) {
    const size_t slash = platform::LastSeparator(sig);
    if (slash == std::string::npos) return ".";
    // A signature at the root, "/dir.sig", gives "/" rather than an empty path.
    return slash == 0 ? sig.substr(0, 1) : sig.substr(0, slash);
  }
  const size_t suffix = sizeof kSigSuffix - 1;
  if (sig.size() > suffix && sig.compare(sig.size() - suffix, suffix, kSigSuffix) == 0) {
    return sig.substr(0, sig.size() - suffix);
  }
  return "";
}

}  // namespace docseal

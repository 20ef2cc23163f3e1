// Where a signature file lies: "X.sig" beside a signed file X (and beside
// each name of a signing of several), "dir.sig" inside a directory signed
// alone.
#ifndef DOCSEAL_SIGNATURE_NAME_H
#define DOCSEAL_SIGNATURE_NAME_H

#include <string>

namespace docseal {

// The ending of a signature beside its target.
constexpr char kSigSuffix[] = ".sig";
// A directory's own signature file, inside it.
constexpr char kDirSigName[] = "dir.sig";

// The signature's path for target: inside it for a directory, beside it
// otherwise.
std::string SignatureNameFor(const std::string& target, bool is_directory);
// The signature's path beside target, whatever target is.
std::string SignatureBeside(const std::string& target);

// Whether sig is a directory's own signature (its last component is
// "dir.sig").
bool IsDirectorySignature(const std::string& sig);
// What sig would sign: the directory holding a "dir.sig" ("." for a bare
// name), else X of an "X.sig". Empty for any other name.
std::string TargetNamedBy(const std::string& sig);

}  // namespace docseal

#endif

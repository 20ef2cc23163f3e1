// The target of a signature: the file or directory, its walk into a file
// list and its digest.
#ifndef DOCSEAL_SIGNED_TREE_H
#define DOCSEAL_SIGNED_TREE_H

#include <string>
#include <vector>

#include "Docseal.h"
#include "signature_name.h"

namespace docseal {

// What a check of a directory found that its list and digest cannot show:
// names the walk met that a list cannot hold, and listed files or
// subdirectories that cannot be read.
struct TreeTrouble {
  std::vector<std::string> added;
  std::vector<std::string> unreadable;
};

// The directory that holds a file: "." for a bare name, "/" at the root.
std::string DirectoryOf(const std::string& path);

// The entries of a signed list that name no file below its directory. The
// walk never writes them, and none of them is ever opened.
std::vector<std::string> EntriesOutside(const std::string& list);

// The list without the entries named in dropped (each remaining entry ended
// by ";").
std::string WithoutEntries(const std::string& list, const std::vector<std::string>& dropped);

// setFilename: the target (the signature's own when name is empty), its
// kind, list and digest, and the rows kept for it. Without trouble
// (signing): false when a directory cannot be listed, a file cannot be read
// or a name cannot be written into the list in this locale. With trouble
// (a check), such names and directories are noted there and the walk goes
// on.
bool SetTarget(Pkcs7Signature* s, const std::string& name, TreeTrouble* trouble);

}  // namespace docseal

#endif

// SHA-1 digests of a file and of the files of a list, streamed in fixed
// pieces.
#ifndef DOCSEAL_FILE_DIGEST_H
#define DOCSEAL_FILE_DIGEST_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "file_table.h"

namespace docseal {

// What digesting learns of each file besides the SHA-1 stream: its row of
// the file table (length and SHA-256), one per file or list entry in order.
// A listed file that is not there, or could not be read whole, has no row.
struct FileRows {
  // kTableHeadRoom bytes, then kRowSize bytes per entry: the table's DER can
  // be written in place (Table), so that it is not held twice.
  std::vector<unsigned char> rows = std::vector<unsigned char>(kTableHeadRoom);
  std::vector<bool> present;  // whether the entry's row was made
  // Set before digesting: the rows are not kept, only the SHA-256 of all
  // of them in order (all_rows), which a check that needs no names
  // compares with a table's rows.
  bool digest_only = false;
  unsigned char all_rows[kRowDigestSize] = {};
  size_t count() const { return present.size(); }
  const unsigned char* row(size_t i) const { return rows.data() + kTableHeadRoom + i * kRowSize; }
  // The table of these rows in DER, written in place; size receives its
  // length.
  const unsigned char* Table(size_t* size) {
    unsigned char* start = PutTableHead(rows.data() + kTableHeadRoom, count());
    *size = static_cast<size_t>(rows.data() + rows.size() - start);
    return start;
  }
};

// The SHA-1 over files one after another, and every file's row, from one
// read of each file's bytes.
class TreeDigest {
 public:
  // rows may be null: then only the SHA-1 is made.
  explicit TreeDigest(FileRows* rows);
  ~TreeDigest();
  TreeDigest(const TreeDigest&) = delete;
  TreeDigest& operator=(const TreeDigest&) = delete;

  // A file's bytes, in pieces, between Begin and End.
  void Begin();
  void Update(const unsigned char* data, size_t size);
  // Closes the file's row (present false: it has none, and what was fed of
  // it stays in the SHA-1).
  void End(bool present);
  // The SHA-1 of everything fed. False on a failure of the digests.
  bool Finish(unsigned char out[20]);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The names of a list entry from the directory down ("\" separates them).
// False for an entry that names no file below the directory: one that is
// empty, starts or ends with "\", or holds a name that is not a plain name
// of one directory entry (platform::IsPlainName). The walk never lists such
// an entry.
bool ListedNames(const std::string& entry, std::vector<std::string>* names);

// SHA-1 of the file's bytes, and its row when rows is given. False when it
// cannot be read.
bool DigestFile(const std::string& path, unsigned char out[20], FileRows* rows = nullptr);

// SHA-1 over the contents of the files of a ";" list, in list order, below
// base. Every file is opened beneath base (see platform::StreamFileBeneath),
// so no entry reaches a file outside it. Listed files that do not exist and
// empty entries add nothing. False when a listed path exists but cannot be
// read as a file, or an entry is not one ListedNames accepts, unless
// unreadable is given: then such entries are passed over (a file adds what
// could be read of it), their names are appended to *unreadable, and the
// digest no longer matches the one signed. rows, when given, receives a row
// for every entry of the list (see FileRows).
bool DigestList(const std::string& base, const std::string& list, unsigned char out[20],
                std::vector<std::string>* unreadable = nullptr, FileRows* rows = nullptr);

// The entries of a signed list whose files below base are there but differ
// from their rows of the signed table (length or SHA-256), in list order:
// the files changed since signing. Files that are gone or cannot be read
// are not named. The table must have a row per entry (RowCountFits).
std::vector<std::string> ChangedEntries(const std::string& base, const std::string& list,
                                        const FileTableView& table);

// A check explained from what was signed: the files below base as a walk
// meets them, each by its names joined by "\" byte for byte (never split
// again in the current locale, whose characters may differ from the
// signing one's), against the entries of a signed list and, when table is
// given, their rows. skip is the signature file, left out where it lies in
// the tree. Names are given as their components; missing holds the signed
// entries the walk did not meet.
struct TreeChanges {
  std::vector<std::vector<std::string>> added, modified, unreadable, missing;
};
TreeChanges CompareWithWalk(const std::string& base, const std::string& skip,
                            const std::string& signed_list, const FileTableView* table);

}  // namespace docseal

#endif

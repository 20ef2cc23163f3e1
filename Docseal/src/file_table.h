// The file table of a signature: every signed file's length and SHA-256, in
// list order, carried in a signed attribute of the signer. The digest of the
// signed content covers the files only as one SHA-1 stream, in which bytes
// may move from one file to the next unseen; the table fixes where each
// file ends and protects each file with SHA-256.
//
// Encoding (DER), the attribute's one value:
//   FileTable ::= SEQUENCE {
//     version  INTEGER (1),          -- rows of SHA-256
//     count    INTEGER (0..2^32-1),  -- rows: one per list entry, one for a file
//     rows     OCTET STRING          -- count rows of 40 bytes each: the file's
//   }                                --   length (8 bytes, big-endian), its SHA-256
// A signature of a file has one row; one of a directory a row per entry of
// its list; an empty directory none. A time-stamp signature has no table.
#ifndef DOCSEAL_FILE_TABLE_H
#define DOCSEAL_FILE_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace docseal {

// The attribute's type: an object identifier of this system's own arc
// (2.25: a UUID-based arc, ITU-T X.667).
constexpr char kFileTableOid[] = "2.25.337826552126596310701576921840299929085.1";

constexpr size_t kRowSize = 40;
constexpr size_t kRowDigestSize = 32;

// One row: length, then SHA-256.
void PutRow(uint64_t length, const unsigned char sha256[kRowDigestSize], unsigned char* row);

// The DER table of count rows (rows holds count * kRowSize bytes).
std::vector<unsigned char> EncodeFileTable(const unsigned char* rows, size_t count);

// Room before the rows for the longest head EncodeFileTable writes, so that
// a table can be written in front of rows already in memory.
constexpr size_t kTableHeadRoom = 32;

// Writes the DER head of a table of count rows so that it ends at rows
// (the kTableHeadRoom bytes before it are free); returns where it starts.
unsigned char* PutTableHead(unsigned char* rows, size_t count);

// A table read from a signature: its rows, a view into the bytes parsed.
struct FileTableView {
  const unsigned char* rows = nullptr;
  size_t count = 0;
};

// Reads a table. False, with why in plain words, for anything but the DER
// the encoder makes: another tag, version or encoding of a length or
// integer, a count above 2^32-1, rows that do not add up to count rows, or
// bytes after the table. Nothing is allocated but the text of why, and
// nothing is read beyond size.
bool ParseFileTable(const unsigned char* der, size_t size, FileTableView* table, std::string* why);

// Whether a content digest's 20 bytes are the SHA-1 of no bytes: the
// digest of an empty directory (and of an empty file).
bool IsDigestOfNothing(const unsigned char* digest);

// The rows a table of a signed content must hold: one per entry of a list;
// for an empty list, one (a file) or none (an empty directory, whose
// content digest, given by content_digest's 20 bytes, is that of nothing;
// a file with content has its one row).
bool RowCountFits(size_t count, size_t list_entries, const unsigned char* content_digest);

}  // namespace docseal

#endif

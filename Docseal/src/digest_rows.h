// The rows of each object's last digest, kept beside the exported object.
#ifndef DOCSEAL_DIGEST_ROWS_H
#define DOCSEAL_DIGEST_ROWS_H

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>

#include "Docseal.h"
#include "content_record.h"
#include "file_digest.h"

namespace docseal {

// What the last digest of an object learnt of each file: its rows, the list
// they follow, and the digest they belong to. The exported object has no
// field for them, so they are kept here from the digest to the signing or
// check, and dropped with the object or its next digest.
struct FreshRows {
  unsigned char digest[kDigestSize];
  // The list whose entries the rows follow: a list taken from the signature
  // is kept whole (its entries name the rows); of a walk's list, which the
  // object holds as its fileList, only the size and SHA-256 (FollowsList).
  std::string list;
  size_t list_size = 0;
  unsigned char list_digest[kRowDigestSize] = {};
  FileRows rows;
  bool from_signature = false;  // the list was taken from the signature
  // The table of the rows in DER (in place, inside rows), once they are
  // complete.
  const unsigned char* table = nullptr;
  size_t table_size = 0;
  // The table went into the object's signature (LendTable): the rows are
  // compared by their digest (rows.all_rows) until TakeTableBack.
  bool table_in_signature = false;
};

// Notes list as the one the rows follow: whole when they are
// from_signature, else by its size and digest. False when that failed.
bool NoteList(FreshRows* rows, const std::string& list);
// Whether the rows follow list.
bool FollowsList(const FreshRows& rows, const std::string& list);

// Keeps rows as the object's (none when null), in place of any before.
void KeepRows(const Pkcs7Signature* s, std::shared_ptr<FreshRows> rows);
// Drops the object's rows.
void DropRows(const Pkcs7Signature* s) noexcept;

// The rows of the object's digest; null when it has none (its digest was
// set some other way, or made before the rows were kept).
std::shared_ptr<const FreshRows> RowsFor(const Pkcs7Signature* s);
// The same rows, to be changed by the signing.
std::shared_ptr<FreshRows> EditRowsFor(const Pkcs7Signature* s);

// The table is being signed, its bytes moved into the signature being
// made by move (given the table's bytes, which it may leave undefined):
// the rows keep only their digest, by which checks compare them, and their
// bytes are released, so that the table is not held twice while the
// signature is made. False when the digest failed (nothing is moved or
// released).
bool LendTable(FreshRows* rows, const std::function<void(unsigned char*)>& move);

// Gives the rows their table again from the DER of a table (one lent to a
// signature). False, and the rows stay without it, unless it holds exactly
// the rows lent.
bool TakeTableFrom(FreshRows* rows, const unsigned char* der, size_t size);

// Before the object's signature is replaced or released: a table lent to
// it goes back to the rows (for the next signing). When the signature no
// longer holds it, the rows stay lent without it (see RereadTable).
void TakeTableBack(Pkcs7Signature* s);

// Rows whose table went with a signature that the host released or
// replaced get it again from the files the object digested: true when the
// files give the object's digest and exactly the rows lent, false (the
// rows unchanged) when they changed since or cannot be read.
bool RereadTable(const Pkcs7Signature* s, FreshRows* rows);

// Frees the object's digest and drops the rows kept for it.
void ReleaseDigest(Pkcs7Signature* s);

}  // namespace docseal

#endif

// The rows of each object's last digest, kept beside the exported object.
#ifndef DOCSEAL_DIGEST_ROWS_H
#define DOCSEAL_DIGEST_ROWS_H

#include <stddef.h>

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
  std::string list;  // the list whose entries the rows follow
  FileRows rows;
  bool from_signature = false;  // the list was taken from the signature
  // The table of the rows in DER (in place, inside rows), once they are
  // complete.
  const unsigned char* table = nullptr;
  size_t table_size = 0;
};

// Keeps rows as the object's (none when null), in place of any before.
void KeepRows(const Pkcs7Signature* s, std::shared_ptr<const FreshRows> rows);

// The rows of the object's digest; null when it has none (its digest was
// set some other way, or made before the rows were kept).
std::shared_ptr<const FreshRows> RowsFor(const Pkcs7Signature* s);

// Frees the object's digest and drops the rows kept for it.
void ReleaseDigest(Pkcs7Signature* s);

}  // namespace docseal

#endif

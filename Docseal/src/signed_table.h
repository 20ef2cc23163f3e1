// The file table a parsed signature carries (see file_table.h), read
// through the PKCS#7 library.
#ifndef DOCSEAL_SIGNED_TABLE_H
#define DOCSEAL_SIGNED_TABLE_H

#include <stdint.h>

#include <stddef.h>

#include <memory>
#include <string>

#include "file_table.h"
#include "sigenv_dll.h"

namespace docseal {

enum class TableRead { kNone, kRead, kMalformed };

// The bytes of a table as read.
struct TableBytes {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

// The table of a parsed signature as it lies in p7 (table points into it,
// valid until p7 is released; der, when given, receives the whole DER).
// Every signer that carries a table must carry the same bytes, once, in the
// one form the writer makes; why, when given, says what is wrong with a
// malformed one. Throws std::bad_alloc when out of memory.
TableRead ViewFileTable(pkcs7_st* p7, int signers, FileTableView* table, std::string* why = nullptr,
                        raw_data_st* der = nullptr);

// ViewFileTable with the bytes copied into der, for a caller that releases
// p7 first (room is not used).
TableRead ReadFileTable(pkcs7_st* p7, int signers, int32_t room, TableBytes* der,
                        FileTableView* table, std::string* why = nullptr);

}  // namespace docseal

#endif

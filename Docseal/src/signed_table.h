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

// Every signer that carries a table must carry the same bytes, once, in the
// one form the writer makes; room is the signature file's size, which holds
// any attribute of it. der receives the bytes, table a view into them; why,
// when given, says what is wrong with a malformed one. Throws
// std::bad_alloc when out of memory.
TableRead ReadFileTable(pkcs7_st* p7, int signers, int32_t room, TableBytes* der,
                        FileTableView* table, std::string* why = nullptr);

}  // namespace docseal

#endif

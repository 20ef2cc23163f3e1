// The reader of a signature's file table on any bytes: it accepts only the
// DER the writer makes, with rows that add up to its count, and never reads
// past the end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it shows.
  std::vector<unsigned char> bytes(data, data + size);
  docseal::FileTableView table;
  std::string why;
  if (!docseal::ParseFileTable(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &table,
                               &why)) {
    if (why.empty()) abort();
    return 0;
  }
  if (table.count > size / docseal::kRowSize) abort();
  const std::vector<unsigned char> again = docseal::EncodeFileTable(table.rows, table.count);
  if (again != bytes) abort();
  return 0;
}

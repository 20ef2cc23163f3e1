#include "signed_table.h"

#include <string.h>

#include <new>
#include <vector>

namespace docseal {

namespace {

TableRead Malformed(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return TableRead::kMalformed;
}

}  // namespace

TableRead ReadFileTable(pkcs7_st* p7, int signers, int32_t room, TableBytes* der,
                        FileTableView* table, std::string* why) {
  std::vector<char> oid(kFileTableOid, kFileTableOid + sizeof kFileTableOid);
  bool found = false;
  for (int i = 0; i < signers; ++i) {
    // Written straight by the PKCS#7 library: the value is not held twice.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[room > 0 ? room : 1]);
    raw_data_st value{room, bytes.get()};
    const int rc = P7getSignedAttribute(p7, i, oid.data(), &value);
    if (rc == SIGENV_ERR_NO_ATTRIBUTE) continue;
    if (rc == SIGENV_ERR_MEMORY) throw std::bad_alloc();
    if (rc != SIGENV_OK) {
      return Malformed(why, "a signer carries it twice, or with other than one value");
    }
    const size_t size = static_cast<size_t>(value.length);
    if (!found) {
      der->data = std::move(bytes);
      der->size = size;
      found = true;
    } else if (der->size != size || memcmp(der->data.get(), value.data, size) != 0) {
      return Malformed(why, "its signers carry different tables");
    }
  }
  if (!found) return TableRead::kNone;
  return ParseFileTable(der->data.get(), der->size, table, why) ? TableRead::kRead
                                                                : TableRead::kMalformed;
}

}  // namespace docseal

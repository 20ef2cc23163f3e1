#include "signed_table.h"

#include <string.h>

#include <new>

namespace docseal {

namespace {

// A record of the PKCS#7 library, released on every way out.
struct Record {
  Record() = default;
  ~Record() { RAW_DATA_delete(&r); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  raw_data_st r{0, nullptr};
};

TableRead Malformed(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return TableRead::kMalformed;
}

}  // namespace

TableRead ReadFileTable(pkcs7_st* p7, int signers, int32_t room, std::vector<unsigned char>* der,
                        FileTableView* table, std::string* why) {
  std::vector<char> oid(kFileTableOid, kFileTableOid + sizeof kFileTableOid);
  bool found = false;
  for (int i = 0; i < signers; ++i) {
    Record value;
    if (RAW_DATA_new(&value.r, room) != 0) throw std::bad_alloc();
    const int rc = P7getSignedAttribute(p7, i, oid.data(), &value.r);
    if (rc == SIGENV_ERR_NO_ATTRIBUTE) continue;
    if (rc == SIGENV_ERR_MEMORY) throw std::bad_alloc();
    if (rc != SIGENV_OK) {
      return Malformed(why, "a signer carries it twice, or with other than one value");
    }
    const size_t size = static_cast<size_t>(value.r.length);
    if (!found) {
      der->assign(value.r.data, value.r.data + size);
      found = true;
    } else if (der->size() != size || memcmp(der->data(), value.r.data, size) != 0) {
      return Malformed(why, "its signers carry different tables");
    }
  }
  if (!found) return TableRead::kNone;
  return ParseFileTable(der->data(), der->size(), table, why) ? TableRead::kRead
                                                              : TableRead::kMalformed;
}

}  // namespace docseal

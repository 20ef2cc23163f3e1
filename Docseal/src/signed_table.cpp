/*
 * Looks for the file table among each signer's signed attributes, requires every signer that
 * carries one to carry identical bytes, and parses it. ReadFileTable runs the same check, then
 * copies the DER so the parsed view outlives the signature.
 */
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

TableRead ViewFileTable(pkcs7_st* p7, int signers, FileTableView* table, std::string* why,
                        raw_data_st* der) {
  std::vector<char> oid(kFileTableOid, kFileTableOid + sizeof kFileTableOid);
  raw_data_st first{0, nullptr};
  for (int i = 0; i < signers; ++i) {
    // The value where it lies in the signature: a large table is not copied.
    raw_data_st value{0, nullptr};
    const int rc = P7viewSignedAttribute(p7, i, oid.data(), &value);
    // A signer without the attribute is skipped, so the table is still read when only some signers
    // carry it.
    if (rc == SIGENV_ERR_NO_ATTRIBUTE) continue;
    if (rc == SIGENV_ERR_MEMORY) throw std::bad_alloc();
    if (rc == SIGENV_ERR_NOT_SEQUENCE) return Malformed(why, "it is not one DER sequence");
    if (rc != SIGENV_OK) {
      return Malformed(why, "a signer carries it twice, or with other than one value");
    }
    if (first.data == nullptr) {
      first = value;
    } else if (first.length != value.length ||
               memcmp(first.data, value.data, static_cast<size_t>(value.length)) != 0) {
      return Malformed(why, "its signers carry different tables");
    }
  }
  // No signer carried one: table and der are left untouched.
  if (first.data == nullptr) return TableRead::kNone;
  if (der != nullptr) *der = first;
  return ParseFileTable(first.data, static_cast<size_t>(first.length), table, why)
             ? TableRead::kRead
             : TableRead::kMalformed;
}

TableRead ReadFileTable(pkcs7_st* p7, int signers, int32_t, TableBytes* der, FileTableView* table,
                        std::string* why) {
  raw_data_st view{0, nullptr};
  const TableRead read = ViewFileTable(p7, signers, table, why, &view);
  if (read != TableRead::kRead) return read;
  const size_t size = static_cast<size_t>(view.length);
  der->data.reset(new unsigned char[size]);
  memcpy(der->data.get(), view.data, size);
  der->size = size;
  // table->rows pointed into the signature. Moving it by the same offset into the copy keeps it on
  // the same row after p7 is released.
  table->rows = der->data.get() + (table->rows - view.data);
  return read;
}

}  // namespace docseal

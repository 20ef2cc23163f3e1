/*
 * Builds and reads the DER file table. PutRow fills one 40-byte row. TableHead builds everything
 * before the rows, and both encoders use it. ParseFileTable walks the headers with ReadHeader,
 * checking each against size, then rebuilds the head from the parsed count and compares it byte
 * for byte. RowCountFits checks a row count against the signed list.
 */
#include "file_table.h"

#include <string.h>

#include "asn1/asn1.h"

namespace docseal {

namespace {

using asn1::kInteger;
using asn1::kOctetString;
using asn1::kSequence;
constexpr uint64_t kMaxCount = 0xffffffffu;

// A non-negative INTEGER, minimal.
void PutInteger(uint64_t value, std::vector<unsigned char>* out) {
  // Eight bytes hold any uint64_t; the ninth takes a leading zero. Zero still yields one byte, 00.
  unsigned char bytes[9];
  size_t n = 0;
  do {
    bytes[n++] = static_cast<unsigned char>(value);
    value >>= 8;
  } while (value != 0);
  // A top bit set would read as negative, so 128 is written as 00 80.
  if (bytes[n - 1] & 0x80) bytes[n++] = 0;
  asn1::AppendHeader(out, kInteger, n);
  while (n > 0) out->push_back(bytes[--n]);
}

// Everything of the table before its rows' bytes.
std::vector<unsigned char> TableHead(uint64_t count, size_t rows_size) {
  std::vector<unsigned char> body;
  PutInteger(1, &body);
  PutInteger(count, &body);
  asn1::AppendHeader(&body, kOctetString, rows_size);
  std::vector<unsigned char> head;
  // The sequence's length counts the rows, though only their header is in head.
  asn1::AppendHeader(&head, kSequence, body.size() + rows_size);
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

// Reads one tag and definite length at *at; false when they do not fit
// into end.
bool ReadHeader(const unsigned char* der, size_t end, size_t* at, unsigned char tag,
                size_t* length) {
  if (*at + 2 > end || der[*at] != tag) return false;
  size_t n = der[*at + 1];
  *at += 2;
  if (n < 0x80) {
    *length = n;
  } else {
    n &= 0x7f;
    // A length byte of 0x80 means the indefinite form and gives n == 0, so it fails; more than
    // four length bytes fail too.
    if (n == 0 || n > 4 || *at + n > end) return false;
    size_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | der[*at + i];
    *at += n;
    *length = v;
  }
  // The length must fit in the bytes left before end.
  return *length <= end - *at;
}

// Sets why only when the caller passed one.
bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

void PutRow(uint64_t length, const unsigned char sha256[kRowDigestSize], unsigned char* row) {
  // Big-endian: length 0x0102 gives row[6] = 01, row[7] = 02 and zeros before them.
  for (int i = 7; i >= 0; --i) {
    row[i] = static_cast<unsigned char>(length);
    length >>= 8;
  }
  memcpy(row + 8, sha256, kRowDigestSize);
}

unsigned char* PutTableHead(unsigned char* rows, size_t count) {
  const std::vector<unsigned char> head = TableHead(count, count * kRowSize);
  // The head lies directly before rows, so head plus rows form one table.
  unsigned char* start = rows - head.size();
  memcpy(start, head.data(), head.size());
  return start;
}

std::vector<unsigned char> EncodeFileTable(const unsigned char* rows, size_t count) {
  std::vector<unsigned char> der = TableHead(count, count * kRowSize);
  if (count > 0) der.insert(der.end(), rows, rows + count * kRowSize);
  return der;
}

bool ParseFileTable(const unsigned char* der, size_t size, FileTableView* table, std::string* why) {
  size_t at = 0, length = 0;
  if (der == nullptr || !ReadHeader(der, size, &at, kSequence, &length) || at + length != size) {
    return Fail(why, "it is not one DER sequence");
  }
  // The version is exactly one content byte, 01.
  if (!ReadHeader(der, size, &at, kInteger, &length) || length != 1 || der[at] != 1) {
    return Fail(why, "its version is not 1");
  }
  at += 1;
  // Five bytes allow 2^32-1 with its leading zero; a set top bit would be negative.
  if (!ReadHeader(der, size, &at, kInteger, &length) || length == 0 || length > 5 ||
      (der[at] & 0x80) != 0) {
    return Fail(why, "its count is not a number of rows");
  }
  uint64_t count = 0;
  for (size_t i = 0; i < length; ++i) count = (count << 8) | der[at + i];
  at += length;
  if (count > kMaxCount) return Fail(why, "its count is too large");
  size_t rows_size = 0;
  if (!ReadHeader(der, size, &at, kOctetString, &rows_size) || at + rows_size != size) {
    return Fail(why, "its rows are cut short or followed by other bytes");
  }
  // Dividing first keeps count * kRowSize from overflowing. 80 bytes of rows pass for count 2 and
  // fail for 1 or 3.
  if (count > rows_size / kRowSize || rows_size != count * kRowSize) {
    return Fail(why, "its rows do not add up to its count");
  }
  // Only the encoding the writer makes: minimal lengths and integers.
  const std::vector<unsigned char> head = TableHead(count, rows_size);
  // Any other length form or non-minimal integer gives different bytes from the writer's, so the
  // table is refused.
  if (head.size() != at || memcmp(head.data(), der, at) != 0) {
    return Fail(why, "it is not in DER");
  }
  // rows points into der, so der must outlive the view.
  table->rows = der + at;
  table->count = static_cast<size_t>(count);
  return true;
}

bool IsDigestOfNothing(const unsigned char* digest) {
  // SHA-1 of no bytes
  static const unsigned char kOfNothing[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                               0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                               0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
  return memcmp(digest, kOfNothing, sizeof kOfNothing) == 0;
}

bool RowCountFits(size_t count, size_t list_entries, const unsigned char* content_digest) {
  // With a list, there is one row per entry. Without one, there is one row for a file, or none
  // only if the content digest is that of nothing.
  if (list_entries != 0) return count == list_entries;
  return count == 1 || (count == 0 && IsDigestOfNothing(content_digest));
}

}  // namespace docseal

// The one reader of an element's header, for both rule sets.
#include "asn1/asn1.h"

namespace asn1 {

bool ReadHeader(const uint8_t* p, size_t avail, Rules rules, HeaderInfo* h) {
  if (avail < 2) return false;
  const uint8_t tag = p[0];
  // Multi-byte tags are not used by the structures read here; tag 0 is the
  // end-of-contents marker, never an element.
  if ((tag & 0x1F) == 0x1F || tag == 0) return false;
  const uint8_t first = p[1];
  h->tag = tag;
  if (first == 0x80) {
    // Indefinite: BER only, and constructed only.
    if (rules != Rules::kBer || (tag & kConstructed) == 0) return false;
    h->size = 2;
    h->length = 0;
    h->indefinite = true;
    return true;
  }
  // The length is gathered in 64 bits whatever the width of size_t, and
  // compared with what is left before it becomes a size.
  uint64_t len = first;
  size_t count = 0;
  if (first & 0x80) {
    count = first & 0x7F;
    if (count > kMaxLengthOctets || avail - 2 < count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
    // DER: the fewest length octets, and the short form where it fits.
    if (rules == Rules::kDer && (p[2] == 0 || len <= 0x7F)) return false;
  }
  const size_t size = 2 + count;
  if (len > static_cast<uint64_t>(avail - size)) return false;
  h->size = size;
  h->length = static_cast<size_t>(len);
  h->indefinite = false;
  return true;
}

}  // namespace asn1

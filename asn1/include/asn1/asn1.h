// ASN.1 encodings, read and written: a writer for the small parts of a
// structure, and one reader with a strictness switch. Under DER a length is
// definite and minimal; under BER a constructed element may also have an
// indefinite length, closed by end-of-contents octets. Either way a tag is
// one byte, a length has at most four length octets, and no element reaches
// past the bytes it is read from.
//
// The reader is a cursor over a span (Cbs): each step takes the next
// element and hands back its tag, its content and its whole encoding. The
// element's header is read by ReadHeader and its extent by ParseElement in
// both this cursor and the one over bytes in pieces (asn1/pieces.h).
#ifndef ASN1_ASN1_H
#define ASN1_ASN1_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace asn1 {

using Bytes = std::vector<uint8_t>;

enum Tag : uint8_t {
  kInteger = 0x02,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
  kContext0 = 0xA0,      // [0] constructed
  kContext1 = 0xA1,      // [1] constructed
  kContext0Prim = 0x80,  // [0] primitive
};

constexpr uint8_t kConstructed = 0x20;

enum class Rules { kDer, kBer };

// ---- Writing (always DER) ---------------------------------------------------

// Bytes of a header (tag and length) for content of len bytes.
inline size_t HeaderSize(size_t len) {
  if (len <= 0x7F) return 2;
  size_t n = 2;
  for (size_t rest = len; rest > 0; rest >>= 8) ++n;
  return n;
}

inline size_t TlvSize(size_t len) { return HeaderSize(len) + len; }

// Writes the header at p; returns the position after it.
inline uint8_t* PutHeader(uint8_t* p, uint8_t tag, size_t len) {
  *p++ = tag;
  if (len <= 0x7F) {
    *p++ = static_cast<uint8_t>(len);
    return p;
  }
  const size_t count = HeaderSize(len) - 2;
  *p++ = static_cast<uint8_t>(0x80 | count);
  for (size_t i = count; i > 0; --i) *p++ = static_cast<uint8_t>(len >> (8 * (i - 1)));
  return p;
}

// Appends the header to out.
inline void AppendHeader(Bytes* out, uint8_t tag, size_t len) {
  const size_t at = out->size();
  out->resize(at + HeaderSize(len));
  PutHeader(out->data() + at, tag, len);
}

inline Bytes Header(uint8_t tag, size_t len) {
  Bytes out(HeaderSize(len));
  PutHeader(out.data(), tag, len);
  return out;
}

inline Bytes Cat(std::initializer_list<const Bytes*> parts) {
  size_t total = 0;
  for (const Bytes* part : parts) total += part->size();
  Bytes out;
  out.reserve(total);
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out = Header(tag, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Tlv(uint8_t tag, const uint8_t* content, size_t len) {
  Bytes out = Header(tag, len);
  out.insert(out.end(), content, content + len);
  return out;
}

// ---- Reading ------------------------------------------------------------------

// A stretch of bytes in memory.
struct Span {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool operator==(const Span& o) const {
    return n == o.n && (n == 0 || std::memcmp(p, o.p, n) == 0);
  }
  bool operator!=(const Span& o) const { return !(*this == o); }
  bool Equals(const uint8_t* q, size_t len) const { return *this == Span{q, len}; }
};

// Nesting of indefinite lengths deeper than this is refused, so that a
// hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 48;

// A tag byte, a first length byte and at most four more.
constexpr size_t kMaxLengthOctets = 4;
constexpr size_t kMaxHeaderSize = 2 + kMaxLengthOctets;

// The work of reading is bounded by the size of what is read. Finding the
// end of an indefinite length walks everything inside it, and each reader
// of an enclosing element walks it again, so tiny elements nested deep
// (empty segments inside dozens of indefinite levels) would make the work
// many times the size: a few megabytes would take seconds, a large input
// hours. The reads of elements from one sequence of bytes may number no
// more than kFreeElements plus one for every kBytesPerElement bytes; a
// streamed structure of a real writer (segments of kilobytes, a dozen
// levels) needs a small fraction of that.
constexpr size_t kFreeElements = 1 << 16;
constexpr size_t kBytesPerElement = 16;

struct HeaderInfo {
  uint8_t tag = 0;
  size_t size = 0;    // bytes of the tag and the length octets
  size_t length = 0;  // content bytes; 0 when indefinite
  bool indefinite = false;
};

// Reads the header of an element from p, where avail bytes remain of what
// is being read (only the first kMaxHeaderSize of them are looked at).
// False when it is malformed under rules, or when its content runs past
// avail.
bool ReadHeader(const uint8_t* p, size_t avail, Rules rules, HeaderInfo* h);

// An element by offsets into the bytes it was read from.
struct Extent {
  uint8_t tag = 0;
  size_t start = 0;    // the tag
  size_t content = 0;  // the first content byte
  size_t length = 0;   // content bytes (the end-of-contents octets not counted)
  size_t end = 0;      // after the element
  bool definite = true;
};

// Reads the element at pos of src, which ends at limit. Source offers
// Copy(off, n, out) (false when out of range) and CountElement() (false
// once the work budget of its bytes is spent).
template <class Source>
bool ParseElement(const Source& src, size_t pos, size_t limit, Rules rules, int depth, Extent* e) {
  if (depth > kMaxDepth || pos > limit || !src.CountElement()) return false;
  uint8_t head[kMaxHeaderSize];
  const size_t avail = limit - pos;
  const size_t look = avail < kMaxHeaderSize ? avail : kMaxHeaderSize;
  HeaderInfo h;
  if (!src.Copy(pos, look, head) || !ReadHeader(head, avail, rules, &h)) return false;
  e->tag = h.tag;
  e->start = pos;
  e->content = pos + h.size;
  e->definite = !h.indefinite;
  if (!h.indefinite) {
    e->length = h.length;
    e->end = e->content + h.length;
    return true;
  }
  // The content runs to the end-of-contents octets that close it.
  size_t at = e->content;
  for (;;) {
    uint8_t eoc[2];
    if (limit - at < 2 || !src.Copy(at, 2, eoc)) return false;
    if (eoc[0] == 0 && eoc[1] == 0) break;
    Extent child;
    if (!ParseElement(src, at, limit, rules, depth + 1, &child)) return false;
    at = child.end;
  }
  e->length = at - e->content;
  e->end = at + 2;
  return true;
}

// One element of a span: its tag, its content, and the whole encoding
// (header, content and, when indefinite, the end-of-contents octets).
struct Element {
  uint8_t tag = 0;
  Span content;
  Span whole;
  bool definite = true;
  bool constructed() const { return (tag & kConstructed) != 0; }
};

// A cursor over a span of encoded elements.
class Cbs {
 public:
  explicit Cbs(Span s, Rules rules = Rules::kDer) : rest_(s), rules_(rules) {}

  bool AtEnd() const { return rest_.n == 0; }
  Span Rest() const { return rest_; }
  // The tag of the next element, or 0 at the end.
  uint8_t PeekTag() const { return rest_.n > 0 ? rest_.p[0] : 0; }

  // Reads the next element; false when it is malformed or runs past the
  // span (the cursor then stays where it was).
  bool Next(Element* e) {
    Extent x;
    if (!ParseElement(*this, 0, rest_.n, rules_, 0, &x)) return false;
    e->tag = x.tag;
    e->content = {rest_.p + x.content, x.length};
    e->whole = {rest_.p, x.end};
    e->definite = x.definite;
    rest_.p += x.end;
    rest_.n -= x.end;
    return true;
  }

  // Reads the next element and requires its tag.
  bool Expect(uint8_t tag, Element* e) { return PeekTag() == tag && Next(e); }

  // The source interface of ParseElement, over the rest of the span.
  bool Copy(size_t off, size_t n, uint8_t* out) const {
    if (off > rest_.n || n > rest_.n - off) return false;
    if (n > 0) std::memcpy(out, rest_.p + off, n);
    return true;
  }
  // Under DER each element is read once, in constant work: only BER's
  // indefinite lengths are walked again and counted.
  bool CountElement() const {
    return rules_ == Rules::kDer ||
           ++elements_read_ <= kFreeElements + budget_bytes_ / kBytesPerElement;
  }

 private:
  Span rest_;
  Rules rules_;
  size_t budget_bytes_ = rest_.n;
  mutable size_t elements_read_ = 0;
};

// The small INTEGER value of an element (versions), or -1.
inline int SmallInteger(const Element& e) {
  if (e.tag != kInteger || e.content.n != 1 || e.content.p[0] > 0x7F) return -1;
  return e.content.p[0];
}

}  // namespace asn1

#endif

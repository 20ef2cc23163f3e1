// Reading BER where it lies in memory in pieces: the content of a
// constructed OCTET STRING is the concatenation of its segments, so that a
// structure nested inside another one's content is read where it lies,
// without a copy of that content. The elements are parsed by the same
// ParseElement as a span's.
#ifndef ASN1_PIECES_H
#define ASN1_PIECES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "asn1/asn1.h"

namespace asn1 {

// A sequence of bytes made of pieces of memory, addressed by offset.
class Pieces {
 public:
  Pieces() = default;
  explicit Pieces(Span whole) { Add(whole); }

  void Add(Span s) {
    if (s.n == 0) return;
    starts_.push_back(total_);
    parts_.push_back(s);
    total_ += s.n;
  }

  size_t size() const { return total_; }
  size_t parts() const { return parts_.size(); }

  // Counts one element read from these bytes; false once the reads exceed
  // the budget their size allows (see kFreeElements).
  bool CountElement() const {
    return ++elements_read_ <= kFreeElements + total_ / kBytesPerElement;
  }

  // Calls visit(p, n) for each stretch of memory of [off, off + n), in
  // order; false when the range runs past the end or visit answers false.
  template <class Visit>
  bool ForEach(size_t off, size_t n, Visit visit) const {
    if (off > total_ || n > total_ - off) return false;
    for (size_t i = Find(off); n > 0; ++i) {
      const size_t at = off - starts_[i];
      const size_t step = std::min(n, parts_[i].n - at);
      if (!visit(parts_[i].p + at, step)) return false;
      off += step;
      n -= step;
    }
    return true;
  }

  bool Copy(size_t off, size_t n, uint8_t* out) const {
    return ForEach(off, n, [&out](const uint8_t* p, size_t len) {
      std::memcpy(out, p, len);
      out += len;
      return true;
    });
  }

  bool ByteAt(size_t off, uint8_t* b) const { return off < total_ && Copy(off, 1, b); }

  // Appends the memory of [off, off + n) of other.
  bool AddFrom(const Pieces& other, size_t off, size_t n) {
    return other.ForEach(off, n, [this](const uint8_t* p, size_t len) {
      Add({p, len});
      return true;
    });
  }

 private:
  // The piece holding off (off < total_, or the last one).
  size_t Find(size_t off) const {
    if (hint_ < parts_.size() && off >= starts_[hint_] && off - starts_[hint_] < parts_[hint_].n) {
      return hint_;
    }
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), off);
    hint_ = static_cast<size_t>(it - starts_.begin()) - 1;
    return hint_;
  }

  std::vector<Span> parts_;
  std::vector<size_t> starts_;
  size_t total_ = 0;
  mutable size_t hint_ = 0;
  mutable size_t elements_read_ = 0;
};

// One element, by offsets into the pieces it was read from.
struct PieceElement : Extent {
  bool constructed() const { return (tag & kConstructed) != 0; }
};

// A cursor over the elements of [begin, end) of some pieces.
class PiecesReader {
 public:
  PiecesReader(const Pieces& p, size_t begin, size_t end, Rules rules = Rules::kBer)
      : p_(p), pos_(begin), end_(end), rules_(rules) {}
  PiecesReader(const Pieces& p, const PieceElement& e, Rules rules = Rules::kBer)
      : p_(p), pos_(e.content), end_(e.content + e.length), rules_(rules) {}

  bool AtEnd() const { return pos_ == end_; }
  // The tag of the next element, or 0 at the end.
  uint8_t PeekTag() const {
    uint8_t b = 0;
    return pos_ < end_ && p_.ByteAt(pos_, &b) ? b : 0;
  }

  bool Next(PieceElement* e) {
    if (!ParseElement(p_, pos_, end_, rules_, 0, e)) return false;
    pos_ = e->end;
    return true;
  }

  bool Expect(uint8_t tag, PieceElement* e) { return PeekTag() == tag && Next(e); }

 private:
  const Pieces& p_;
  size_t pos_;
  size_t end_;
  Rules rules_;
};

// The value of an OCTET STRING, or of a type implicitly tagged from one
// (primitive tag prim, constructed tag prim | 0x20): its segments are added
// to out where they lie.
// Writers cut streamed content into segments of kilobytes; a structure of
// tiny segments would make the bookkeeping many times larger than the input
// (24 bytes for a 3-byte segment), so the segments of one value may average
// no less than kMinSegmentAverage bytes beyond the first kFreeSegments.
constexpr size_t kFreeSegments = 4096;
constexpr size_t kMinSegmentAverage = 512;

inline bool OctetPieces(const Pieces& p, const PieceElement& e, uint8_t prim, Pieces* out,
                        int depth = 0) {
  if (e.tag == prim) return out->AddFrom(p, e.content, e.length);
  if (e.tag != (prim | kConstructed) || depth > kMaxDepth) return false;
  const size_t most = kFreeSegments + p.size() / kMinSegmentAverage;
  PiecesReader r(p, e);
  while (!r.AtEnd()) {
    PieceElement segment;
    if (!r.Next(&segment) || !OctetPieces(p, segment, kOctetString, out, depth + 1) ||
        out->parts() > most) {
      return false;
    }
  }
  return true;
}

// Small parts are copied out whole, so that the DER checks and OpenSSL's
// decoders see one contiguous encoding.
constexpr size_t kMaxSmallPart = 1 << 20;

inline bool Whole(const Pieces& p, const PieceElement& e, Bytes* out) {
  const size_t n = e.end - e.start;
  if (n > kMaxSmallPart) return false;
  out->resize(n);
  return p.Copy(e.start, n, out->data());
}

// The value of a primitive element (an OID, an INTEGER) or of an OCTET
// STRING in any of its forms.
inline bool Value(const Pieces& p, const PieceElement& e, Bytes* out) {
  Pieces value;
  if (e.constructed()) {
    if (!OctetPieces(p, e, static_cast<uint8_t>(e.tag & ~kConstructed), &value)) return false;
  } else {
    value.AddFrom(p, e.content, e.length);
  }
  if (value.size() > kMaxSmallPart) return false;
  out->resize(value.size());
  return value.Copy(0, value.size(), out->data());
}

inline bool IsOid(const Pieces& p, const PieceElement& e, const Bytes& oid) {
  Bytes value;
  return e.tag == kOid && Value(p, e, &value) && value == oid;
}

// The small INTEGER value of an element (versions), or -1.
inline int SmallInteger(const Pieces& p, const PieceElement& e) {
  uint8_t b = 0;
  if (e.tag != kInteger || e.length != 1 || !p.ByteAt(e.content, &b) || b > 0x7F) return -1;
  return b;
}

}  // namespace asn1

#endif

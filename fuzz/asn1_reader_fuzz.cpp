// The ASN.1 reader on any bytes, under both rule sets: every element is
// read down to its leaves by the span cursor, and the cursor over pieces
// (the input cut in two where the first byte says) must read the same
// elements; the elements DER takes one after another, BER takes the same
// way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1/asn1.h"
#include "asn1/pieces.h"

namespace {

struct Seen {
  uint8_t tag;
  size_t start, content, length;
  bool definite;
};

void WalkSpan(const uint8_t* base, asn1::Span s, asn1::Rules rules, int depth,
              std::vector<Seen>* out) {
  asn1::Cbs cbs(s, rules);
  asn1::Element e;
  while (cbs.Next(&e)) {
    if (e.content.p < s.p || e.whole.p + e.whole.n > s.p + s.n) abort();
    out->push_back({e.tag, static_cast<size_t>(e.whole.p - base),
                    static_cast<size_t>(e.content.p - base), e.content.n, e.definite});
    if (e.constructed() && depth < asn1::kMaxDepth)
      WalkSpan(base, e.content, rules, depth + 1, out);
  }
}

void WalkPieces(const asn1::Pieces& p, size_t begin, size_t end, asn1::Rules rules, int depth,
                std::vector<Seen>* out) {
  asn1::PiecesReader r(p, begin, end, rules);
  asn1::PieceElement e;
  while (r.Next(&e)) {
    if (e.end > end || e.content + e.length > e.end) abort();
    out->push_back({e.tag, e.start, e.content, e.length, e.definite});
    if (e.constructed() && depth < asn1::kMaxDepth) {
      WalkPieces(p, e.content, e.content + e.length, rules, depth + 1, out);
    }
  }
}

bool Same(const std::vector<Seen>& a, const std::vector<Seen>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].start != b[i].start || a[i].content != b[i].content ||
        a[i].length != b[i].length || a[i].definite != b[i].definite) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  std::vector<Seen> der_top;
  for (const asn1::Rules rules : {asn1::Rules::kDer, asn1::Rules::kBer}) {
    std::vector<Seen> flat;
    WalkSpan(data, {data, size}, rules, 0, &flat);
    asn1::Pieces p;
    p.Add({data, cut});
    p.Add({data + cut, size - cut});
    std::vector<Seen> pieced;
    WalkPieces(p, 0, size, rules, 0, &pieced);
    if (!Same(flat, pieced)) abort();
    std::vector<Seen> top;
    WalkSpan(data, {data, size}, rules, asn1::kMaxDepth, &top);
    if (rules == asn1::Rules::kDer) {
      der_top = top;
    } else if (der_top.size() > top.size() ||
               !Same(der_top, std::vector<Seen>(top.begin(), top.begin() + der_top.size()))) {
      abort();
    }
  }
  return 0;
}

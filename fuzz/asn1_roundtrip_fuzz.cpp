// What the ASN.1 writer writes, the reader reads back the same: the input
// describes a tree of elements (tags, lengths, nesting), the writer encodes
// it, and the span cursor under DER and under BER, and the cursor over
// pieces, must find every element with its tag and content where it was
// written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1/asn1.h"
#include "asn1/pieces.h"

namespace {

constexpr uint8_t kPrimitive[] = {asn1::kInteger, asn1::kOctetString, asn1::kNull,
                                  asn1::kOid,     asn1::kUtcTime,     asn1::kContext0Prim};
constexpr uint8_t kConstructedTags[] = {asn1::kSequence, asn1::kSet, asn1::kContext0,
                                        asn1::kContext1};

struct Node {
  uint8_t tag = 0;
  asn1::Bytes content;  // of a primitive
  std::vector<Node> children;
};

class Input {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

Node Make(Input* in, int depth) {
  Node node;
  const uint8_t op = in->Byte();
  if (depth < 12 && (op & 1) != 0) {
    node.tag = kConstructedTags[(op >> 1) % sizeof kConstructedTags];
    const int count = (op >> 3) % 5;
    for (int i = 0; i < count && !in->Empty(); ++i) node.children.push_back(Make(in, depth + 1));
    return node;
  }
  node.tag = kPrimitive[(op >> 1) % sizeof kPrimitive];
  // Short contents from the input, long ones (to reach every length form)
  // filled with a pattern.
  size_t len = in->Byte();
  if (op & 0x80) len = len << ((op >> 4) & 7);
  for (size_t i = 0; i < len; ++i) node.content.push_back(static_cast<uint8_t>(i * 31 + op));
  return node;
}

asn1::Bytes Write(const Node& node) {
  if (node.children.empty() && (node.tag & asn1::kConstructed) == 0) {
    return asn1::Tlv(node.tag, node.content);
  }
  asn1::Bytes inner;
  for (const Node& child : node.children) {
    const asn1::Bytes b = Write(child);
    inner.insert(inner.end(), b.begin(), b.end());
  }
  return asn1::Tlv(node.tag, inner);
}

void CheckSpan(const Node& node, const asn1::Element& e, asn1::Rules rules) {
  if (e.tag != node.tag || !e.definite || e.whole.n != asn1::TlvSize(e.content.n)) abort();
  if ((node.tag & asn1::kConstructed) == 0) {
    if (!e.content.Equals(node.content.data(), node.content.size())) abort();
    return;
  }
  asn1::Cbs r(e.content, rules);
  for (const Node& child : node.children) {
    asn1::Element ce;
    if (!r.Expect(child.tag, &ce)) abort();
    CheckSpan(child, ce, rules);
  }
  if (!r.AtEnd()) abort();
}

void CheckPieces(const asn1::Pieces& p, const Node& node, const asn1::PieceElement& e) {
  if (e.tag != node.tag || !e.definite) abort();
  if ((node.tag & asn1::kConstructed) == 0) {
    asn1::Bytes value;
    if (!asn1::Value(p, e, &value) && e.length <= asn1::kMaxSmallPart) abort();
    if (e.length <= asn1::kMaxSmallPart && value != node.content) abort();
    return;
  }
  asn1::PiecesReader r(p, e, asn1::Rules::kDer);
  for (const Node& child : node.children) {
    asn1::PieceElement ce;
    if (!r.Expect(child.tag, &ce)) abort();
    CheckPieces(p, child, ce);
  }
  if (!r.AtEnd()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  Input in(data, size);
  const Node root = Make(&in, 0);
  const asn1::Bytes encoded = Write(root);
  for (const asn1::Rules rules : {asn1::Rules::kDer, asn1::Rules::kBer}) {
    asn1::Cbs cbs({encoded.data(), encoded.size()}, rules);
    asn1::Element e;
    if (!cbs.Next(&e) || !cbs.AtEnd() || e.whole.n != encoded.size()) abort();
    CheckSpan(root, e, rules);
  }
  // The same bytes in pieces cut where the first input byte says.
  const size_t cut = data[0] % (encoded.size() + 1);
  asn1::Pieces p;
  p.Add({encoded.data(), cut});
  p.Add({encoded.data() + cut, encoded.size() - cut});
  asn1::PiecesReader r(p, 0, p.size(), asn1::Rules::kDer);
  asn1::PieceElement e;
  if (!r.Next(&e) || !r.AtEnd()) abort();
  CheckPieces(p, root, e);
  return 0;
}

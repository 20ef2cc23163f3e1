// The ASN.1 reader under both rule sets: headers, lengths, truncation,
// indefinite lengths and nesting, the span cursor and the cursor over
// pieces, and what the writer writes read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asn1/asn1.h"
#include "asn1/pieces.h"

namespace {

using asn1::Bytes;
using asn1::Rules;

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Filled(Bytes head, size_t n) {
  head.insert(head.end(), n, 0x61);
  return head;
}

// One element read from a whole input: whether each rule set takes it, and
// if so its tag, content length and whole length.
struct ElementCase {
  const char* name;
  Bytes input;
  bool der;
  bool ber;
  uint8_t tag;
  size_t content;
  size_t whole;
};

std::vector<ElementCase> ElementCases() {
  return {
      {"short_length", Hex("0403616263"), true, true, 0x04, 3, 5},
      {"empty_content", Hex("0500"), true, true, 0x05, 0, 2},
      {"one_length_octet", Filled(Hex("048180"), 128), true, true, 0x04, 128, 131},
      {"two_length_octets", Filled(Hex("04820100"), 256), true, true, 0x04, 256, 260},
      {"long_form_for_short_length", Filled(Hex("048105"), 5), false, true, 0x04, 5, 8},
      {"leading_zero_length_octet", Filled(Hex("04820080"), 128), false, true, 0x04, 128, 132},
      {"four_octets_with_zeros", Filled(Hex("04840000000a"), 10), false, true, 0x04, 10, 16},
      {"five_length_octets", Filled(Hex("0485000000000a"), 10), false, false, 0, 0, 0},
      // With a 32-bit size the top octet would shift out and leave 5.
      {"five_octets_that_would_wrap", Filled(Hex("04850100000005"), 5), false, false, 0, 0, 0},
      {"eight_length_octets", Filled(Hex("0488000000000000000a"), 10), false, false, 0, 0, 0},
      {"reserved_length_octet", Hex("04ff"), false, false, 0, 0, 0},
      {"indefinite_constructed", Hex("30800401610000"), false, true, 0x30, 3, 7},
      {"indefinite_empty", Hex("30800000"), false, true, 0x30, 0, 4},
      {"indefinite_nested", Hex("3080308004016100000000"), false, true, 0x30, 7, 11},
      {"indefinite_primitive", Hex("04800000"), false, false, 0, 0, 0},
      {"indefinite_without_end", Hex("3080040161"), false, false, 0, 0, 0},
      {"indefinite_child_past_span", Hex("308004056162630000"), false, false, 0, 0, 0},
      {"truncated_content", Hex("0405616263"), false, false, 0, 0, 0},
      {"truncated_length_octets", Hex("048201"), false, false, 0, 0, 0},
      {"tag_only", Hex("04"), false, false, 0, 0, 0},
      {"nothing", Bytes{}, false, false, 0, 0, 0},
      {"multi_byte_tag", Hex("1f0100"), false, false, 0, 0, 0},
      {"end_of_contents_as_element", Hex("0000"), false, false, 0, 0, 0},
      {"context_tag_exact", Hex("a0020500"), true, true, 0xa0, 2, 4},
  };
}

class ElementTest : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementTest, ReadUnderEachRuleSet) {
  const ElementCase& c = GetParam();
  for (const Rules rules : {Rules::kDer, Rules::kBer}) {
    const bool want = rules == Rules::kDer ? c.der : c.ber;
    SCOPED_TRACE(rules == Rules::kDer ? "DER" : "BER");
    asn1::Cbs cbs({c.input.data(), c.input.size()}, rules);
    asn1::Element e;
    // A whole input is one element: bytes after it count as a failure here.
    const bool ok = cbs.Next(&e) && cbs.AtEnd();
    ASSERT_EQ(ok, want);
    if (!ok) continue;
    EXPECT_EQ(e.tag, c.tag);
    EXPECT_EQ(e.content.n, c.content);
    EXPECT_EQ(e.whole.n, c.whole);
    EXPECT_EQ(e.whole.p, c.input.data());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementTest, testing::ValuesIn(ElementCases()),
                         [](const testing::TestParamInfo<ElementCase>& i) { return i.param.name; });

// Headers whose content is not there to read: only the header is looked
// at, against the bytes said to remain.
TEST(ReadHeaderTest, LengthsAgainstWhatRemains) {
  struct Case {
    Bytes head;
    uint64_t avail;
    bool der;
    size_t length;
  } cases[] = {
      {Hex("048401000000"), 6 + 0x01000000ull, true, 0x01000000},
      {Hex("0484ffffffff"), 6 + 0xffffffffull, true, 0xffffffff},
      {Hex("0484ffffffff"), 6 + 0xfffffffeull, false, 0},
      {Hex("0483ffffff"), 5 + 0xffffffull, true, 0xffffff},
      {Hex("0485ff00000005"), 7 + 5, false, 0},
  };
  for (const Case& c : cases) {
    if (c.avail > SIZE_MAX) continue;
    asn1::HeaderInfo h;
    const bool ok = asn1::ReadHeader(c.head.data(), static_cast<size_t>(c.avail), Rules::kDer, &h);
    EXPECT_EQ(ok, c.der) << c.avail;
    if (ok) {
      EXPECT_EQ(h.length, c.length);
      EXPECT_EQ(h.size, c.head.size());
    }
  }
}

// Each length the writer writes is read back under DER, with the header
// size the writer counted, whether written alone or appended.
TEST(WriterTest, HeadersReadBack) {
  for (const size_t len : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{255}, size_t{256},
                           size_t{65535}, size_t{65536}, size_t{0xffffff}, size_t{0x1000000}}) {
    const Bytes head = asn1::Header(asn1::kSequence, len);
    ASSERT_EQ(head.size(), asn1::HeaderSize(len));
    asn1::HeaderInfo h;
    ASSERT_TRUE(asn1::ReadHeader(head.data(), head.size() + len, Rules::kDer, &h)) << len;
    EXPECT_EQ(h.tag, asn1::kSequence);
    EXPECT_EQ(h.length, len);
    EXPECT_EQ(h.size, head.size());
    // Appended after bytes already there, the same header.
    Bytes appended = {0xAA};
    asn1::AppendHeader(&appended, asn1::kSequence, len);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), head) << len;
    EXPECT_EQ(appended[0], 0xAA);
  }
}

Bytes Nested(int levels, bool indefinite) {
  Bytes inner = Hex("0500");
  for (int i = 0; i < levels; ++i) {
    if (indefinite) {
      Bytes outer = Hex("3080");
      outer.insert(outer.end(), inner.begin(), inner.end());
      outer.push_back(0);
      outer.push_back(0);
      inner = outer;
    } else {
      inner = asn1::Tlv(asn1::kSequence, inner);
    }
  }
  return inner;
}

TEST(NestingTest, IndefiniteDepthIsBounded) {
  for (const auto& [levels, ok] :
       {std::pair{1, true}, {asn1::kMaxDepth, true}, {asn1::kMaxDepth + 1, false}, {500, false}}) {
    const Bytes in = Nested(levels, true);
    asn1::Cbs cbs({in.data(), in.size()}, Rules::kBer);
    asn1::Element e;
    EXPECT_EQ(cbs.Next(&e), ok) << levels;
  }
}

// Definite nesting is walked a level at a time, each with its own cursor.
TEST(NestingTest, DefiniteLevelsWalkedInTurn) {
  const Bytes in = Nested(200, false);
  asn1::Span s{in.data(), in.size()};
  for (int level = 0; level < 200; ++level) {
    asn1::Cbs cbs(s);
    asn1::Element e;
    ASSERT_TRUE(cbs.Expect(asn1::kSequence, &e) && cbs.AtEnd()) << level;
    s = e.content;
  }
  asn1::Cbs last(s);
  asn1::Element null;
  EXPECT_TRUE(last.Expect(asn1::kNull, &null) && last.AtEnd());
}

TEST(CbsTest, WalksASequenceAndStaysOnFailure) {
  // SEQUENCE { INTEGER 5, OCTET STRING "ab", ENUMERATED } then a truncated one.
  const Bytes in = Hex("300b020105040261620a0205000402");
  asn1::Cbs top({in.data(), in.size()});
  asn1::Element seq;
  ASSERT_TRUE(top.Expect(asn1::kSequence, &seq));
  EXPECT_EQ(top.PeekTag(), 0x04);
  asn1::Element broken;
  EXPECT_FALSE(top.Next(&broken));
  EXPECT_EQ(top.Rest().n, 2u);  // a failed read does not move the cursor

  asn1::Cbs r(seq.content);
  asn1::Element version, octets, tagged;
  EXPECT_FALSE(r.Expect(asn1::kOctetString, &octets));
  ASSERT_TRUE(r.Expect(asn1::kInteger, &version));
  EXPECT_EQ(asn1::SmallInteger(version), 5);
  ASSERT_TRUE(r.Expect(asn1::kOctetString, &octets));
  EXPECT_TRUE(octets.content.Equals(reinterpret_cast<const uint8_t*>("ab"), 2));
  EXPECT_EQ(r.PeekTag(), 0x0a);
}

// The work budget bounds BER's walks of indefinite lengths; DER reads any
// number of elements.
TEST(CbsTest, ManyElementsUnderEachRuleSet) {
  Bytes in;
  for (int i = 0; i < 80000; ++i) in.insert(in.end(), {asn1::kNull, 0x00});
  for (const Rules rules : {Rules::kDer, Rules::kBer}) {
    asn1::Cbs cbs({in.data(), in.size()}, rules);
    asn1::Element e;
    size_t read = 0;
    while (cbs.Next(&e)) ++read;
    if (rules == Rules::kDer) {
      EXPECT_EQ(read, 80000u);
    } else {
      EXPECT_EQ(read, asn1::kFreeElements + in.size() / asn1::kBytesPerElement);
    }
  }
}

// The cursor over pieces reads what the span cursor reads, wherever the
// bytes are cut.
TEST(PiecesTest, AgreesWithTheSpanCursorAtEveryCut) {
  for (const Bytes& in : {Hex("308030800401610000000000"), Hex("300b020105040261620a0205000000"),
                          Hex("2480040161040162000004026364")}) {
    asn1::Cbs flat({in.data(), in.size()}, Rules::kBer);
    std::vector<asn1::Element> want;
    for (asn1::Element e; flat.Next(&e);) want.push_back(e);
    ASSERT_FALSE(want.empty());
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      asn1::Pieces p;
      p.Add({in.data(), cut});
      p.Add({in.data() + cut, in.size() - cut});
      asn1::PiecesReader r(p, 0, p.size());
      for (const asn1::Element& w : want) {
        asn1::PieceElement e;
        ASSERT_TRUE(r.Next(&e)) << cut;
        EXPECT_EQ(e.tag, w.tag);
        EXPECT_EQ(e.start, static_cast<size_t>(w.whole.p - in.data()));
        EXPECT_EQ(e.content, static_cast<size_t>(w.content.p - in.data()));
        EXPECT_EQ(e.length, w.content.n);
        EXPECT_EQ(e.definite, w.definite);
      }
    }
  }
}

TEST(PiecesTest, ConstructedOctetStringIsItsSegments) {
  // [0] IMPLICIT OCTET STRING, constructed, indefinite: "a", "b", "cd".
  const Bytes in = Hex("a080040161040162040263640000");
  const asn1::Pieces p({in.data(), in.size()});
  asn1::PiecesReader r(p, 0, p.size());
  asn1::PieceElement e;
  ASSERT_TRUE(r.Next(&e));
  asn1::Pieces value;
  ASSERT_TRUE(asn1::OctetPieces(p, e, asn1::kContext0Prim, &value));
  EXPECT_EQ(value.parts(), 3u);
  Bytes bytes;
  ASSERT_TRUE(asn1::Value(p, e, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd");
  // Under DER the same bytes are no element at all.
  asn1::PiecesReader strict(p, 0, p.size(), Rules::kDer);
  EXPECT_FALSE(strict.Next(&e));
}

}  // namespace

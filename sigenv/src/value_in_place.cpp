// A signed attribute's large value moved into its place in the encoded
// SignedData instead of copied beside itself.
#include "value_in_place.h"

#include <openssl/asn1.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "asn1/asn1.h"
#include "sigenv_dll.h"

namespace sigenv {

namespace {

// An element met on the way down to a value: its tag, where its header
// starts and its content begins, and the length of that content.
struct Enclosing {
  uint8_t tag;
  size_t start, content, length;
};

Enclosing EnclosingOf(const asn1::Element& e, const unsigned char* der) {
  return {e.tag, static_cast<size_t>(e.whole.p - der), static_cast<size_t>(e.content.p - der),
          e.content.n};
}

// Finds, in the DER of a SignedData with one signer, the one value of that
// signer's signed attribute whose type has the DER oid: *value receives its
// element, *path every element that holds it, outermost first.
bool FindAttributeValue(const unsigned char* der, size_t size,
                        const std::vector<unsigned char>& oid, std::vector<Enclosing>* path,
                        asn1::Element* value) {
  asn1::Element info, oid_element, explicit0, signed_data, signers, signer, attributes;
  asn1::Cbs top({der, size});
  if (!top.Expect(asn1::kSequence, &info) || !top.AtEnd()) return false;
  asn1::Cbs in_info(info.content);
  if (!in_info.Expect(asn1::kOid, &oid_element) || !in_info.Expect(asn1::kContext0, &explicit0)) {
    return false;
  }
  asn1::Cbs in_explicit(explicit0.content);
  if (!in_explicit.Expect(asn1::kSequence, &signed_data)) return false;
  // The signer infos come last.
  asn1::Cbs in_signed(signed_data.content);
  while (!in_signed.AtEnd()) {
    if (!in_signed.Next(&signers)) return false;
  }
  if (signers.tag != asn1::kSet) return false;
  asn1::Cbs in_signers(signers.content);
  if (!in_signers.Expect(asn1::kSequence, &signer) || !in_signers.AtEnd()) return false;
  // version, issuer and serial, digest algorithm, then the signed attributes
  asn1::Cbs in_signer(signer.content);
  asn1::Element skipped;
  for (int i = 0; i < 3; ++i) {
    if (!in_signer.Next(&skipped)) return false;
  }
  if (!in_signer.Expect(asn1::kContext0, &attributes)) return false;
  asn1::Cbs in_attributes(attributes.content);
  while (!in_attributes.AtEnd()) {
    asn1::Element attribute, type, values;
    if (!in_attributes.Expect(asn1::kSequence, &attribute)) return false;
    asn1::Cbs in_attribute(attribute.content);
    if (!in_attribute.Expect(asn1::kOid, &type)) return false;
    if (!type.whole.Equals(oid.data(), oid.size())) continue;
    if (!in_attribute.Expect(asn1::kSet, &values)) return false;
    asn1::Cbs in_values(values.content);
    if (!in_values.Next(value) || !in_values.AtEnd()) return false;
    for (const asn1::Element* e :
         {&info, &explicit0, &signed_data, &signers, &signer, &attributes, &attribute, &values}) {
      path->push_back(EnclosingOf(*e, der));
    }
    return true;
  }
  return false;
}

}  // namespace

int EncodeAroundValue(PKCS7* p7, ASN1_STRING* string, const ASN1_OBJECT* type, unsigned char* out,
                      size_t room, size_t value_at, size_t value_size, size_t* len) {
  static const unsigned char kStandIn[] = {asn1::kSequence, 0x00};
  string->data = const_cast<unsigned char*>(kStandIn);
  string->length = sizeof kStandIn;
  const int small = i2d_PKCS7(p7, nullptr);
  if (small <= 0) return SIGENV_ERR_ENCODE;
  if (static_cast<size_t>(small) > value_at) return SIGENV_ERR_OUTPUT_SPACE;
  unsigned char* at = out;
  if (i2d_PKCS7(p7, &at) != small) return SIGENV_ERR_ENCODE;
  const int oid_len = i2d_ASN1_OBJECT(type, nullptr);
  if (oid_len <= 0) return SIGENV_ERR_ENCODE;
  std::vector<unsigned char> oid(static_cast<size_t>(oid_len));
  unsigned char* oid_at = oid.data();
  if (i2d_ASN1_OBJECT(type, &oid_at) != oid_len) return SIGENV_ERR_ENCODE;
  std::vector<Enclosing> path;
  asn1::Element stand_in;
  if (!FindAttributeValue(out, static_cast<size_t>(small), oid, &path, &stand_in) ||
      !stand_in.whole.Equals(kStandIn, sizeof kStandIn)) {
    return SIGENV_ERR_ENCODE;
  }
  const size_t stand_in_at = static_cast<size_t>(stand_in.whole.p - out);
  const size_t tail_at = stand_in_at + sizeof kStandIn;
  // Each header's growth, innermost first: its content grows by the value's
  // growth and by every header inside it.
  const size_t added = value_size - sizeof kStandIn;
  std::vector<size_t> grown(path.size());
  size_t inner = 0;
  for (size_t i = path.size(); i-- > 0;) {
    const Enclosing& e = path[i];
    const size_t header = e.content - e.start;
    grown[i] = asn1::HeaderSize(e.length + added + inner) - header;
    inner += grown[i];
  }
  const size_t value_to = stand_in_at + inner;
  const size_t tail_size = static_cast<size_t>(small) - tail_at;
  if (value_to + value_size + tail_size > room) return SIGENV_ERR_OUTPUT_SPACE;
  // What follows the value, kept aside (a few hundred bytes), and the value
  // moved to its place, after all the rest is where it ends.
  const std::vector<unsigned char> tail(out + tail_at, out + small);
  memmove(out + value_to, out + value_at, value_size);
  // Innermost first, each stretch between two headers moves by the growth
  // of the headers before it, and its header is written anew before it.
  size_t shift = inner;  // of the stretch after the header at hand
  size_t inside = 0;     // the growth of the headers inside it
  size_t stretch_end = stand_in_at;
  for (size_t i = path.size(); i-- > 0;) {
    const Enclosing& e = path[i];
    memmove(out + e.content + shift, out + e.content, stretch_end - e.content);
    const size_t header = e.content - e.start + grown[i];
    asn1::PutHeader(out + e.content + shift - header, e.tag, e.length + added + inside);
    shift -= grown[i];
    inside += grown[i];
    stretch_end = e.start;
  }
  memcpy(out + value_to + value_size, tail.data(), tail.size());
  *len = value_to + value_size + tail_size;
  return SIGENV_OK;
}

}  // namespace sigenv

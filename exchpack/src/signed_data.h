// The outer SignedData of the exchange structure: where its parts lie and
// the check of its signature.
#ifndef EXCHPACK_SIGNED_DATA_H
#define EXCHPACK_SIGNED_DATA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "asn1/pieces.h"
#include "common.h"

// Bytes handled at a time, so they stay in cache.
constexpr size_t kChunk = 1 << 16;

// The parts of the outer SignedData that the readers need.
struct Layout {
  asn1::Pieces whole;
  asn1::Pieces econtent;  // the encapsulated content (the EnvelopedData), where it lies
  asn1::Bytes digest_oid;
  asn1::Bytes signature_oid;
  bool signature_plain = false;  // its parameters are absent or NULL
  asn1::Bytes signature;
  asn1::Bytes attrs;  // the whole [0] element of the signed attributes, when present
  bool has_attrs = false;
  asn1::Bytes signer_cert;  // the DER certificate of the one signer
};

// Reads the outer SignedData from whole: 0, NOT_STRUCTURE or NO_SIGNER_CERT.
int32_t ReadLayout(asn1::Span whole, Layout* out);

// The signature over the signed attributes (or, without them, over the
// content), with the signer's certificate the structure carries (no trust
// decision). 0, NOT_STRUCTURE, BAD_SIGNATURE, WEAK_DIGEST, WEAK_KEY,
// UNSUPPORTED or INTERNAL.
int32_t VerifySignature(const Layout& layout);

// An OCTET STRING, primitive or constructed.
bool IsOctetString(const asn1::PieceElement& e);

// Feeds the bytes of pieces to update in cache-sized steps.
template <class Update>
bool Stream(const asn1::Pieces& p, size_t off, size_t n, Update update) {
  return p.ForEach(off, n, [&update](const uint8_t* data, size_t len) {
    for (size_t done = 0; done < len;) {
      const size_t step = std::min(kChunk, len - done);
      if (!update(data + done, step)) return false;
      done += step;
    }
    return true;
  });
}

#endif

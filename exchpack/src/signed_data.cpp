// The outer SignedData of the exchange structure, read as BER where it lies
// in the input (only the signed attributes, which the signature covers, must
// be DER), and its signature checked with the signer's certificate it
// carries.
#include "signed_data.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "common/cert_decode.h"

namespace {

using Element = asn1::PieceElement;
using asn1::Pieces;
using Reader = asn1::PiecesReader;

// ---- Algorithms ---------------------------------------------------------

namespace alg {
// 1.2.840.113549.2.5 and 1.3.14.3.2.26
const asn1::Bytes kMd5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const asn1::Bytes kSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
// 2.16.840.1.101.3.4.2.4 / .2 / .3
const asn1::Bytes kSha224 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const asn1::Bytes kSha384 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const asn1::Bytes kSha512 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
// 1.2.840.113549.1.1.n: md5, sha1, sha256, sha384, sha512, sha224 with RSA,
// RSASSA-PSS and RSAES-OAEP
const asn1::Bytes kMd5Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
const asn1::Bytes kSha1Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
const asn1::Bytes kSha256Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const asn1::Bytes kSha384Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
const asn1::Bytes kSha512Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
const asn1::Bytes kSha224Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E};
const asn1::Bytes kRsaPss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
// 1.2.840.10045.2.1, 1.2.840.10045.4.1 and 1.2.840.10045.4.3.1 to .4
const asn1::Bytes kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const asn1::Bytes kEcdsaSha1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
const asn1::Bytes kEcdsaSha224 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x01};
const asn1::Bytes kEcdsaSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const asn1::Bytes kEcdsaSha384 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const asn1::Bytes kEcdsaSha512 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
}  // namespace alg

struct DigestRow {
  const asn1::Bytes* oid;
  // A function rather than a digest object, so the table needs no OpenSSL call until a row is
  // chosen.
  const EVP_MD* (*md)();  // null: refused as unsafe
};

// Lookup is by exact OID, so row order does not matter. SHA-1 and MD5 are known but give
// WEAK_DIGEST rather than UNSUPPORTED.
const DigestRow kDigests[] = {
    {&oid::kSha256, EVP_sha256}, {&alg::kSha384, EVP_sha384}, {&alg::kSha512, EVP_sha512},
    {&alg::kSha224, EVP_sha224}, {&alg::kSha1, nullptr},      {&alg::kMd5, nullptr},
};

// The digest an OID names: 0, WEAK_DIGEST or UNSUPPORTED.
int32_t DigestOf(const asn1::Bytes& oid, const EVP_MD** md) {
  // Any OID not in the table, including one for a digest OpenSSL knows, gives UNSUPPORTED. md is
  // written only on success.
  for (const DigestRow& row : kDigests) {
    if (*row.oid != oid) continue;
    if (row.md == nullptr) return EXCHPACK_ERR_WEAK_DIGEST;
    *md = row.md();
    return EXCHPACK_OK;
  }
  return EXCHPACK_ERR_UNSUPPORTED;
}

struct SignatureRow {
  const asn1::Bytes* oid;
  int key_type;               // EVP_PKEY_RSA or EVP_PKEY_EC
  const asn1::Bytes* digest;  // the digest the algorithm names; null: the signer's digest
  int32_t status;             // 0, WEAK_DIGEST or UNSUPPORTED
};

// The bare key OIDs (rsaEncryption, ecPublicKey) take whatever digest the signer names. The
// combined OIDs must name the signer's own digest, so sha384WithRSAEncryption with a SHA-256
// signer gives BAD_SIGNATURE. Weak and RSASSA-PSS rows are refused before the key is looked at.
const SignatureRow kSignatures[] = {
    {&oid::kRsaEncryption, EVP_PKEY_RSA, nullptr, EXCHPACK_OK},
    {&alg::kSha256Rsa, EVP_PKEY_RSA, &oid::kSha256, EXCHPACK_OK},
    {&alg::kSha384Rsa, EVP_PKEY_RSA, &alg::kSha384, EXCHPACK_OK},
    {&alg::kSha512Rsa, EVP_PKEY_RSA, &alg::kSha512, EXCHPACK_OK},
    {&alg::kSha224Rsa, EVP_PKEY_RSA, &alg::kSha224, EXCHPACK_OK},
    {&alg::kEcPublicKey, EVP_PKEY_EC, nullptr, EXCHPACK_OK},
    {&alg::kEcdsaSha256, EVP_PKEY_EC, &oid::kSha256, EXCHPACK_OK},
    {&alg::kEcdsaSha384, EVP_PKEY_EC, &alg::kSha384, EXCHPACK_OK},
    {&alg::kEcdsaSha512, EVP_PKEY_EC, &alg::kSha512, EXCHPACK_OK},
    {&alg::kEcdsaSha224, EVP_PKEY_EC, &alg::kSha224, EXCHPACK_OK},
    {&alg::kMd5Rsa, EVP_PKEY_RSA, nullptr, EXCHPACK_ERR_WEAK_DIGEST},
    {&alg::kSha1Rsa, EVP_PKEY_RSA, nullptr, EXCHPACK_ERR_WEAK_DIGEST},
    {&alg::kEcdsaSha1, EVP_PKEY_EC, nullptr, EXCHPACK_ERR_WEAK_DIGEST},
    {&alg::kRsaPss, EVP_PKEY_RSA, nullptr, EXCHPACK_ERR_UNSUPPORTED},
};

// Whether the signature algorithm (its parameters plain) fits the signer's digest and key: 0,
// WEAK_DIGEST, WEAK_KEY, UNSUPPORTED or BAD_SIGNATURE (a key of another kind
// than the algorithm's, or another digest than the signer's).
int32_t SignatureFits(const asn1::Bytes& sig_oid, bool plain, const asn1::Bytes& digest_oid,
                      EVP_PKEY* key) {
  for (const SignatureRow& row : kSignatures) {
    if (*row.oid != sig_oid) continue;
    // The refusal status comes before everything else, so a SHA-1 signature reports WEAK_DIGEST
    // even with odd parameters or a missing key.
    if (row.status != EXCHPACK_OK) return row.status;
    // Parameters that are present and not NULL make the structure itself refused, not the
    // signature.
    if (!plain) return EXCHPACK_ERR_NOT_STRUCTURE;
    if (row.digest != nullptr && *row.digest != digest_oid) return EXCHPACK_ERR_BAD_SIGNATURE;
    // A null key, from a certificate that did not decode, lands here as BAD_SIGNATURE.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != row.key_type) {
      return EXCHPACK_ERR_BAD_SIGNATURE;
    }
    // For RSA the size is the modulus length, so a 2048-bit key passes. For EC it is the curve
    // size, so a 192-bit curve gives WEAK_KEY against the 224 floor.
    const int min_bits = row.key_type == EVP_PKEY_RSA ? 1024 : 224;
    return EVP_PKEY_get_bits(key) < min_bits ? EXCHPACK_ERR_WEAK_KEY : EXCHPACK_OK;
  }
  return EXCHPACK_ERR_UNSUPPORTED;
}

// ---- Walking the structure ---------------------------------------------------

// An AlgorithmIdentifier: its OID, and whether its parameters are absent
// or NULL.
bool Algorithm(const Pieces& p, const Element& alg, asn1::Bytes* oid_out, bool* plain) {
  if (alg.tag != asn1::kSequence) return false;
  Reader r(p, alg);
  Element id, params;
  // The OID value is read in any BER form, so a constructed encoding still yields its contents.
  if (!r.Expect(asn1::kOid, &id) || !asn1::Value(p, id, oid_out)) return false;
  *plain = r.AtEnd() || (r.Expect(asn1::kNull, &params) && params.length == 0 && r.AtEnd());
  return true;
}

// An AlgorithmIdentifier whose parameters are absent or NULL.
bool PlainAlgorithm(const Pieces& p, const Element& alg, asn1::Bytes* oid_out) {
  bool plain = false;
  return Algorithm(p, alg, oid_out, &plain) && plain;
}

}  // namespace

// Both the primitive and the constructed form count, since the outer structure may be BER.
bool IsOctetString(const asn1::PieceElement& e) {
  return e.tag == asn1::kOctetString || e.tag == (asn1::kOctetString | 0x20);
}

namespace {

// Finds the certificate that sid names among the certificates.
bool FindSignerCertificate(const Pieces& in, const Element& certs, const Element& sid,
                           asn1::Bytes* out) {
  asn1::Bytes sid_value;
  // An issuerAndSerialNumber is kept as its whole encoding. A subjectKeyIdentifier ([0], primitive
  // or constructed) is kept as its value.
  if (sid.tag == asn1::kSequence ? !asn1::Whole(in, sid, &sid_value)
                                 : !asn1::Value(in, sid, &sid_value)) {
    return false;
  }
  Reader r(in, certs);
  while (!r.AtEnd()) {
    Element e;
    if (!r.Next(&e)) return false;
    asn1::Bytes bytes;
    // Entries that are not a plain certificate SEQUENCE, or that are too large to copy out whole,
    // are skipped rather than refused. Entries that fail to decode are skipped the same way.
    if (e.tag != asn1::kSequence || !asn1::Whole(in, e, &bytes)) continue;  // other choices
    SslPtr<X509> cert = certs::DecodeDer(bytes.data(), bytes.size());
    if (cert == nullptr) continue;
    bool match = false;
    if (sid.tag == asn1::kSequence) {
      // The DER rebuilt from the certificate is compared byte for byte, so an identifier encoded
      // in other than DER form matches no certificate.
      match = IssuerAndSerial(cert.get()) == sid_value;
    } else {
      const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
      match = ski != nullptr &&
              asn1::Span{sid_value.data(), sid_value.size()}.Equals(
                  ASN1_STRING_get0_data(ski), static_cast<size_t>(ASN1_STRING_length(ski)));
    }
    // The first certificate that matches wins; later ones are not looked at.
    if (match) {
      *out = std::move(bytes);
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t ReadLayout(asn1::Span whole, Layout* out) {
  constexpr int32_t kBad = EXCHPACK_ERR_NOT_STRUCTURE;
  // Every element and every reader below refers to out->whole. The econtent pieces are spans of
  // the input memory, so whole's bytes must stay alive as long as the layout is used.
  out->whole = Pieces(whole);
  const Pieces& in = out->whole;
  Element ci, type, a0, sd;
  Reader top(in, 0, in.size());
  // ContentInfo must fill the input exactly; trailing bytes refuse it.
  if (!top.Expect(asn1::kSequence, &ci) || !top.AtEnd()) return kBad;
  Reader rci(in, ci);
  if (!rci.Next(&type) || !asn1::IsOid(in, type, oid::kSignedData) ||
      !rci.Expect(asn1::kContext0, &a0) || !rci.AtEnd()) {
    return kBad;
  }
  Reader ra0(in, a0);
  if (!ra0.Expect(asn1::kSequence, &sd) || !ra0.AtEnd()) return kBad;

  Element version, digest_algs, encap, certs, crls, infos;
  Reader rsd(in, sd);
  if (!rsd.Next(&version)) return kBad;
  const int sd_version = asn1::SmallInteger(in, version);
  // Only SignedData versions 1 to 5 are read. The certificates [0] and CRLs [1] that follow are
  // each optional, in that order.
  if (sd_version < 1 || sd_version > 5 || !rsd.Expect(asn1::kSet, &digest_algs) ||
      !rsd.Expect(asn1::kSequence, &encap)) {
    return kBad;
  }
  const bool has_certs = rsd.PeekTag() == asn1::kContext0;
  if (has_certs && !rsd.Next(&certs)) return kBad;
  if (rsd.PeekTag() == asn1::kContext1 && !rsd.Next(&crls)) return kBad;
  if (!rsd.Expect(asn1::kSet, &infos) || !rsd.AtEnd()) return kBad;

  // The content is embedded (type id-data): a detached signature is not an
  // exchange structure.
  Element etype, explicit0, econtent;
  Reader renc(in, encap);
  if (!renc.Next(&etype) || !asn1::IsOid(in, etype, oid::kData) ||
      !renc.Expect(asn1::kContext0, &explicit0) || !renc.AtEnd()) {
    return kBad;
  }
  Reader rexp(in, explicit0);
  if (!rexp.Next(&econtent) || !rexp.AtEnd() ||
      !asn1::OctetPieces(in, econtent, asn1::kOctetString, &out->econtent)) {
    return kBad;
  }

  // Exactly one signer.
  Element si;
  Reader rinfos(in, infos);
  if (!rinfos.Expect(asn1::kSequence, &si) || !rinfos.AtEnd()) return kBad;
  Element si_version, sid, digest_alg, attrs, sig_alg, signature, unsigned_attrs;
  Reader rsi(in, si);
  if (!rsi.Next(&si_version) || !rsi.Next(&sid)) return kBad;
  const int v = asn1::SmallInteger(in, si_version);
  // A subjectKeyIdentifier may arrive primitive or constructed, so both tags count.
  const bool by_key_id = sid.tag == asn1::kContext0Prim || sid.tag == asn1::kContext0;
  // The version must agree with the identifier's form: 1 with issuerAndSerialNumber, 3 with
  // subjectKeyIdentifier.
  if (!((v == 1 && sid.tag == asn1::kSequence) || (v == 3 && by_key_id))) return kBad;
  if (!rsi.Expect(asn1::kSequence, &digest_alg) ||
      !PlainAlgorithm(in, digest_alg, &out->digest_oid)) {
    return kBad;
  }
  out->has_attrs = rsi.PeekTag() == asn1::kContext0;
  // The signed attributes are copied whole, with their [0] tag, because the DER checks and the
  // verify later work on one contiguous encoding.
  if (out->has_attrs && (!rsi.Next(&attrs) || !asn1::Whole(in, attrs, &out->attrs))) return kBad;
  if (!rsi.Expect(asn1::kSequence, &sig_alg) ||
      !Algorithm(in, sig_alg, &out->signature_oid, &out->signature_plain) ||
      !rsi.Next(&signature) || !IsOctetString(signature) ||
      !asn1::Value(in, signature, &out->signature)) {
    return kBad;
  }
  // Unsigned attributes (a counter-signature, a time stamp) are passed over.
  if (rsi.PeekTag() == asn1::kContext1 && !rsi.Next(&unsigned_attrs)) return kBad;
  if (!rsi.AtEnd()) return kBad;

  // The SignedData's digest algorithm list names the signer's.
  bool listed = false;
  Reader rdigests(in, digest_algs);
  while (!rdigests.AtEnd()) {
    Element entry;
    asn1::Bytes entry_oid;
    if (!rdigests.Next(&entry)) return kBad;
    // Entries that are malformed or have non-plain parameters are passed over rather than refused;
    // only a plain match counts.
    if (PlainAlgorithm(in, entry, &entry_oid) && entry_oid == out->digest_oid) listed = true;
  }
  if (!listed) return kBad;

  // All structural checks come first, so NO_SIGNER_CERT is only reported for an otherwise
  // well-formed structure.
  if (!has_certs || !FindSignerCertificate(in, certs, sid, &out->signer_cert)) {
    return EXCHPACK_ERR_NO_SIGNER_CERT;
  }
  return EXCHPACK_OK;
}

namespace {

// Strict DER all the way down: definite, minimal lengths, and no
// constructed strings.
bool StrictDer(asn1::Span s, int depth) {
  asn1::Cbs r(s);
  while (!r.AtEnd()) {
    asn1::Element e;
    if (!r.Next(&e)) return false;
    // Primitive elements need no descent; their lengths were already checked by the reader.
    if ((e.tag & 0x20) == 0) continue;
    const bool universal = (e.tag & 0xC0) == 0;
    // A constructed universal element other than SEQUENCE or SET is refused. A constructed OCTET
    // STRING, tag 0x24, fails here, while a context-tagged 0xA0 is descended into.
    if (universal && e.tag != asn1::kSequence && e.tag != asn1::kSet) return false;
    if (depth >= asn1::kMaxDepth || !StrictDer(e.content, depth + 1)) return false;
  }
  return true;
}

// The value of the one attribute of type oid among the signed attributes:
// false when it is missing, repeated or has other than one value.
bool SingleAttribute(asn1::Span attrs, const asn1::Bytes& oid, asn1::Element* value) {
  // Any malformed attribute refuses the whole set, even one of another type than the one sought.
  bool found = false;
  asn1::Cbs r(attrs);
  while (!r.AtEnd()) {
    asn1::Element attr, type, values;
    if (!r.Expect(asn1::kSequence, &attr)) return false;
    asn1::Cbs ra(attr.content);
    if (!ra.Expect(asn1::kOid, &type) || !ra.Expect(asn1::kSet, &values) || !ra.AtEnd()) {
      return false;
    }
    if (!type.content.Equals(oid.data(), oid.size())) continue;
    asn1::Cbs rv(values.content);
    // A second attribute of the same type, or a value SET that does not hold exactly one value, is
    // refused.
    if (found || !rv.Next(value) || !rv.AtEnd()) return false;
    found = true;
  }
  return found;
}

// The signed attributes are DER (they are what the signature covers),
// sorted as a DER SET OF, and bind the content: its type is id-data and
// its digest is the one computed. 0, NOT_STRUCTURE or BAD_SIGNATURE.
int32_t CheckSignedAttributes(const asn1::Bytes& whole, const uint8_t* digest, size_t digest_len,
                              asn1::Span* content) {
  asn1::Cbs r({whole.data(), whole.size()});
  asn1::Element set;
  // The attributes must be exactly one [0] element with nothing after it, DER all the way down.
  if (!r.Expect(asn1::kContext0, &set) || !r.AtEnd() || !StrictDer(set.content, 0)) {
    return EXCHPACK_ERR_NOT_STRUCTURE;
  }
  asn1::Cbs sorted(set.content);
  asn1::Span previous;
  while (!sorted.AtEnd()) {
    asn1::Element attr;
    if (!sorted.Next(&attr)) return EXCHPACK_ERR_NOT_STRUCTURE;
    // Each attribute's encoding may not sort before the one ahead of it, byte by byte. Equal
    // neighbours pass here, but SingleAttribute refuses repeats of the two types it checks.
    if (previous.n > 0 && std::lexicographical_compare(attr.whole.p, attr.whole.p + attr.whole.n,
                                                       previous.p, previous.p + previous.n)) {
      return EXCHPACK_ERR_NOT_STRUCTURE;
    }
    previous = attr.whole;
  }
  asn1::Element type, message_digest;
  // A shape or order fault gives NOT_STRUCTURE above. A content type other than id-data, or a
  // digest other than the one computed, gives BAD_SIGNATURE here.
  if (!SingleAttribute(set.content, oid::kContentType, &type) || type.tag != asn1::kOid ||
      !type.content.Equals(oid::kData.data(), oid::kData.size()) ||
      !SingleAttribute(set.content, oid::kMessageDigest, &message_digest) ||
      message_digest.tag != asn1::kOctetString ||
      !message_digest.content.Equals(digest, digest_len)) {
    return EXCHPACK_ERR_BAD_SIGNATURE;
  }
  *content = set.content;
  return EXCHPACK_OK;
}

// When the signed attributes carry the signing certificate's hash
// (signingCertificateV2, SHA-256), the certificate carried must match it.
bool SigningCertificateMatches(asn1::Span attrs, const asn1::Bytes& signer_cert) {
  asn1::Element value;
  asn1::Cbs r(attrs);
  // Without a signingCertificateV2 attribute the check passes. With one, only its first occurrence
  // is examined.
  while (!r.AtEnd()) {
    asn1::Element attr, type, values;
    if (!r.Expect(asn1::kSequence, &attr)) return false;
    asn1::Cbs ra(attr.content);
    if (!ra.Expect(asn1::kOid, &type) || !ra.Expect(asn1::kSet, &values)) return false;
    if (!type.content.Equals(oid::kSigningCertificateV2.data(),
                             oid::kSigningCertificateV2.size())) {
      continue;
    }
    // SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2, ... }
    // ESSCertIDv2 ::= SEQUENCE { hashAlgorithm DEFAULT sha256, certHash, ... }
    asn1::Element list, first, item;
    asn1::Cbs rv(values.content);
    // Only the first value of the attribute and the first ESSCertIDv2 of its list are compared.
    if (!rv.Expect(asn1::kSequence, &value)) return false;
    asn1::Cbs rval(value.content);
    if (!rval.Expect(asn1::kSequence, &list)) return false;
    asn1::Cbs rlist(list.content);
    if (!rlist.Expect(asn1::kSequence, &first)) return false;
    asn1::Cbs rid(first.content);
    if (!rid.Next(&item)) return false;
    // The hashAlgorithm is optional. If the next item is a SEQUENCE, it is wrapped as pieces so
    // PlainAlgorithm can read it, and it must be plain SHA-256; then certHash follows.
    if (item.tag == asn1::kSequence) {
      const Pieces alg_bytes(item.whole);
      Element alg;
      asn1::Bytes alg_oid;
      if (!Reader(alg_bytes, 0, alg_bytes.size()).Next(&alg) ||
          !PlainAlgorithm(alg_bytes, alg, &alg_oid) || alg_oid != oid::kSha256 ||
          !rid.Next(&item)) {
        return false;
      }
    }
    uint8_t hash[32];
    if (item.tag != asn1::kOctetString || !Sha256(signer_cert.data(), signer_cert.size(), hash)) {
      return false;
    }
    // The hash is over the exact DER bytes of the signer certificate that FindSignerCertificate
    // kept.
    return item.content.Equals(hash, sizeof hash);
  }
  return true;
}

}  // namespace

int32_t VerifySignature(const Layout& layout) {
  const EVP_MD* md = nullptr;
  // A weak or unknown signer digest is reported before the certificate or signature algorithm is
  // looked at.
  if (int32_t rc = DigestOf(layout.digest_oid, &md); rc != EXCHPACK_OK) return rc;
  SslPtr<X509> cert = certs::DecodeDer(layout.signer_cert.data(), layout.signer_cert.size());
  // The key stays owned by the certificate, so cert must outlive every use of key below.
  EVP_PKEY* key = cert != nullptr ? X509_get0_pubkey(cert.get()) : nullptr;
  if (int32_t rc =
          SignatureFits(layout.signature_oid, layout.signature_plain, layout.digest_oid, key);
      rc != EXCHPACK_OK) {
    return rc;
  }

  SslPtr<EVP_MD_CTX> verify(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by verify
  if (verify == nullptr || EVP_DigestVerifyInit(verify.get(), &pctx, md, nullptr, key) != 1 ||
      (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
       EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)) {
    ERR_clear_error();
    return EXCHPACK_ERR_INTERNAL;
  }
  const Pieces& content = layout.econtent;
  int ok = 0;
  if (layout.has_attrs) {
    SslPtr<EVP_MD_CTX> digest_ctx(EVP_MD_CTX_new());
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // The content is fed to the digest stretch by stretch, in order, so a segmented eContent is
    // never joined.
    if (digest_ctx == nullptr || EVP_DigestInit_ex(digest_ctx.get(), md, nullptr) != 1 ||
        !Stream(content, 0, content.size(),
                [&](const uint8_t* d, size_t n) {
                  return EVP_DigestUpdate(digest_ctx.get(), d, n) == 1;
                }) ||
        EVP_DigestFinal_ex(digest_ctx.get(), digest, &digest_len) != 1) {
      return EXCHPACK_ERR_INTERNAL;
    }
    asn1::Span attrs;
    // The attributes must bind this digest before the signature over them means anything.
    if (int32_t rc = CheckSignedAttributes(layout.attrs, digest, digest_len, &attrs);
        rc != EXCHPACK_OK) {
      return rc;
    }
    if (!SigningCertificateMatches(attrs, layout.signer_cert)) return EXCHPACK_ERR_BAD_SIGNATURE;
    // The signature covers the attributes' DER encoding as a SET OF.
    asn1::Bytes set = layout.attrs;
    // The signature covers the attributes as an explicit SET OF. Implicit tagging changed only the
    // first byte, so replacing [0] with the SET tag restores the signed encoding. The copy is
    // needed because layout is const.
    set[0] = asn1::kSet;
    ok = EVP_DigestVerify(verify.get(), layout.signature.data(), layout.signature.size(),
                          set.data(), set.size());
  } else {
    // Without signed attributes, the signature is over the content itself, streamed into the
    // verify context.
    ok = Stream(content, 0, content.size(),
                [&](const uint8_t* d, size_t n) {
                  return EVP_DigestVerifyUpdate(verify.get(), d, n) == 1;
                })
             ? EVP_DigestVerifyFinal(verify.get(), layout.signature.data(), layout.signature.size())
             : 0;
  }
  // OpenSSL's error queue is emptied so a failed verify leaves nothing behind for the caller's
  // later OpenSSL calls.
  ERR_clear_error();
  return ok == 1 ? EXCHPACK_OK : EXCHPACK_ERR_BAD_SIGNATURE;
}

// P12toData_for_file_exchange and GetSignCertFromP12: reading the exchange
// structure as this library and other CMS writers make it. The outer
// SignedData and the EnvelopedData inside it are read as BER (definite or
// indefinite lengths, OCTET STRINGs in one piece or in segments) where they
// lie in the input, without a copy of the content; only the signed
// attributes, which the signature covers, must be DER. The signature is
// checked with the signer's certificate the structure carries, the content
// key is decrypted with the card's encryption key and the content is
// deciphered straight into the output.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "asn1/pieces.h"
#include "common.h"
#include "common/cert_role.h"
#include "signed_data.h"
#include "vorpin_dll.h"

namespace {

using Element = asn1::PieceElement;
using asn1::Pieces;
using Reader = asn1::PiecesReader;

constexpr size_t kBlockSize = 16;

namespace alg {
// 2.16.840.1.101.3.4.1.2 / .22 / .42
const asn1::Bytes kAes128Cbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
const asn1::Bytes kAes192Cbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
// 1.3.14.3.2.7, 1.2.840.113549.3.7 / .2 / .4
const asn1::Bytes kDesCbc = {0x2B, 0x0E, 0x03, 0x02, 0x07};
const asn1::Bytes kDesEde3Cbc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
const asn1::Bytes kRc2Cbc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x02};
const asn1::Bytes kRc4 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x04};
// 1.2.840.113549.1.9.16.1.23
const asn1::Bytes kAuthEnvelopedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                        0x01, 0x09, 0x10, 0x01, 0x17};
}  // namespace alg

struct CipherRow {
  const asn1::Bytes* oid;
  const EVP_CIPHER* (*cipher)();  // null: refused as unsafe
};

const CipherRow kCiphers[] = {
    {&oid::kAes256Cbc, EVP_aes_256_cbc},
    {&alg::kAes192Cbc, EVP_aes_192_cbc},
    {&alg::kAes128Cbc, EVP_aes_128_cbc},
    {&alg::kDesCbc, nullptr},
    {&alg::kDesEde3Cbc, nullptr},
    {&alg::kRc2Cbc, nullptr},
    {&alg::kRc4, nullptr},
};

struct Recipient {
  uint8_t rid_tag = 0;  // kSequence or kContext0Prim (a key identifier in any form)
  asn1::Bytes rid;      // the DER IssuerAndSerialNumber, or the subject key identifier
  asn1::Bytes key_alg;
  asn1::Bytes encrypted_key;
};

struct Envelope {
  std::vector<Recipient> recipients;
  const EVP_CIPHER* cipher = nullptr;
  asn1::Bytes iv;
  Pieces ciphertext;  // where it lies in the input
};

// A key transport recipient entry (the other kinds are passed over).
bool ReadRecipient(const Pieces& p, const Element& info, Recipient* rcp) {
  Element version, rid, alg, key;
  Reader r(p, info);
  if (!r.Next(&version) || asn1::SmallInteger(p, version) < 0 || !r.Next(&rid)) return false;
  if (rid.tag == asn1::kSequence) {
    if (!asn1::Whole(p, rid, &rcp->rid)) return false;
    rcp->rid_tag = asn1::kSequence;
  } else if (rid.tag == asn1::kContext0Prim || rid.tag == asn1::kContext0) {
    // The subject key identifier, an OCTET STRING: in BER also in segments.
    if (!asn1::Value(p, rid, &rcp->rid)) return false;
    rcp->rid_tag = asn1::kContext0Prim;
  } else {
    return false;
  }
  if (!r.Expect(asn1::kSequence, &alg) || !r.Next(&key) || !IsOctetString(key) ||
      !asn1::Value(p, key, &rcp->encrypted_key) || !r.AtEnd()) {
    return false;
  }
  Element alg_id;
  Reader ralg(p, alg);
  return ralg.Expect(asn1::kOid, &alg_id) && asn1::Value(p, alg_id, &rcp->key_alg);
}

// The content cipher and its IV: 0, NOT_STRUCTURE, WEAK_CIPHER or
// UNSUPPORTED.
int32_t ReadContentCipher(const Pieces& p, const Element& alg, Envelope* env) {
  Element id, params;
  asn1::Bytes cipher_oid;
  Reader r(p, alg);
  if (alg.tag != asn1::kSequence || !r.Expect(asn1::kOid, &id) ||
      !asn1::Value(p, id, &cipher_oid)) {
    return EXCHPACK_ERR_NOT_STRUCTURE;
  }
  const CipherRow* row = nullptr;
  for (const CipherRow& c : kCiphers) {
    if (*c.oid == cipher_oid) row = &c;
  }
  if (row == nullptr) return EXCHPACK_ERR_UNSUPPORTED;
  if (row->cipher == nullptr) return EXCHPACK_ERR_WEAK_CIPHER;
  env->cipher = row->cipher();
  if (!r.Next(&params) || !IsOctetString(params) || !asn1::Value(p, params, &env->iv) ||
      env->iv.size() != kBlockSize || !r.AtEnd()) {
    return EXCHPACK_ERR_NOT_STRUCTURE;
  }
  return EXCHPACK_OK;
}

int32_t ReadEnvelope(const Pieces& p, Envelope* env) {
  constexpr int32_t kBad = EXCHPACK_ERR_NOT_STRUCTURE;
  Element ci, type, a0, ed;
  Reader top(p, 0, p.size());
  if (!top.Expect(asn1::kSequence, &ci) || !top.AtEnd()) return kBad;
  Reader rci(p, ci);
  if (!rci.Next(&type)) return kBad;
  // AES-GCM comes as an AuthEnvelopedData, which this library does not open.
  if (asn1::IsOid(p, type, alg::kAuthEnvelopedData)) return EXCHPACK_ERR_UNSUPPORTED;
  if (!asn1::IsOid(p, type, oid::kEnvelopedData) || !rci.Expect(asn1::kContext0, &a0) ||
      !rci.AtEnd()) {
    return kBad;
  }
  Reader ra0(p, a0);
  if (!ra0.Expect(asn1::kSequence, &ed) || !ra0.AtEnd()) return kBad;

  Element version, originator, infos, eci, unprotected;
  Reader red(p, ed);
  if (!red.Next(&version) || asn1::SmallInteger(p, version) < 0) return kBad;
  if (red.PeekTag() == asn1::kContext0 && !red.Next(&originator)) return kBad;
  if (!red.Expect(asn1::kSet, &infos) || !red.Expect(asn1::kSequence, &eci)) return kBad;
  if (red.PeekTag() == asn1::kContext1 && !red.Next(&unprotected)) return kBad;
  if (!red.AtEnd()) return kBad;

  Reader rinfos(p, infos);
  while (!rinfos.AtEnd()) {
    Element info;
    if (!rinfos.Next(&info)) return kBad;
    if (info.tag != asn1::kSequence) continue;  // not a key transport recipient
    Recipient rcp;
    if (!ReadRecipient(p, info, &rcp)) return kBad;
    env->recipients.push_back(std::move(rcp));
  }

  Element ctype, content_alg, ciphertext;
  Reader reci(p, eci);
  if (!reci.Next(&ctype) || !asn1::IsOid(p, ctype, oid::kData) ||
      !reci.Expect(asn1::kSequence, &content_alg)) {
    return kBad;
  }
  if (int32_t rc = ReadContentCipher(p, content_alg, env); rc != EXCHPACK_OK) return rc;
  if (!reci.Next(&ciphertext) || !reci.AtEnd() ||
      !asn1::OctetPieces(p, ciphertext, asn1::kContext0Prim, &env->ciphertext)) {
    return kBad;
  }
  return EXCHPACK_OK;
}

// The recipient entry of the card's encryption certificate, or null.
const Recipient* FindRecipient(const Envelope& env, X509* card_cert) {
  const asn1::Bytes ias = IssuerAndSerial(card_cert);
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(card_cert);
  for (const Recipient& r : env.recipients) {
    if (r.rid_tag == asn1::kSequence && r.rid == ias) return &r;
    if (r.rid_tag == asn1::kContext0Prim && ski != nullptr &&
        asn1::Span{r.rid.data(), r.rid.size()}.Equals(
            ASN1_STRING_get0_data(ski), static_cast<size_t>(ASN1_STRING_length(ski)))) {
      return &r;
    }
  }
  return nullptr;
}

struct ContentKey {
  uint8_t bytes[512];
  int32_t len = sizeof bytes;
  ~ContentKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// A cipher context for CBC blocks without padding.
SslPtr<EVP_CIPHER_CTX> Decipher(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv) {
  SslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return nullptr;
  }
  return ctx;
}

int32_t Unwrap(raw_data_st* out, raw_data_st* in, const unsigned char* reserved,
               int32_t reserved_len, const char* pin) {
  if (!RecordUsable(out) || !RecordUsable(in) || reserved != nullptr || reserved_len != 0 ||
      pin == nullptr) {
    return EXCHPACK_ERR_ARGUMENT;
  }
  Layout layout;
  if (int32_t rc = ReadLayout({in->data, static_cast<size_t>(in->length)}, &layout);
      rc != EXCHPACK_OK) {
    // Without its signer's certificate the signature cannot be checked.
    return rc == EXCHPACK_ERR_NO_SIGNER_CERT ? EXCHPACK_ERR_BAD_SIGNATURE : rc;
  }
  if (int32_t rc = VerifySignature(layout); rc != EXCHPACK_OK) return rc;
  Envelope env;
  if (int32_t rc = ReadEnvelope(layout.econtent, &env); rc != EXCHPACK_OK) return rc;

  SslPtr<X509> card_cert;
  asn1::Bytes card_der;
  if (int32_t rc = ReadCardCertificate(1, &card_cert, &card_der); rc != EXCHPACK_OK) return rc;
  const Recipient* recipient = FindRecipient(env, card_cert.get());
  // A card whose certificates carry no key usage may give them in listing
  // order before the login, so the data may name the other one while the
  // card decrypts with its decryption key all the same. A certificate that
  // states its key usage was chosen by it: nothing more is read then. A
  // failed read, or a key the card cannot decrypt, answers as before.
  const bool other_certificate = recipient == nullptr && card::RoleUntold(card_cert.get()) &&
                                 ReadCardCertificate(0, &card_cert, &card_der) == EXCHPACK_OK &&
                                 card::RoleUntold(card_cert.get());
  if (other_certificate) recipient = FindRecipient(env, card_cert.get());
  if (recipient == nullptr) return EXCHPACK_ERR_NOT_RECIPIENT;
  // The card decrypts RSA PKCS#1 v1.5 only (not RSA-OAEP).
  if (recipient->key_alg != oid::kRsaEncryption) return EXCHPACK_ERR_UNSUPPORTED;

  ContentKey key;
  const int32_t rc = vorpin_prikey_decrypt(
      recipient->encrypted_key.data(), static_cast<int32_t>(recipient->encrypted_key.size()),
      key.bytes, &key.len, reinterpret_cast<const unsigned char*>(pin),
      static_cast<int32_t>(std::strlen(pin)));
  const int32_t key_failure =
      other_certificate ? EXCHPACK_ERR_NOT_RECIPIENT : EXCHPACK_ERR_KEY_DECRYPT;
  if (rc != VORPIN_OK) return CardCode(rc, key_failure);
  if (key.len != EVP_CIPHER_get_key_length(env.cipher)) return key_failure;

  // The last block first: its padding gives the plaintext's length, so a
  // corrupted end or a result too large for the record is refused before
  // anything is written.
  const Pieces& ct = env.ciphertext;
  const size_t n = ct.size();
  if (n == 0 || n % kBlockSize != 0) return EXCHPACK_ERR_CONTENT;
  struct Tail {
    uint8_t iv[kBlockSize];
    uint8_t block[kBlockSize];
    uint8_t plain[kBlockSize];
    ~Tail() { OPENSSL_cleanse(plain, sizeof plain); }
  } tail;
  if (n == kBlockSize) {
    std::memcpy(tail.iv, env.iv.data(), kBlockSize);
  } else if (!ct.Copy(n - 2 * kBlockSize, kBlockSize, tail.iv)) {
    return EXCHPACK_ERR_INTERNAL;
  }
  int len = 0;
  SslPtr<EVP_CIPHER_CTX> last = Decipher(env.cipher, key.bytes, tail.iv);
  if (!ct.Copy(n - kBlockSize, kBlockSize, tail.block) || last == nullptr ||
      EVP_DecryptUpdate(last.get(), tail.plain, &len, tail.block, kBlockSize) != 1 ||
      len != static_cast<int>(kBlockSize)) {
    return EXCHPACK_ERR_INTERNAL;
  }
  const size_t pad = tail.plain[kBlockSize - 1];
  bool padding_ok = pad >= 1 && pad <= kBlockSize;
  for (size_t i = 0; padding_ok && i < pad; ++i) padding_ok = tail.plain[kBlockSize - 1 - i] == pad;
  if (!padding_ok) return EXCHPACK_ERR_CONTENT;
  const size_t plain_len = n - pad;
  if (plain_len > static_cast<size_t>(out->length)) return EXCHPACK_ERR_OUTPUT_TOO_SMALL;

  // Everything that can fail short of the cipher itself is behind us: the
  // body goes straight into the output.
  const size_t body = n - kBlockSize;
  SslPtr<EVP_CIPHER_CTX> ctx = Decipher(env.cipher, key.bytes, env.iv.data());
  if (ctx == nullptr) return EXCHPACK_ERR_INTERNAL;
  uint8_t* to = out->data;
  const bool ok = Stream(ct, 0, body, [&](const uint8_t* d, size_t step) {
    int produced = 0;
    if (EVP_DecryptUpdate(ctx.get(), to, &produced, d, static_cast<int>(step)) != 1) return false;
    to += produced;
    return true;
  });
  if (!ok || static_cast<size_t>(to - out->data) != body) {
    OPENSSL_cleanse(out->data, body);
    return EXCHPACK_ERR_INTERNAL;
  }
  if (plain_len > body) std::memcpy(out->data + body, tail.plain, plain_len - body);
  out->length = static_cast<int32_t>(plain_len);
  return EXCHPACK_OK;
}

int32_t SignerCertificate(raw_data_st* in, raw_data_st* out) {
  if (!RecordUsable(in) || !RecordUsable(out)) return EXCHPACK_ERR_ARGUMENT;
  Layout layout;
  if (int32_t rc = ReadLayout({in->data, static_cast<size_t>(in->length)}, &layout);
      rc != EXCHPACK_OK) {
    return rc;
  }
  if (layout.signer_cert.size() > static_cast<size_t>(out->length)) {
    return EXCHPACK_ERR_OUTPUT_TOO_SMALL;
  }
  std::memcpy(out->data, layout.signer_cert.data(), layout.signer_cert.size());
  out->length = static_cast<int32_t>(layout.signer_cert.size());
  return EXCHPACK_OK;
}

}  // namespace

extern "C" EXCHPACK_API int32_t EXCHPACK_CDECL
P12toData_for_file_exchange(raw_data_st* out, raw_data_st* in, const unsigned char* reserved,
                            int32_t reserved_len, const char* pin) {
  return Guarded([&] { return Unwrap(out, in, reserved, reserved_len, pin); });
}

extern "C" EXCHPACK_API int32_t EXCHPACK_CDECL GetSignCertFromP12(raw_data_st* in,
                                                                  raw_data_st* out) {
  return Guarded([&] { return SignerCertificate(in, out); });
}

// DatatoP12_withcert: the data enveloped for the recipient, then signed with
// the card. The whole structure's size is known before anything is written,
// so it is checked against the output record's capacity first. The content
// is enciphered twice in cache-sized steps: once for the digest that the
// card signs, then straight into the output, which is written only once the
// card has signed.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common.h"
#include "common/cert_decode.h"
#include "common/cert_role.h"
#include "vorpin_dll.h"

namespace {

constexpr size_t kKeySize = 32;    // AES-256
constexpr size_t kBlockSize = 16;  // AES block and IV
constexpr int kChunk = 1 << 16;    // bytes enciphered and digested at a time

// Wipes the content key on every way out.
struct KeyMaterial {
  uint8_t key[kKeySize];
  uint8_t iv[kBlockSize];
  ~KeyMaterial() { OPENSSL_cleanse(key, sizeof key); }
};

asn1::Bytes AlgorithmWithNull(const asn1::Bytes& oid) {
  const asn1::Bytes id = asn1::Tlv(asn1::kOid, oid);
  const asn1::Bytes null = {asn1::kNull, 0x00};
  return asn1::Tlv(asn1::kSequence, asn1::Cat({&id, &null}));
}

asn1::Bytes Attribute(const asn1::Bytes& oid, const asn1::Bytes& value) {
  const asn1::Bytes id = asn1::Tlv(asn1::kOid, oid);
  const asn1::Bytes values = asn1::Tlv(asn1::kSet, value);
  return asn1::Tlv(asn1::kSequence, asn1::Cat({&id, &values}));
}

// The signing time: UTCTime for the years 1950 to 2049, GeneralizedTime
// otherwise.
asn1::Bytes SigningTime(std::time_t now) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  const int year = tm.tm_year + 1900;
  char text[32];
  if (year >= 1950 && year < 2050) {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return asn1::Tlv(asn1::kUtcTime, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  }
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return asn1::Tlv(asn1::kGeneralizedTime, reinterpret_cast<const uint8_t*>(text),
                   std::strlen(text));
}

// The content of the signed attributes (a DER SET OF, sorted by encoding):
// content type, signing time, message digest, and the signing certificate's
// SHA-256 hash so that the certificate carried cannot be exchanged.
asn1::Bytes SignedAttributes(const asn1::Bytes& time, const uint8_t* digest,
                             const uint8_t* cert_hash) {
  const asn1::Bytes data = asn1::Tlv(asn1::kOid, oid::kData);
  const asn1::Bytes digest_value = asn1::Tlv(asn1::kOctetString, digest, SHA256_DIGEST_LENGTH);
  const asn1::Bytes cert_id =
      asn1::Tlv(asn1::kSequence, asn1::Tlv(asn1::kOctetString, cert_hash, SHA256_DIGEST_LENGTH));
  const asn1::Bytes signing_cert = asn1::Tlv(asn1::kSequence, asn1::Tlv(asn1::kSequence, cert_id));
  std::vector<asn1::Bytes> attributes = {Attribute(oid::kContentType, data),
                                         Attribute(oid::kSigningTime, time),
                                         Attribute(oid::kMessageDigest, digest_value),
                                         Attribute(oid::kSigningCertificateV2, signing_cert)};
  std::sort(attributes.begin(), attributes.end());
  asn1::Bytes content;
  for (const asn1::Bytes& a : attributes) content.insert(content.end(), a.begin(), a.end());
  return content;
}

// The content key encrypted for the recipient, RSA PKCS#1 v1.5.
int32_t EncryptKey(EVP_PKEY* recipient, const uint8_t* key, asn1::Bytes* out) {
  SslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(recipient, nullptr));
  size_t len = 0;
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, key, kKeySize) <= 0) {
    return EXCHPACK_ERR_RECIPIENT_CERT;
  }
  out->resize(len);
  if (EVP_PKEY_encrypt(ctx.get(), out->data(), &len, key, kKeySize) <= 0) {
    return EXCHPACK_ERR_INTERNAL;
  }
  out->resize(len);
  return EXCHPACK_OK;
}

// A cipher context for the content, AES-256-CBC with PKCS#7 padding.
SslPtr<EVP_CIPHER_CTX> Encipher(const KeyMaterial& km) {
  SslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, km.key, km.iv) != 1) {
    return nullptr;
  }
  return ctx;
}

// Enciphers n bytes of plain in cache-sized steps; sink(p, len) takes each
// piece of ciphertext. scratch (kChunk + kBlockSize bytes) receives the
// pieces, or null to encipher straight into out. Returns the bytes
// produced, or -1.
template <class Sink>
long long EncipherSteps(EVP_CIPHER_CTX* ctx, const uint8_t* plain, size_t n, uint8_t* scratch,
                        uint8_t* out, Sink sink) {
  size_t written = 0;
  for (size_t done = 0; done < n;) {
    const int step = static_cast<int>(std::min<size_t>(kChunk, n - done));
    uint8_t* to = scratch != nullptr ? scratch : out + written;
    int len = 0;
    if (EVP_EncryptUpdate(ctx, to, &len, plain + done, step) != 1) return -1;
    if (!sink(to, static_cast<size_t>(len))) return -1;
    written += static_cast<size_t>(len);
    done += static_cast<size_t>(step);
  }
  uint8_t* to = scratch != nullptr ? scratch : out + written;
  int len = 0;
  if (EVP_EncryptFinal_ex(ctx, to, &len) != 1 || !sink(to, static_cast<size_t>(len))) return -1;
  return static_cast<long long>(written) + len;
}

uint8_t* Put(uint8_t* p, const asn1::Bytes& bytes) {
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// Whether signature is the PKCS#1 v1.5 signature of key over the SHA-256
// hash of attrs_set.
bool SignedBy(EVP_PKEY* key, const asn1::Bytes& signature, const asn1::Bytes& attrs_set) {
  SslPtr<EVP_MD_CTX> check(EVP_MD_CTX_new());
  EVP_PKEY_CTX* check_pctx = nullptr;
  const bool ok = check != nullptr &&
                  EVP_DigestVerifyInit(check.get(), &check_pctx, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(check_pctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_DigestVerify(check.get(), signature.data(), signature.size(),
                                   attrs_set.data(), attrs_set.size()) == 1;
  ERR_clear_error();
  return ok;
}

// On a card whose certificates carry no key usage and whose keys are
// hidden before the login, the certificate read then may be the first one
// listed, while the card signs with its signing key. True, with the card's
// other certificate in other, when both carry no key usage and the
// signature verifies with its key; anything else, a failed read included,
// leaves the refusal as it was.
bool OtherCertificateSigned(X509* signer, const asn1::Bytes& signature,
                            const asn1::Bytes& attrs_set, SslPtr<X509>* other,
                            asn1::Bytes* other_der) {
  if (!card::RoleUntold(signer) || ReadCardCertificate(1, other, other_der) != EXCHPACK_OK ||
      !card::RoleUntold(other->get())) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(other->get());
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
         SignedBy(key, signature, attrs_set);
}

int32_t WrapAs(raw_data_st* in, raw_data_st* out, const char* pin, EVP_PKEY* recipient_key,
               const asn1::Bytes& rid, X509* signer, const asn1::Bytes& signer_der,
               bool other_allowed);

int32_t Wrap(raw_data_st* in, raw_data_st* out, const unsigned char* cert, int32_t cert_len,
             const char* pin) {
  if (!RecordUsable(in) || !RecordUsable(out) || cert == nullptr || cert_len <= 0 ||
      pin == nullptr) {
    return EXCHPACK_ERR_ARGUMENT;
  }

  SslPtr<X509> recipient = certs::Decode(cert, static_cast<size_t>(cert_len));
  if (recipient == nullptr) return EXCHPACK_ERR_RECIPIENT_CERT;
  EVP_PKEY* recipient_key = X509_get0_pubkey(recipient.get());
  // PKCS#1 v1.5 needs 11 bytes of the modulus besides the content key.
  if (recipient_key == nullptr || EVP_PKEY_get_base_id(recipient_key) != EVP_PKEY_RSA ||
      EVP_PKEY_get_size(recipient_key) < static_cast<int>(kKeySize) + 11) {
    return EXCHPACK_ERR_RECIPIENT_CERT;
  }
  const asn1::Bytes rid = IssuerAndSerial(recipient.get());
  if (rid.empty()) return EXCHPACK_ERR_RECIPIENT_CERT;

  SslPtr<X509> signer;
  asn1::Bytes signer_der;
  if (int32_t rc = ReadCardCertificate(0, &signer, &signer_der); rc != EXCHPACK_OK) return rc;
  return WrapAs(in, out, pin, recipient_key, rid, signer.get(), signer_der, true);
}

// Wrap with the card certificate signer (DER signer_der) as the signer's.
// The signed attributes hold that certificate's hash: when the card signed
// with the key of its other certificate, the structure is made once more
// for that certificate (other_allowed; see OtherCertificateSigned).
int32_t WrapAs(raw_data_st* in, raw_data_st* out, const char* pin, EVP_PKEY* recipient_key,
               const asn1::Bytes& rid, X509* signer, const asn1::Bytes& signer_der,
               bool other_allowed) {
  EVP_PKEY* signer_key = X509_get0_pubkey(signer);
  if (signer_key == nullptr || EVP_PKEY_get_base_id(signer_key) != EVP_PKEY_RSA) {
    return EXCHPACK_ERR_CARD_CERT;
  }
  const size_t sig_len = static_cast<size_t>(EVP_PKEY_get_size(signer_key));
  const asn1::Bytes sid = IssuerAndSerial(signer);
  if (sid.empty()) return EXCHPACK_ERR_CARD_CERT;

  KeyMaterial km;
  if (RAND_bytes(km.key, sizeof km.key) != 1 || RAND_bytes(km.iv, sizeof km.iv) != 1) {
    return EXCHPACK_ERR_INTERNAL;
  }
  asn1::Bytes encrypted_key;
  if (int32_t rc = EncryptKey(recipient_key, km.key, &encrypted_key); rc != EXCHPACK_OK) {
    return rc;
  }

  // ---- The EnvelopedData: everything before the ciphertext, then its size.
  const size_t n = static_cast<size_t>(in->length);
  const size_t ct_len = (n / kBlockSize + 1) * kBlockSize;
  const asn1::Bytes version0 = {asn1::kInteger, 0x01, 0x00};
  const asn1::Bytes key_alg = AlgorithmWithNull(oid::kRsaEncryption);
  const asn1::Bytes key_value = asn1::Tlv(asn1::kOctetString, encrypted_key);
  const asn1::Bytes recipient_infos = asn1::Tlv(
      asn1::kSet, asn1::Tlv(asn1::kSequence, asn1::Cat({&version0, &rid, &key_alg, &key_value})));
  const asn1::Bytes data_oid = asn1::Tlv(asn1::kOid, oid::kData);
  const asn1::Bytes iv = asn1::Tlv(asn1::kOctetString, km.iv, sizeof km.iv);
  const asn1::Bytes aes_oid = asn1::Tlv(asn1::kOid, oid::kAes256Cbc);
  const asn1::Bytes content_alg = asn1::Tlv(asn1::kSequence, asn1::Cat({&aes_oid, &iv}));
  const asn1::Bytes ct_header = asn1::Header(asn1::kContext0Prim, ct_len);
  const size_t eci_len = data_oid.size() + content_alg.size() + ct_header.size() + ct_len;
  const size_t env_len = version0.size() + recipient_infos.size() + asn1::TlvSize(eci_len);
  const asn1::Bytes enveloped_oid = asn1::Tlv(asn1::kOid, oid::kEnvelopedData);
  const size_t env_ci_len = enveloped_oid.size() + asn1::TlvSize(asn1::TlvSize(env_len));
  const asn1::Bytes env_ci_header = asn1::Header(asn1::kSequence, env_ci_len);
  const asn1::Bytes env_a0_header = asn1::Header(asn1::kContext0, asn1::TlvSize(env_len));
  const asn1::Bytes env_header = asn1::Header(asn1::kSequence, env_len);
  const asn1::Bytes eci_header = asn1::Header(asn1::kSequence, eci_len);
  const asn1::Bytes env_prefix =
      asn1::Cat({&env_ci_header, &enveloped_oid, &env_a0_header, &env_header, &version0,
                 &recipient_infos, &eci_header, &data_oid, &content_alg, &ct_header});
  const size_t env_total = env_prefix.size() + ct_len;

  // ---- The SignedData around it.
  uint8_t cert_hash[SHA256_DIGEST_LENGTH];
  if (!Sha256(signer_der.data(), signer_der.size(), cert_hash)) return EXCHPACK_ERR_INTERNAL;
  const asn1::Bytes time = SigningTime(std::time(nullptr));
  uint8_t digest[SHA256_DIGEST_LENGTH] = {};
  const size_t attrs_len = SignedAttributes(time, digest, cert_hash).size();

  const asn1::Bytes version1 = {asn1::kInteger, 0x01, 0x01};
  const asn1::Bytes digest_alg = AlgorithmWithNull(oid::kSha256);
  const asn1::Bytes digest_algs = asn1::Tlv(asn1::kSet, digest_alg);
  const asn1::Bytes certificates = asn1::Tlv(asn1::kContext0, signer_der);
  const asn1::Bytes sig_alg = AlgorithmWithNull(oid::kRsaEncryption);
  const size_t si_len = version1.size() + sid.size() + digest_alg.size() +
                        asn1::TlvSize(attrs_len) + sig_alg.size() + asn1::TlvSize(sig_len);
  const size_t infos_len = asn1::TlvSize(si_len);
  const size_t encap_len = data_oid.size() + asn1::TlvSize(asn1::TlvSize(env_total));
  const size_t sd_len = version1.size() + digest_algs.size() + asn1::TlvSize(encap_len) +
                        certificates.size() + asn1::TlvSize(infos_len);
  const asn1::Bytes signed_oid = asn1::Tlv(asn1::kOid, oid::kSignedData);
  const size_t ci_len = signed_oid.size() + asn1::TlvSize(asn1::TlvSize(sd_len));
  const size_t total = asn1::TlvSize(ci_len);
  if (total > static_cast<size_t>(out->length)) return EXCHPACK_ERR_OUTPUT_TOO_SMALL;

  // ---- Digest the content: a first pass enciphers into a small scratch
  // buffer, so that nothing is written before the card has signed (a
  // refusal leaves the output as it was). Both cipher contexts are made
  // before the card is asked, so the second pass, straight into the output,
  // allocates nothing.
  SslPtr<EVP_CIPHER_CTX> digest_pass = Encipher(km);
  SslPtr<EVP_CIPHER_CTX> write_pass = Encipher(km);
  SslPtr<EVP_MD_CTX> sha(EVP_MD_CTX_new());
  asn1::Bytes scratch(static_cast<size_t>(kChunk) + kBlockSize);
  if (digest_pass == nullptr || write_pass == nullptr || sha == nullptr ||
      EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(sha.get(), env_prefix.data(), env_prefix.size()) != 1) {
    return EXCHPACK_ERR_INTERNAL;
  }
  const long long digested = EncipherSteps(
      digest_pass.get(), in->data, n, scratch.data(), nullptr,
      [&](const uint8_t* c, size_t len) { return EVP_DigestUpdate(sha.get(), c, len) == 1; });
  if (digested != static_cast<long long>(ct_len) ||
      EVP_DigestFinal_ex(sha.get(), digest, nullptr) != 1) {
    return EXCHPACK_ERR_INTERNAL;
  }

  // ---- Sign the attributes on the card: a DER DigestInfo of their SHA-256
  // hash with selector 0 gives the standard PKCS#1 v1.5 signature.
  const asn1::Bytes attrs = SignedAttributes(time, digest, cert_hash);
  if (attrs.size() != attrs_len) return EXCHPACK_ERR_INTERNAL;
  const asn1::Bytes attrs_set = asn1::Tlv(asn1::kSet, attrs);
  uint8_t attrs_hash[SHA256_DIGEST_LENGTH];
  if (!Sha256(attrs_set.data(), attrs_set.size(), attrs_hash)) return EXCHPACK_ERR_INTERNAL;
  const asn1::Bytes hash_value = asn1::Tlv(asn1::kOctetString, attrs_hash, sizeof attrs_hash);
  const asn1::Bytes digest_info = asn1::Tlv(asn1::kSequence, asn1::Cat({&digest_alg, &hash_value}));
  asn1::Bytes signature(sig_len);
  int32_t produced = static_cast<int32_t>(signature.size());
  const int32_t rc =
      vorpin_sign(digest_info.data(), static_cast<int32_t>(digest_info.size()), signature.data(),
                  &produced, VORPIN_HASH_NONE, reinterpret_cast<const unsigned char*>(pin),
                  static_cast<int32_t>(std::strlen(pin)));
  if (rc != VORPIN_OK) return CardCode(rc, EXCHPACK_ERR_SIGN);
  signature.resize(static_cast<size_t>(produced));
  // A card that signed with another key than its signing certificate's
  // would give a structure whose signature never verifies: refused here
  // instead of reported as made, unless the key is that of the card's
  // other certificate.
  if (static_cast<size_t>(produced) != sig_len || !SignedBy(signer_key, signature, attrs_set)) {
    SslPtr<X509> other;
    asn1::Bytes other_der;
    if (other_allowed && OtherCertificateSigned(signer, signature, attrs_set, &other, &other_der)) {
      return WrapAs(in, out, pin, recipient_key, rid, other.get(), other_der, false);
    }
    return EXCHPACK_ERR_SIGN;
  }

  // ---- Write the structure.
  uint8_t* p = out->data;
  p = asn1::PutHeader(p, asn1::kSequence, ci_len);
  p = Put(p, signed_oid);
  p = asn1::PutHeader(p, asn1::kContext0, asn1::TlvSize(sd_len));
  p = asn1::PutHeader(p, asn1::kSequence, sd_len);
  p = Put(p, version1);
  p = Put(p, digest_algs);
  p = asn1::PutHeader(p, asn1::kSequence, encap_len);
  p = Put(p, data_oid);
  p = asn1::PutHeader(p, asn1::kContext0, asn1::TlvSize(env_total));
  p = asn1::PutHeader(p, asn1::kOctetString, env_total);
  p = Put(p, env_prefix);
  const long long enciphered = EncipherSteps(write_pass.get(), in->data, n, nullptr, p,
                                             [](const uint8_t*, size_t) { return true; });
  if (enciphered != static_cast<long long>(ct_len)) return EXCHPACK_ERR_INTERNAL;
  p += ct_len;

  // ---- The certificate and the signer information.
  p = Put(p, certificates);
  p = asn1::PutHeader(p, asn1::kSet, infos_len);
  p = asn1::PutHeader(p, asn1::kSequence, si_len);
  p = Put(p, version1);
  p = Put(p, sid);
  p = Put(p, digest_alg);
  p = asn1::PutHeader(p, asn1::kContext0, attrs.size());
  p = Put(p, attrs);
  p = Put(p, sig_alg);
  p = asn1::PutHeader(p, asn1::kOctetString, sig_len);
  p = Put(p, signature);
  if (static_cast<size_t>(p - out->data) != total) return EXCHPACK_ERR_INTERNAL;
  out->length = static_cast<int32_t>(total);
  return EXCHPACK_OK;
}

}  // namespace

extern "C" EXCHPACK_API int32_t EXCHPACK_CDECL DatatoP12_withcert(raw_data_st* in, raw_data_st* out,
                                                                  const unsigned char* cert,
                                                                  int32_t cert_len,
                                                                  const char* pin) {
  return Guarded([&] { return Wrap(in, out, cert, cert_len, pin); });
}

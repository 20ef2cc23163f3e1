#include "envelope.h"

#include <limits.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "asn1/asn1.h"
#include "common/cert_decode.h"
#include "common/cert_role.h"
#include "ossl.h"
#include "sigenv_dll.h"
#include "value_in_place.h"

namespace sigenv {

namespace {

// Bytes of the caller lent to strings of a SignedData while it is built and
// encoded, instead of copies (a large content or attribute is not held
// twice): the strings are emptied again before the SignedData is released,
// so it never frees them. Declare it after the SignedData that holds them.
class LentBytes {
 public:
  LentBytes() = default;
  ~LentBytes() { TakeBack(); }
  LentBytes(LentBytes&& other) noexcept : strings_(std::move(other.strings_)) {
    other.strings_.clear();
  }
  LentBytes& operator=(LentBytes&& other) noexcept {
    if (this != &other) {
      TakeBack();
      strings_ = std::move(other.strings_);
      other.strings_.clear();
    }
    return *this;
  }
  LentBytes(const LentBytes&) = delete;
  LentBytes& operator=(const LentBytes&) = delete;
  // s holds lent bytes from now on.
  void Add(ASN1_STRING* s) { strings_.push_back(s); }
  // Empties a string that holds lent bytes (ASN1_STRING_set0 would free
  // them).
  static void Empty(ASN1_STRING* s) noexcept {
    s->data = nullptr;
    s->length = 0;
  }

 private:
  void TakeBack() noexcept {
    for (ASN1_STRING* s : strings_) Empty(s);
    strings_.clear();
  }
  std::vector<ASN1_STRING*> strings_;
};

// DER prefix of a DigestInfo for SHA-256; the 32 digest bytes follow.
const unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                 0x01, 0x05, 0x00, 0x04, 0x20};

// One attribute's DER as two pieces: head, then tail (the value of a large
// attribute, not copied).
struct AttributePieces {
  X509_ATTRIBUTE* attribute = nullptr;
  std::vector<unsigned char> head;
  const unsigned char* tail = nullptr;
  size_t tail_size = 0;
  size_t size() const { return head.size() + tail_size; }
  unsigned char at(size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
};

// A value from this size on is digested where it lies.
constexpr int kLargeValue = 1024;

bool Pieces(X509_ATTRIBUTE* attribute, AttributePieces* out) {
  ASN1_TYPE* one =
      X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
  // A SEQUENCE value is kept as its own DER, which the attribute's DER
  // holds unchanged.
  if (one != nullptr && one->type == V_ASN1_SEQUENCE && one->value.sequence != nullptr &&
      one->value.sequence->length >= kLargeValue) {
    ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    const int oid_len = i2d_ASN1_OBJECT(type, nullptr);
    if (oid_len <= 0) return false;
    std::vector<unsigned char> oid(static_cast<size_t>(oid_len));
    unsigned char* p = oid.data();
    if (i2d_ASN1_OBJECT(type, &p) != oid_len) return false;
    out->tail = one->value.sequence->data;
    out->tail_size = static_cast<size_t>(one->value.sequence->length);
    std::vector<unsigned char> values;  // the SET of the one value, without it
    asn1::AppendHeader(&values, asn1::kSet, out->tail_size);
    asn1::AppendHeader(&out->head, asn1::kSequence, oid.size() + values.size() + out->tail_size);
    out->head.insert(out->head.end(), oid.begin(), oid.end());
    out->head.insert(out->head.end(), values.begin(), values.end());
    return true;
  }
  const int len = i2d_X509_ATTRIBUTE(attribute, nullptr);
  if (len <= 0) return false;
  out->head.resize(static_cast<size_t>(len));
  unsigned char* p = out->head.data();
  return i2d_X509_ATTRIBUTE(attribute, &p) == len;
}

// The order of DER SET OF: as byte strings, a prefix first.
bool DerBefore(const AttributePieces& a, const AttributePieces& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.at(i) != b.at(i)) return a.at(i) < b.at(i);
  }
  return a.size() < b.size();
}

}  // namespace

bool DigestAttributes(STACK_OF(X509_ATTRIBUTE) * attributes, bool sort, const EVP_MD* md,
                      unsigned char* out, unsigned int* len) {
  const int n = sk_X509_ATTRIBUTE_num(attributes);
  if (n < 0) return false;
  std::vector<AttributePieces> pieces(static_cast<size_t>(n));
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    AttributePieces& p = pieces[static_cast<size_t>(i)];
    p.attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (!Pieces(p.attribute, &p)) return false;
    total += p.size();
  }
  if (sort) {
    std::stable_sort(pieces.begin(), pieces.end(), DerBefore);
    for (int i = 0; i < n; ++i) {
      sk_X509_ATTRIBUTE_set(attributes, i, pieces[static_cast<size_t>(i)].attribute);
    }
  }
  std::vector<unsigned char> head;
  asn1::AppendHeader(&head, asn1::kSet, total);
  SslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), head.data(), head.size()) != 1) {
    return false;
  }
  for (const AttributePieces& p : pieces) {
    if (EVP_DigestUpdate(ctx.get(), p.head.data(), p.head.size()) != 1 ||
        (p.tail_size > 0 && EVP_DigestUpdate(ctx.get(), p.tail, p.tail_size) != 1)) {
      return false;
    }
  }
  return EVP_DigestFinal_ex(ctx.get(), out, len) == 1;
}

namespace {

bool VerifyOne(PKCS7_SIGNER_INFO* si, STACK_OF(X509) * certs, const unsigned char* content,
               size_t size) {
  if (si == nullptr || si->issuer_and_serial == nullptr || si->digest_alg == nullptr ||
      si->enc_digest == nullptr || certs == nullptr) {
    return false;
  }
  X509* cert = X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer,
                                              si->issuer_and_serial->serial);
  if (cert == nullptr) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  if (key == nullptr || md == nullptr) return false;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(content, size, digest, &digest_len, md, nullptr) != 1) return false;

  SslPtr<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new(key, nullptr));
  if (check == nullptr || EVP_PKEY_verify_init(check.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(check.get(), md) != 1) {
    return false;
  }
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    ASN1_OCTET_STRING* claimed = PKCS7_digest_from_attributes(si->auth_attr);
    if (claimed == nullptr || claimed->length != static_cast<int>(digest_len) ||
        memcmp(claimed->data, digest, digest_len) != 0) {
      return false;
    }
    ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
    if (type == nullptr || type->type != V_ASN1_OBJECT ||
        OBJ_obj2nid(type->value.object) != NID_pkcs7_data) {
      return false;
    }
    // The signature covers the attributes in the order they came (digested
    // where they lie: a large attribute is not copied).
    if (!DigestAttributes(si->auth_attr, false, md, digest, &digest_len)) return false;
  }
  return EVP_PKEY_verify(check.get(), si->enc_digest->data,
                         static_cast<size_t>(si->enc_digest->length), digest, digest_len) == 1;
}

// The object identifier of a dotted text; null for anything else (a name
// is not taken).
ASN1_OBJECT* DottedObject(const char* oid) {
  if (oid == nullptr || *oid == '\0') return nullptr;
  return OBJ_txt2obj(oid, 1);
}

// Adds the signed attribute extra to si: its value must be exactly one DER
// SEQUENCE. The value is lent to si, not copied (lent takes it back).
int AddAttribute(PKCS7_SIGNER_INFO* si, const ExtraAttribute& extra, LentBytes* lent) {
  SslPtr<ASN1_OBJECT> type(DottedObject(extra.oid));
  if (type == nullptr || extra.value == nullptr || extra.size == 0 ||
      extra.size > static_cast<size_t>(INT_MAX)) {
    return SIGENV_ERR_ARGUMENT;
  }
  // Exactly one SEQUENCE of definite length in its shortest form (DER),
  // looked at in place (a large value is not copied to be checked).
  const unsigned char* p = extra.value;
  long length = 0;
  int tag = 0, tag_class = 0;
  const int form = ASN1_get_object(&p, &length, &tag, &tag_class, static_cast<long>(extra.size));
  if (form != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || tag_class != V_ASN1_UNIVERSAL ||
      length < 0 ||
      static_cast<size_t>(p - extra.value) + static_cast<size_t>(length) != extra.size ||
      static_cast<size_t>(p - extra.value) != asn1::HeaderSize(static_cast<size_t>(length))) {
    return SIGENV_ERR_ARGUMENT;
  }
  SslPtr<ASN1_STRING> value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  if (value == nullptr) return SIGENV_ERR_MEMORY;
  ASN1_STRING_set0(value.get(), const_cast<unsigned char*>(extra.value),
                   static_cast<int>(extra.size));
  // The attribute takes the value; its type is set once it is made.
  SslPtr<X509_ATTRIBUTE> attribute(X509_ATTRIBUTE_create(NID_undef, V_ASN1_SEQUENCE, value.get()));
  if (attribute == nullptr) {
    LentBytes::Empty(value.get());
    return SIGENV_ERR_ENCODE;
  }
  ASN1_STRING* borrowed = value.release();  // owned by the attribute
  if (X509_ATTRIBUTE_set1_object(attribute.get(), type.get()) != 1 ||
      sk_X509_ATTRIBUTE_push(si->auth_attr, attribute.get()) <= 0) {
    LentBytes::Empty(borrowed);
    return SIGENV_ERR_ENCODE;
  }
  attribute.release();  // owned by si
  lent->Add(borrowed);
  return SIGENV_OK;
}

}  // namespace

int FindSignedAttribute(PKCS7* p7, int index, const char* oid, ASN1_TYPE** value) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = p7 != nullptr ? PKCS7_get_signer_info(p7) : nullptr;
  PKCS7_SIGNER_INFO* si =
      signers != nullptr && index >= 0 && index < sk_PKCS7_SIGNER_INFO_num(signers)
          ? sk_PKCS7_SIGNER_INFO_value(signers, index)
          : nullptr;
  SslPtr<ASN1_OBJECT> type(DottedObject(oid));
  if (si == nullptr || type == nullptr) return SIGENV_ERR_ARGUMENT;
  const int at = X509at_get_attr_by_OBJ(si->auth_attr, type.get(), -1);
  if (at < 0) return SIGENV_ERR_NO_ATTRIBUTE;
  if (X509at_get_attr_by_OBJ(si->auth_attr, type.get(), at) >= 0) return SIGENV_ERR_ATTRIBUTE;
  X509_ATTRIBUTE* attribute = X509at_get_attr(si->auth_attr, at);
  if (X509_ATTRIBUTE_count(attribute) != 1) return SIGENV_ERR_ATTRIBUTE;
  *value = X509_ATTRIBUTE_get0_type(attribute, 0);
  return *value != nullptr ? SIGENV_OK : SIGENV_ERR_ATTRIBUTE;
}

int SignedAttribute(PKCS7* p7, int index, const char* oid, std::vector<unsigned char>* value) {
  ASN1_TYPE* one = nullptr;
  const int rc = FindSignedAttribute(p7, index, oid, &one);
  if (rc != SIGENV_OK) return rc;
  const int len = i2d_ASN1_TYPE(one, nullptr);
  if (len <= 0) return SIGENV_ERR_ATTRIBUTE;
  value->resize(static_cast<size_t>(len));
  unsigned char* out = value->data();
  if (i2d_ASN1_TYPE(one, &out) != len) return SIGENV_ERR_ATTRIBUTE;
  return SIGENV_OK;
}

namespace {

// When the card's certificates carry no key usage and its keys are hidden
// before the login, the certificate read then may be the first one listed,
// while the card signs with its signing key: the signature then belongs to
// the card's other certificate. When both carry no key usage and the
// signature verifies with the other, it replaces the first in p7 and in
// si's issuer and serial (the signed attributes do not name the
// certificate, so the signature stands). False, p7 to be dropped, for
// anything else.
bool TakeOtherCertificate(CardSigner* signer, PKCS7* p7, PKCS7_SIGNER_INFO* si,
                          const unsigned char* content, size_t size) {
  STACK_OF(X509)* certs = p7->d.sign->cert;
  if (certs == nullptr || sk_X509_num(certs) != 1 || !card::RoleUntold(sk_X509_value(certs, 0))) {
    return false;
  }
  std::vector<unsigned char> der;
  if (signer->OtherCertificate(&der) != SIGENV_OK) return false;
  SslPtr<X509> other = certs::DecodeDer(der.data(), der.size());
  if (other == nullptr || !card::RoleUntold(other.get())) {
    return false;
  }
  SslPtr<ASN1_INTEGER> serial(ASN1_INTEGER_dup(X509_get0_serialNumber(other.get())));
  if (serial == nullptr || si->issuer_and_serial == nullptr ||
      X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(other.get())) != 1) {
    return false;
  }
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = serial.release();
  // The first certificate goes when this returns: the stack holds the other.
  SslPtr<X509> first(sk_X509_value(certs, 0));
  sk_X509_set(certs, 0, other.release());
  return VerifyOne(si, certs, content, size);
}

// The SignedData of MakeSignedData, before it is encoded.
int BuildSignedData(const unsigned char* content, size_t size, const char* pin, CardSigner* signer,
                    const ExtraAttribute* extra, SslPtr<PKCS7>* made, LentBytes* lent_out) {
  if (size > static_cast<size_t>(INT_MAX)) return SIGENV_ERR_ARGUMENT;
  std::vector<unsigned char> cert_der;
  int rc = signer->Certificate(&cert_der);
  if (rc != SIGENV_OK) return rc;
  SslPtr<X509> cert = certs::DecodeDer(cert_der.data(), cert_der.size());
  if (cert == nullptr) return SIGENV_ERR_CERTIFICATE;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (key == nullptr) return SIGENV_ERR_CERTIFICATE;

  SslPtr<PKCS7> p7(PKCS7_new());
  if (p7 == nullptr) return SIGENV_ERR_MEMORY;
  // Taken back before p7 is released (declared after it).
  LentBytes lent;
  if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
      PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1 ||
      PKCS7_add_certificate(p7.get(), cert.get()) != 1) {
    return SIGENV_ERR_ENCODE;
  }
  // The content is lent to p7, not copied.
  ASN1_OCTET_STRING* embedded = p7->d.sign->contents->d.data;
  if (size > 0) {
    ASN1_STRING_set0(embedded, const_cast<unsigned char*>(content), static_cast<int>(size));
    lent.Add(embedded);
  }
  // The signer information stays with p7.
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), cert.get(), key, EVP_sha256());
  if (si == nullptr) return SIGENV_ERR_ENCODE;

  unsigned char digest[32];
  unsigned int digest_len = 0;
  if (EVP_Digest(content, size, digest, &digest_len, EVP_sha256(), nullptr) != 1 ||
      PKCS7_add_attrib_content_type(si, nullptr) != 1 ||
      PKCS7_add0_attrib_signing_time(si, nullptr) != 1 ||
      PKCS7_add1_attrib_digest(si, digest, static_cast<int>(digest_len)) != 1) {
    return SIGENV_ERR_ENCODE;
  }
  if (extra != nullptr) {
    const int rc_extra = AddAttribute(si, *extra, &lent);
    if (rc_extra != SIGENV_OK) return rc_extra;
  }

  // The attributes in DER order, the order they are then encoded in.
  if (!DigestAttributes(si->auth_attr, true, EVP_sha256(), digest, &digest_len)) {
    return SIGENV_ERR_ENCODE;
  }
  std::vector<unsigned char> digest_info(sizeof kSha256DigestInfoPrefix + 32);
  memcpy(digest_info.data(), kSha256DigestInfoPrefix, sizeof kSha256DigestInfoPrefix);
  memcpy(digest_info.data() + sizeof kSha256DigestInfoPrefix, digest, 32);

  std::vector<unsigned char> signature;
  rc = signer->SignDigestInfo(digest_info, pin, &signature);
  if (rc != SIGENV_OK) return rc;
  if (signature.empty() || signature.size() > static_cast<size_t>(INT_MAX) ||
      ASN1_STRING_set(si->enc_digest, signature.data(), static_cast<int>(signature.size())) != 1) {
    return SIGENV_ERR_ENCODE;
  }
  // A card that signed with another key than its certificate's would give
  // a signature file that never verifies; it is refused here instead,
  // unless the key is the one of the card's other certificate.
  if (!VerifyOne(si, p7->d.sign->cert, content, size) &&
      !TakeOtherCertificate(signer, p7.get(), si, content, size)) {
    return SIGENV_ERR_CARD_SIGN;
  }
  *made = std::move(p7);
  *lent_out = std::move(lent);
  return SIGENV_OK;
}

}  // namespace

int MakeSignedData(const unsigned char* content, size_t size, const char* pin, CardSigner* signer,
                   std::vector<unsigned char>* der, const ExtraAttribute* extra) {
  SslPtr<PKCS7> p7;
  LentBytes lent;  // taken back before p7 is released
  const int rc = BuildSignedData(content, size, pin, signer, extra, &p7, &lent);
  if (rc != SIGENV_OK) return rc;
  int len = i2d_PKCS7(p7.get(), nullptr);
  if (len <= 0) return SIGENV_ERR_ENCODE;
  der->resize(static_cast<size_t>(len));
  unsigned char* out = der->data();
  if (i2d_PKCS7(p7.get(), &out) != len) return SIGENV_ERR_ENCODE;
  return SIGENV_OK;
}

int MakeSignedDataInto(const unsigned char* content, size_t size, const char* pin,
                       CardSigner* signer, const ExtraAttribute* extra, unsigned char* out,
                       size_t room, size_t* len) {
  // Addresses compared as numbers: the value may lie anywhere. Checked
  // before the card is asked to sign.
  const uintptr_t from = reinterpret_cast<uintptr_t>(out);
  const uintptr_t value = extra != nullptr ? reinterpret_cast<uintptr_t>(extra->value) : 0;
  if (extra != nullptr && value < from + room && from < value + extra->size &&
      (value < from || extra->size > room - (value - from))) {
    return SIGENV_ERR_ARGUMENT;  // partly in out: neither moved nor copied safely
  }
  SslPtr<PKCS7> p7;
  LentBytes lent;  // taken back before p7 is released
  const int rc = BuildSignedData(content, size, pin, signer, extra, &p7, &lent);
  if (rc != SIGENV_OK) return rc;
  if (extra != nullptr && value >= from && value - from < room) {
    ASN1_TYPE* one = nullptr;
    if (FindSignedAttribute(p7.get(), 0, extra->oid, &one) != SIGENV_OK ||
        one->type != V_ASN1_SEQUENCE || one->value.sequence == nullptr ||
        one->value.sequence->data != extra->value) {
      return SIGENV_ERR_ENCODE;
    }
    SslPtr<ASN1_OBJECT> type(DottedObject(extra->oid));
    if (type == nullptr) return SIGENV_ERR_ENCODE;
    return EncodeAroundValue(p7.get(), one->value.sequence, type.get(), out, room,
                             static_cast<size_t>(value - from), extra->size, len);
  }
  const int need = i2d_PKCS7(p7.get(), nullptr);
  if (need <= 0) return SIGENV_ERR_ENCODE;
  if (static_cast<size_t>(need) > room) return SIGENV_ERR_OUTPUT_SPACE;
  unsigned char* at = out;
  if (i2d_PKCS7(p7.get(), &at) != need) return SIGENV_ERR_ENCODE;
  *len = static_cast<size_t>(need);
  return SIGENV_OK;
}

PKCS7* ParseSignedData(const unsigned char* bytes, size_t size) {
  if (bytes == nullptr || size == 0 || size > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = bytes;
  SslPtr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
  if (p7 == nullptr || p != bytes + size) return nullptr;
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  PKCS7* inner = p7->d.sign->contents;
  if (inner == nullptr || !PKCS7_type_is_data(inner)) return nullptr;
  return p7.release();
}

bool EmbeddedContent(PKCS7* p7, const unsigned char** data, size_t* size) {
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) return false;
  PKCS7* inner = p7->d.sign->contents;
  if (inner == nullptr || !PKCS7_type_is_data(inner) || inner->d.data == nullptr) return false;
  *data = inner->d.data->data;
  *size = static_cast<size_t>(inner->d.data->length);
  return true;
}

int VerifySigners(PKCS7* p7, bool* ok) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  const int n = signers == nullptr ? 0 : sk_PKCS7_SIGNER_INFO_num(signers);
  if (n <= 0) return SIGENV_ERR_NO_SIGNER;
  const unsigned char* content = nullptr;
  size_t size = 0;
  const bool has_content = EmbeddedContent(p7, &content, &size);
  bool all = has_content;
  for (int i = 0; i < n; ++i) {
    bool valid = has_content &&
                 VerifyOne(sk_PKCS7_SIGNER_INFO_value(signers, i), p7->d.sign->cert, content, size);
    if (ok != nullptr) ok[i] = valid;
    all = all && valid;
  }
  if (!has_content) return SIGENV_ERR_NO_CONTENT;
  return all ? SIGENV_OK : SIGENV_ERR_NOT_VERIFIED;
}

}  // namespace sigenv

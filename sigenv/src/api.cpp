// The exported functions of the PKCS#7 library, signing with the card through
// the card library.
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/card_certificate.h"
#include "common/guard.h"
#include "envelope.h"
#include "ossl.h"
#include "platform/files.h"
#include "sigenv_dll.h"
#include "vorpin_dll.h"

namespace {

// Runs body through common::Guarded with SIGENV_ERR_MEMORY and SIGENV_ERR_ENCODE. The exported
// functions that sign, write, read attributes or verify do their work through it.
template <class Body>
int Guarded(Body body) noexcept {
  return common::Guarded(SIGENV_ERR_MEMORY, SIGENV_ERR_ENCODE, body);
}

// The three card answers that callers tell apart; fallback for the rest.
int MapCardCode(int32_t card_code, int fallback) {
  // For example, VORPIN_ERR_PIN_INCORRECT from the card becomes SIGENV_ERR_PIN, while any code not
  // listed here, such as a buffer error, becomes fallback.
  switch (card_code) {
    case VORPIN_ERR_OPEN_SESSION:
      return SIGENV_ERR_CARD_ABSENT;
    case VORPIN_ERR_PIN_INCORRECT:
      return SIGENV_ERR_PIN;
    case VORPIN_ERR_LOGIN:
      return SIGENV_ERR_LOGIN;
    default:
      return fallback;
  }
}

// The card's signing certificate and key, through the card library.
class CardLibrarySigner : public sigenv::CardSigner {
 public:
  // Card codes are mapped, so an absent card or a refused login reaches the caller as such; every
  // other failure becomes SIGENV_ERR_CERTIFICATE.
  int Certificate(std::vector<unsigned char>* der) override {
    const int32_t rc = card::ReadCertificate(vorpin_getcert_for_sign, der);
    return rc == VORPIN_OK ? SIGENV_OK : MapCardCode(rc, SIGENV_ERR_CERTIFICATE);
  }

  // Signs the given DigestInfo bytes on the card with VORPIN_HASH_NONE. The buffer grows at most
  // once, when the card asks for more, and is then cut to the length the card reports.
  int SignDigestInfo(const std::vector<unsigned char>& digest_info, const char* pin,
                     std::vector<unsigned char>* signature) override {
    const size_t pin_len = strlen(pin);
    // The card library takes the PIN length as an int32_t.
    if (pin_len > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return SIGENV_ERR_ARGUMENT;
    }
    const auto* pin_bytes = reinterpret_cast<const unsigned char*>(pin);
    // Room for a 4096-bit key; the card states its need when it has more.
    int32_t len = 512;
    signature->resize(static_cast<size_t>(len));
    int32_t rc =
        vorpin_sign(digest_info.data(), static_cast<int32_t>(digest_info.size()), signature->data(),
                    &len, VORPIN_HASH_NONE, pin_bytes, static_cast<int32_t>(pin_len));
    // The buffer starts at 512 bytes. A card that answers BUFFER_TOO_SMALL with len 1024 gets a
    // 1024-byte buffer and one second call; a second failure is mapped, not retried.
    if (rc == VORPIN_ERR_BUFFER_TOO_SMALL && len > 0) {
      signature->resize(static_cast<size_t>(len));
      rc = vorpin_sign(digest_info.data(), static_cast<int32_t>(digest_info.size()),
                       signature->data(), &len, VORPIN_HASH_NONE, pin_bytes,
                       static_cast<int32_t>(pin_len));
    }
    if (rc != VORPIN_OK) return MapCardCode(rc, SIGENV_ERR_CARD_SIGN);
    // len now holds the bytes written, for example 256 of the 512, so the vector shrinks to that.
    signature->resize(static_cast<size_t>(len));
    return SIGENV_OK;
  }

  // Unlike Certificate, every failure here, card answers included, becomes SIGENV_ERR_CERTIFICATE.
  int OtherCertificate(std::vector<unsigned char>* der) override {
    return card::ReadCertificate(vorpin_getcert_for_enc, der) == VORPIN_OK ? SIGENV_OK
                                                                           : SIGENV_ERR_CERTIFICATE;
  }
};

// The opaque pkcs7_st handles given out by newPKCS7 are OpenSSL PKCS7 objects; this cast turns one
// back.
PKCS7* AsPkcs7(pkcs7_st* p7) { return reinterpret_cast<PKCS7*>(p7); }

}  // namespace

// Only what == 1 is accepted.
SIGENV_API int SIGENV_CDECL Docguard_init(int what) {
  if (what != 1) return SIGENV_ERR_ARGUMENT;
  if (vorpin_init() == VORPIN_OK) return SIGENV_OK;
  // A start that failed half way leaves the card library's module loaded;
  // releasing it here lets the next start begin from nothing.
  vorpin_fini();
  return SIGENV_ERR_START;
}

// vorpin_fini is called whatever state the card library is in, and the answer for what 1 is always
// OK.
SIGENV_API int SIGENV_CDECL Docguard_fini(int what) {
  if (what != 1) return SIGENV_ERR_ARGUMENT;
  vorpin_fini();
  return SIGENV_OK;
}

SIGENV_API int SIGENV_CDECL RAW_DATA_new(raw_data_st* record, int n) {
  if (record == nullptr || n < 0) return SIGENV_ERR_ARGUMENT;
  // One byte at least, so that a record of size 0 still has a buffer.
  auto* data = static_cast<unsigned char*>(calloc(n > 0 ? static_cast<size_t>(n) : 1, 1));
  if (data == nullptr) return SIGENV_ERR_MEMORY;
  record->data = data;
  // length stays n, 0 included, even though a zero-length record is backed by a 1-byte buffer.
  record->length = n;
  return SIGENV_OK;
}

SIGENV_API void SIGENV_CDECL RAW_DATA_delete(raw_data_st* record) {
  if (record == nullptr) return;
  // free of a null pointer does nothing, so a record that is already empty can be deleted again.
  free(record->data);
  record->data = nullptr;
  record->length = 0;
}

// Signing without an oid, so P7Sign shares every check and result of P7SignWithAttribute.
SIGENV_API int SIGENV_CDECL P7Sign(raw_data_st* content, raw_data_st* out, char* pin, int flag) {
  return P7SignWithAttribute(content, nullptr, nullptr, out, pin, flag);
}

SIGENV_API int SIGENV_CDECL P7SignWithAttribute(raw_data_st* content, char* oid, raw_data_st* value,
                                                raw_data_st* out, char* pin, int flag) {
  // Everything is checked before the card is touched. Content may be empty with a null buffer, but
  // out must bring a buffer, and an oid needs a non-empty value.
  if (content == nullptr || out == nullptr || pin == nullptr || flag != 1 || content->length < 0 ||
      (content->data == nullptr && content->length > 0) || out->data == nullptr ||
      out->length < 0 ||
      (oid != nullptr && (value == nullptr || value->data == nullptr || value->length <= 0))) {
    return SIGENV_ERR_ARGUMENT;
  }
  return Guarded([&] {
    // A new signer is made for each call, so nothing carries over from one signature to the next.
    CardLibrarySigner signer;
    sigenv::ExtraAttribute extra;
    if (oid != nullptr) {
      extra.oid = oid;
      extra.value = value->data;
      extra.size = static_cast<size_t>(value->length);
    }
    // Encoded straight into the caller's buffer: a large signature is not
    // held twice.
    size_t len = 0;
    // The signature is written into out->data, at most out->length bytes of it, and its encoded
    // size is reported in len; the extra attribute is passed only when oid is set.
    const int rc = sigenv::MakeSignedDataInto(content->data, static_cast<size_t>(content->length),
                                              pin, &signer, oid != nullptr ? &extra : nullptr,
                                              out->data, static_cast<size_t>(out->length), &len);
    // On failure out->length keeps the capacity the caller gave.
    if (rc != SIGENV_OK) return rc;
    // Only on success does out->length change from a capacity to the signature's size.
    out->length = static_cast<int32_t>(len);
    return static_cast<int>(SIGENV_OK);
  });
}

// The answer is a byte count or 0, never a negative code, so a bad argument also gives 0.
SIGENV_API int SIGENV_CDECL P7_Write_PKCS72BIN(raw_data_st* signature, char* path) {
  if (signature == nullptr || signature->data == nullptr || signature->length <= 0 ||
      path == nullptr || path[0] == '\0') {
    return 0;
  }
  return Guarded([&] {
    return platform::WriteWholeFile(path, signature->data, static_cast<size_t>(signature->length))
               ? static_cast<int>(signature->length)
               : 0;
  });
}

// Parsing does not go through Guarded; a null from ParseSignedData is passed straight back.
SIGENV_API pkcs7_st* SIGENV_CDECL newPKCS7(raw_data_st* bytes) {
  if (bytes == nullptr || bytes->data == nullptr || bytes->length <= 0) return nullptr;
  return reinterpret_cast<pkcs7_st*>(
      sigenv::ParseSignedData(bytes->data, static_cast<size_t>(bytes->length)));
}

// OpenSSL's PKCS7_free accepts null, which is why a null handle is allowed here.
SIGENV_API void SIGENV_CDECL freePKCS7(pkcs7_st* p7) { PKCS7_free(AsPkcs7(p7)); }

SIGENV_API void SIGENV_CDECL getContentString(pkcs7_st* p7, raw_data_st* out) {
  if (out == nullptr) return;
  const unsigned char* data = nullptr;
  size_t size = 0;
  // Every failure, including content larger than out's capacity, leaves out->length at 0 and
  // out->data untouched.
  if (p7 == nullptr || out->data == nullptr || out->length < 0 ||
      !sigenv::EmbeddedContent(AsPkcs7(p7), &data, &size) ||
      size > static_cast<size_t>(out->length)) {
    out->length = 0;
    return;
  }
  // Empty content copies nothing and gives out->length 0, the same as a failure.
  if (size > 0) memcpy(out->data, data, size);
  out->length = static_cast<int32_t>(size);
}

SIGENV_API int SIGENV_CDECL P7getX509Cert(pkcs7_st* p7, int index, raw_data_st* out, char*) {
  if (out == nullptr) return SIGENV_ERR_ARGUMENT;
  PKCS7* pk = AsPkcs7(p7);
  // Only a signed PKCS7 that has a certificate set is read; any other type, a null handle or an
  // index out of range gives NO_CERT.
  STACK_OF(X509)* certs = pk != nullptr && PKCS7_type_is_signed(pk) && pk->d.sign != nullptr
                              ? pk->d.sign->cert
                              : nullptr;
  X509* cert = certs != nullptr && index >= 0 && index < sk_X509_num(certs)
                   ? sk_X509_value(certs, index)
                   : nullptr;
  // i2d_X509 with a null output only measures the DER size, so the fit is checked before anything
  // is written.
  int len = cert != nullptr ? i2d_X509(cert, nullptr) : -1;
  if (len <= 0 || out->data == nullptr || len > out->length) {
    out->length = 0;
    return SIGENV_ERR_NO_CERT;
  }
  unsigned char* p = out->data;
  // The second call writes the DER and moves p forward; a count that differs from the measured one
  // counts as failure.
  if (i2d_X509(cert, &p) != len) {
    out->length = 0;
    return SIGENV_ERR_NO_CERT;
  }
  out->length = len;
  return SIGENV_OK;
}

SIGENV_API int SIGENV_CDECL P7getSignedAttribute(pkcs7_st* p7, int index, char* oid,
                                                 raw_data_st* out) {
  if (out == nullptr) return SIGENV_ERR_ARGUMENT;
  // The capacity is read before out->length is zeroed, so every later failure leaves 0 without
  // further work.
  const int32_t room = out->length;
  out->length = 0;
  if (p7 == nullptr || oid == nullptr || out->data == nullptr || room < 0) {
    return SIGENV_ERR_ARGUMENT;
  }
  return Guarded([&] {
    ASN1_TYPE* value = nullptr;
    const int rc = sigenv::FindSignedAttribute(AsPkcs7(p7), index, oid, &value);
    // The code from FindSignedAttribute is returned unchanged, so its no-attribute and argument
    // answers reach the caller.
    if (rc != SIGENV_OK) return rc;
    // Encoded straight into out: a large value is not held twice.
    const int len = i2d_ASN1_TYPE(value, nullptr);
    if (len <= 0) return static_cast<int>(SIGENV_ERR_ATTRIBUTE);
    // For example, a 300-byte value with room 256 gives OUTPUT_SPACE, and out->length stays 0.
    if (len > room) return static_cast<int>(SIGENV_ERR_OUTPUT_SPACE);
    unsigned char* at = out->data;
    if (i2d_ASN1_TYPE(value, &at) != len) return static_cast<int>(SIGENV_ERR_ATTRIBUTE);
    out->length = len;
    return static_cast<int>(SIGENV_OK);
  });
}

SIGENV_API int SIGENV_CDECL P7viewSignedAttribute(pkcs7_st* p7, int index, char* oid,
                                                  raw_data_st* view) {
  if (view == nullptr) return SIGENV_ERR_ARGUMENT;
  // view is emptied first, so every early return leaves it as (null, 0).
  view->length = 0;
  view->data = nullptr;
  if (p7 == nullptr || oid == nullptr) return SIGENV_ERR_ARGUMENT;
  return Guarded([&] {
    ASN1_TYPE* value = nullptr;
    const int rc = sigenv::FindSignedAttribute(AsPkcs7(p7), index, oid, &value);
    if (rc != SIGENV_OK) return rc;
    // A SEQUENCE value is held as its DER.
    if (value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr ||
        value->value.sequence->length <= 0) {
      return static_cast<int>(SIGENV_ERR_NOT_SEQUENCE);
    }
    // value.sequence holds the SEQUENCE's whole DER, tag and length included, so the view shows
    // the same bytes P7getSignedAttribute would copy.
    view->data = value->value.sequence->data;
    view->length = value->value.sequence->length;
    return static_cast<int>(SIGENV_OK);
  });
}

// A null p7 gives null, and a signature with no signer list gives an empty list rather than null.
SIGENV_API stack_st* SIGENV_CDECL PKCS7_get_signer_infos(pkcs7_st* p7) {
  if (p7 == nullptr) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(AsPkcs7(p7));
  // A list of its own (the signers are shared), so that StackFree never
  // touches the signature.
  STACK_OF(PKCS7_SIGNER_INFO)* copy =
      signers != nullptr ? sk_PKCS7_SIGNER_INFO_dup(signers) : sk_PKCS7_SIGNER_INFO_new_null();
  return reinterpret_cast<stack_st*>(copy);
}

SIGENV_API int SIGENV_CDECL sk_PKCS7_SIGNER_INFOs_num(stack_st* signers) {
  if (signers == nullptr) return 0;
  // OPENSSL_sk_num can answer -1, so the clamp below keeps the count at 0 or more.
  int n = OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(signers));
  return n > 0 ? n : 0;
}

// Only flag 1 is accepted. The per-signer flags in ok and the overall result both come from
// VerifySigners.
SIGENV_API int SIGENV_CDECL P7Verify(pkcs7_st* p7, bool* ok, char*, int flag) {
  if (p7 == nullptr || flag != 1) return SIGENV_ERR_ARGUMENT;
  return Guarded([&] { return sigenv::VerifySigners(AsPkcs7(p7), ok); });
}

// OPENSSL_sk_free frees only the list itself, not its elements, which the signature still owns; a
// null list is allowed.
SIGENV_API void SIGENV_CDECL StackFree(void* signers) {
  OPENSSL_sk_free(static_cast<OPENSSL_STACK*>(signers));
}

// Digest-free public-key work: verification of vorpin_sign signatures and
// PKCS#1 v1.5 encryption, with a given DER certificate or the card's.
#include "pubkey.h"

#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "alloc.h"
#include "card.h"
#include "common/cert_decode.h"
#include "digest.h"
#include "guard.h"
#include "trace.h"
#include "vorpin_cardlock.h"
#include "vorpin_dll.h"

namespace {

// The RSA block of the card's 1024-bit keys.
constexpr int32_t kBlockSize = 128;

}  // namespace

// A zero length with a non-null pointer passes this check and reaches the decoder as an empty
// range, so rejecting it is left to DecodeFirstDer; a negative length never does.
SslPtr<X509> vorpin_cert_parse(const unsigned char* cert, int32_t cert_len, const char* op) {
  // A negative length is no bytes at all: nothing outside the caller's
  // buffer is read. The trace lines keep the wording the library's trace
  // files have always had.
  if (cert == nullptr || cert_len < 0) {
    if (op != nullptr) vorpin_trace("%s(): failed to put certificate into OpenSSL BIO!", op);
    return nullptr;
  }
  SslPtr<X509> x509 = certs::DecodeFirstDer(cert, static_cast<size_t>(cert_len));
  if (!x509 && op != nullptr) {
    vorpin_trace("%s(): failed to convert the certificate to OpenSSL internal structure!", op);
  }
  return x509;
}

SslPtr<EVP_PKEY> vorpin_RSA_pubkey_get_by_cert(const unsigned char* cert, int32_t cert_len) {
  SslPtr<X509> x509 = vorpin_cert_parse(cert, cert_len, "vorpin_RSA_pubkey_get_by_cert");
  if (!x509) return nullptr;
  // X509_get_pubkey hands back a reference the caller owns, so the key stays usable after x509 is
  // freed when this function returns.
  SslPtr<EVP_PKEY> key(X509_get_pubkey(x509.get()));
  if (!key) {
    vorpin_trace("vorpin_RSA_pubkey_get_by_cert(): failed to get the public key from certificate");
    return nullptr;
  }
  // The base id is compared, so any key whose base type is not plain RSA (RSA-PSS has its own) is
  // refused here, after the key was extracted.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    vorpin_trace("vorpin_RSA_pubkey_get_by_cert(): Certificate is not RSA type!");
    return nullptr;
  }
  vorpin_trace("vorpin_RSA_pubkey_get_by_cert(): get the public key from certificate OK.");
  return key;
}

SslPtr<EVP_PKEY> vorpin_RSA_pubkey_get(int32_t index) {
  // The length query and the read see the same card start.
  const vorpin::CardLock lock;
  int32_t size = 0;
  // The length query must answer VORPIN_ERR_BUFFER_TOO_SMALL, the only answer that carries the
  // needed size; even VORPIN_OK to a null buffer counts as failure.
  if (vorpin_getcert(nullptr, &size, index) != VORPIN_ERR_BUFFER_TOO_SMALL) {
    vorpin_trace("vorpin_RSA_pubkey_get(): get the certificate size error!");
    return nullptr;
  }
  vorpin_trace("vorpin_RSA_pubkey_get(): get the certificate size == %d in the Smart Card.",
               static_cast<int>(size));
  std::vector<unsigned char> der;
  if (!ResizeBytes(&der, static_cast<size_t>(size), "vorpin_RSA_pubkey_get certificate")) {
    vorpin_trace("vorpin_RSA_pubkey_get(): allocate a buffer for storing certificate error!");
    return nullptr;
  }
  // The same size variable is the capacity going in and, after a successful read, the length
  // handed to the parser below.
  int32_t rc = vorpin_getcert(der.data(), &size, index);
  // Under the lock the card should report the same size twice; if it still claims too little room,
  // the size it now reports is traced and no key is returned.
  if (rc == VORPIN_ERR_BUFFER_TOO_SMALL) {
    vorpin_trace(
        "vorpin_RSA_pubkey_get(): the output buffer for storing the certificate is NOT large "
        "enough! (need %d byte)",
        static_cast<int>(size));
    return nullptr;
  }
  if (rc != VORPIN_OK) {
    vorpin_trace("vorpin_RSA_pubkey_get(): failed to get the certificate in the Smart Card!");
    return nullptr;
  }
  vorpin_trace("vorpin_RSA_pubkey_get(): get the certificate in the Smart Card OK.");
  // The lock is still held while the certificate is parsed; it is given back only when lock leaves
  // scope after this return.
  return vorpin_RSA_pubkey_get_by_cert(der.data(), size);
}

int32_t vorpin_verify_internal(const unsigned char* data, int32_t data_len,
                               const unsigned char* sig, int32_t sig_len, const unsigned char* cert,
                               int32_t cert_len, int32_t hash_type) {
  // Negative lengths are no data and no signature: nothing may be read
  // outside the caller's bytes.
  if (data == nullptr || data_len < 0) {
    vorpin_trace("vorpin_verify_internal(): input a NULL data to be verified, something error!");
    return VORPIN_ERR_VERIFY_NULL_DATA;
  }
  if (sig == nullptr || sig_len < 0) {
    vorpin_trace("vorpin_verify_internal(): input a NULL signature of data, something error!");
    return VORPIN_ERR_VERIFY_NULL_SIGNATURE;
  }

  SslPtr<EVP_PKEY> key;
  // From this document's entry points, only vorpin_verify reaches the card branch:
  // vorpin_verify_by_cert refuses a null certificate before calling.
  if (cert == nullptr) {
    vorpin_trace("vorpin_verify_internal(): get the RSA public key from Smart Card for verifying");
    key = vorpin_RSA_pubkey_get(kSigningIndex);
  } else {
    vorpin_trace(
        "vorpin_verify_internal(): get the RSA public key from the input certificate for "
        "verifying");
    key = vorpin_RSA_pubkey_get_by_cert(cert, cert_len);
  }
  if (!key) {
    vorpin_trace("vorpin_verify_internal(): failed to get the RSA public key for verify!");
    return VORPIN_ERR_VERIFY_PUBLIC_KEY;
  }

  const unsigned char* expected = nullptr;
  size_t expected_len = 0;
  // digest lives in this scope so that bytes SelectValue places in it stay valid for the memcmp
  // below; SelectValue's own failure code goes back unchanged.
  std::vector<unsigned char> digest;
  if (int32_t rc =
          SelectValue("vorpin_verify_internal", "verifying", "vorpin_verify_internal digest",
                      hash_type, data, data_len, &digest, &expected, &expected_len);
      rc != VORPIN_OK) {
    return rc;
  }

  // The signed value is recovered into a buffer as long as the key's
  // modulus, so a larger key than the card's can never write past it; only
  // then is it held to the 128-byte block.
  SslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // A failed context setup is reported with the mismatch code, so a caller cannot tell it from a
  // bad signature.
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    vorpin_trace("vorpin_verify_internal(): the signature of data is wrong.");
    return VORPIN_ERR_VERIFY_MISMATCH;
  }
  std::vector<unsigned char> recovered;
  // For an RSA key this is the modulus length in bytes, for example 128 for a 1024-bit key or 256
  // for a 2048-bit key.
  if (!ResizeBytes(&recovered, static_cast<size_t>(EVP_PKEY_get_size(key.get())),
                   "vorpin_verify_internal recovered value")) {
    return VORPIN_ERR_MEMORY;
  }
  size_t recovered_len = recovered.size();
  // recovered_len goes in as the buffer's capacity and comes back as the length of the value left
  // after the PKCS#1 padding is removed.
  if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recovered_len, sig,
                              static_cast<size_t>(sig_len)) <= 0) {
    vorpin_trace("vorpin_verify_internal(): the signature of data is wrong.");
    return VORPIN_ERR_VERIFY_MISMATCH;
  }
  // With a 2048-bit key, a recovered value of, say, 200 bytes is reported as VORPIN_ERR_MEMORY
  // rather than as a mismatch.
  if (recovered_len > static_cast<size_t>(kBlockSize)) {
    vorpin_trace("vorpin_verify_internal(): Memory error!");
    return VORPIN_ERR_MEMORY;
  }
  // The recovered value must be the expected value itself: equal bytes and
  // equal length, so a signature over a longer or shorter value (a
  // selector-3 signature checked with selector 1, say) does not verify.
  if (recovered_len != expected_len || std::memcmp(recovered.data(), expected, expected_len) != 0) {
    vorpin_trace("vorpin_verify_internal(): the signature of data is wrong.");
    return VORPIN_ERR_VERIFY_MISMATCH;
  }
  vorpin_trace("vorpin_verify_internal(): the signature of data is correct.");
  return VORPIN_OK;
}

int32_t vorpin_pubkey_encrypt_internal(const unsigned char* data, int32_t data_len,
                                       unsigned char* out, int32_t* out_len,
                                       const unsigned char* cert, int32_t cert_len) {
  if (data == nullptr || data_len < 0) {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): input a NULL data to be encrypted, something error!");
    return VORPIN_ERR_ENCRYPT_NULL_DATA;
  }
  if (out_len == nullptr) {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): input a NULL input/output buffer for getting encrypted "
        "data length!");
    return VORPIN_ERR_NULL_LENGTH;
  }

  // The key is fetched before the output buffer is checked, so even a pure size query (null out)
  // reads the card or parses the certificate, and a missing key answers
  // VORPIN_ERR_ENCRYPT_PUBLIC_KEY instead of a size.
  SslPtr<EVP_PKEY> key;
  if (cert == nullptr) {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): get the RSA public key from Smart Card for "
        "encryption...");
    key = vorpin_RSA_pubkey_get(kEncryptionIndex);
  } else {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): get the RSA public key from the input certificate...");
    key = vorpin_RSA_pubkey_get_by_cert(cert, cert_len);
  }
  if (!key) {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): failed to get the RSA public key for encryption!");
    return VORPIN_ERR_ENCRYPT_PUBLIC_KEY;
  }

  // The size reported is always 128, whatever the key's modulus length.
  if (out == nullptr || *out_len < kBlockSize) {
    *out_len = kBlockSize;
    return VORPIN_ERR_BUFFER_TOO_SMALL;
  }
  const int32_t block = EVP_PKEY_get_size(key.get());
  // For a key larger than the card's, a capacity of at least 128 but below the key size ends here,
  // with *out_len left as the caller gave it.
  if (block > *out_len) {
    vorpin_trace("vorpin_pubkey_encrypt_internal(): Memory error!");
    return VORPIN_ERR_MEMORY;
  }

  // Data over the key's limit (modulus length less 11 bytes) cannot be
  // encrypted: that is a failure, never a success with an unwritten block.
  SslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // written carries the capacity in and the ciphertext length out; with a 1024-bit key, up to 117
  // bytes of data give a 128-byte block.
  size_t written = static_cast<size_t>(*out_len);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), out, &written, data, static_cast<size_t>(data_len)) <= 0) {
    vorpin_trace(
        "vorpin_pubkey_encrypt_internal(): failed to encrypt the data with the RSA public key!");
    return VORPIN_ERR_ENCRYPT_PUBLIC_KEY;
  }
  *out_len = static_cast<int32_t>(written);
  return VORPIN_OK;
}

extern "C" VORPIN_API int32_t VORPIN_CDECL vorpin_verify(const unsigned char* data,
                                                         int32_t data_len, const unsigned char* sig,
                                                         int32_t sig_len, int32_t hash_type) {
  // Always the card's signing key: a null certificate and length 0 select it inside
  // vorpin_verify_internal.
  return Guarded(
      [&] { return vorpin_verify_internal(data, data_len, sig, sig_len, nullptr, 0, hash_type); });
}

extern "C" VORPIN_API int32_t VORPIN_CDECL vorpin_verify_by_cert(
    const unsigned char* data, int32_t data_len, const unsigned char* sig, int32_t sig_len,
    const unsigned char* cert, int32_t cert_len, int32_t hash_type) {
  return Guarded([&]() -> int32_t {
    // A zero length is refused here with the empty-certificate code, before any parse; passed on,
    // it would only surface as VORPIN_ERR_VERIFY_PUBLIC_KEY.
    if (cert == nullptr || cert_len <= 0) {
      vorpin_trace("vorpin_verify_by_cert(): input a empty certificate!");
      return VORPIN_ERR_VERIFY_EMPTY_CERT;
    }
    return vorpin_verify_internal(data, data_len, sig, sig_len, cert, cert_len, hash_type);
  });
}

extern "C" VORPIN_API int32_t VORPIN_CDECL vorpin_pubkey_encrypt(const unsigned char* data,
                                                                 int32_t data_len,
                                                                 unsigned char* out,
                                                                 int32_t* out_len) {
  // Always the card's encryption key, selected by the null certificate; out_len carries the
  // capacity in and the written length out.
  return Guarded(
      [&] { return vorpin_pubkey_encrypt_internal(data, data_len, out, out_len, nullptr, 0); });
}

extern "C" VORPIN_API int32_t VORPIN_CDECL
vorpin_pubkey_encrypt_by_cert(const unsigned char* data, int32_t data_len, unsigned char* out,
                              int32_t* out_len, const unsigned char* cert, int32_t cert_len) {
  return Guarded([&]() -> int32_t {
    // Gives the empty-certificate code of its own; vorpin_pubkey_encrypt_internal would otherwise
    // treat a null certificate as a request for the card's key.
    if (cert == nullptr || cert_len <= 0) {
      vorpin_trace("vorpin_pubkey_encrypt_by_cert(): input a empty certificate!");
      return VORPIN_ERR_ENCRYPT_EMPTY_CERT;
    }
    return vorpin_pubkey_encrypt_internal(data, data_len, out, out_len, cert, cert_len);
  });
}

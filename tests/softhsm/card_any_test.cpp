// The card library on a SoftHSM2 card of any key size and any listing
// order (VORPIN_CARD_DIR): the right certificates in every start, signing
// and decryption with the right keys proven with OpenSSL, the public-key
// functions within their 128-byte limits, and the certificate texts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <string>

#include "test_support.h"
#include "vorpin_dll.h"

namespace {

using test_support::Bytes;
using test_support::ReadFile;
using test_support::ToBytes;

// The name is resolved in the provisioned card directory. SetUp then requires a non-empty result.
Bytes CardFile(const char* name) { return ReadFile(test_support::CardFile(name)); }
Bytes Pin() { return ToBytes(test_support::Env("VORPIN_CARD_PIN")); }

// This lets Pkey release the key through EVP_PKEY_free when it leaves scope.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// X509_get_pubkey returns its own reference, so the key outlives the certificate freed here. Bytes
// that do not parse as DER yield an empty Pkey.
Pkey KeyOf(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return nullptr;
  Pkey key(X509_get_pubkey(cert));
  X509_free(cert);
  return key;
}

// A null buffer must answer VORPIN_ERR_BUFFER_TOO_SMALL with the needed length, and a buffer of
// exactly that length must then succeed. Any other answer yields empty Bytes, which never equal a
// provisioned certificate.
Bytes ReadCert(int32_t (*read)(unsigned char*, int32_t*)) {
  int32_t len = 0;
  if (read(nullptr, &len) != VORPIN_ERR_BUFFER_TOO_SMALL) return {};
  Bytes out(static_cast<size_t>(len));
  if (read(out.data(), &len) != VORPIN_OK) return {};
  return out;
}

// The provisioned certificates are loaded before the library starts. Each test starts the library
// in SetUp and stops it in TearDown.
class AnyCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test_support::Env("VORPIN_CARD_DIR").empty()) << "run through ctest";
    sign_cert_ = CardFile("sign.crt.der");
    enc_cert_ = CardFile("enc.crt.der");
    ASSERT_FALSE(sign_cert_.empty());
    ASSERT_FALSE(enc_cert_.empty());
    ASSERT_EQ(vorpin_init(), VORPIN_OK);
  }
  void TearDown() override { vorpin_fini(); }
  Bytes sign_cert_, enc_cert_;
};

TEST_F(AnyCard, RightCertificatesInEveryStart) {
  // Each of the four rounds restarts the library after reading, so every new start must map sign
  // and enc to the same certificates. The last round leaves the library started for TearDown.
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(ReadCert(vorpin_getcert_for_sign), sign_cert_);
    EXPECT_EQ(ReadCert(vorpin_getcert_for_enc), enc_cert_);
    ASSERT_EQ(vorpin_fini(), VORPIN_OK);
    ASSERT_EQ(vorpin_init(), VORPIN_OK);
  }
}

TEST_F(AnyCard, SignsWithTheSigningKey) {
  const Pkey key = KeyOf(sign_cert_);
  ASSERT_TRUE(key);
  // This is the key's size in bytes, for example 256 for a 2048-bit key. The length query must
  // report exactly this size.
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  const Bytes data = ToBytes("a document of the card's holder");
  const Bytes pin = Pin();
  int32_t len = 0;
  ASSERT_EQ(vorpin_sign(data.data(), static_cast<int32_t>(data.size()), nullptr, &len,
                        VORPIN_HASH_SHA1, pin.data(), static_cast<int32_t>(pin.size())),
            VORPIN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(static_cast<size_t>(len), modulus);
  Bytes sig(static_cast<size_t>(len));
  ASSERT_EQ(vorpin_sign(data.data(), static_cast<int32_t>(data.size()), sig.data(), &len,
                        VORPIN_HASH_SHA1, pin.data(), static_cast<int32_t>(pin.size())),
            VORPIN_OK);

  // The signing certificate's key recovers the bare SHA-1 digest.
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(data.data(), data.size(), digest);
  // Verify-recover undoes the RSA operation and returns the signed bytes. A match with the bare
  // 20-byte SHA-1 digest shows that VORPIN_HASH_SHA1 signs the digest with no DigestInfo around
  // it.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  Bytes recovered(modulus);
  size_t recovered_len = recovered.size();
  ASSERT_TRUE(
      ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
      EVP_PKEY_verify_recover(ctx, recovered.data(), &recovered_len, sig.data(), sig.size()) > 0);
  EVP_PKEY_CTX_free(ctx);
  recovered.resize(recovered_len);
  EXPECT_EQ(recovered, Bytes(digest, digest + sizeof digest));

  // The library's own checks: the recovered digest is within 128 bytes.
  EXPECT_EQ(vorpin_verify(data.data(), static_cast<int32_t>(data.size()), sig.data(), len,
                          VORPIN_HASH_SHA1),
            VORPIN_OK);
  // This repeats the check with the public key taken from certificate bytes the caller supplies,
  // instead of from the card.
  EXPECT_EQ(vorpin_verify_by_cert(data.data(), static_cast<int32_t>(data.size()), sig.data(), len,
                                  sign_cert_.data(), static_cast<int32_t>(sign_cert_.size()),
                                  VORPIN_HASH_SHA1),
            VORPIN_OK);
}

TEST_F(AnyCard, DecryptsWithTheEncryptionKey) {
  const Pkey key = KeyOf(enc_cert_);
  ASSERT_TRUE(key);
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  // The 32 bytes of 0x5A are encrypted with OpenSSL under the encryption certificate's key.
  // block_len ends at the modulus length.
  const Bytes secret(32, 0x5A);
  Bytes block(modulus);
  size_t block_len = block.size();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  ASSERT_TRUE(ctx != nullptr && EVP_PKEY_encrypt_init(ctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
              EVP_PKEY_encrypt(ctx, block.data(), &block_len, secret.data(), secret.size()) > 0);
  EVP_PKEY_CTX_free(ctx);

  const Bytes pin = Pin();
  int32_t len = 0;
  ASSERT_EQ(vorpin_prikey_decrypt(block.data(), static_cast<int32_t>(block_len), nullptr, &len,
                                  pin.data(), static_cast<int32_t>(pin.size())),
            VORPIN_ERR_BUFFER_TOO_SMALL);
  // The query reports the whole block length, not the 32-byte plaintext, so callers size for the
  // block.
  EXPECT_EQ(static_cast<size_t>(len), modulus);
  Bytes out(static_cast<size_t>(len));
  ASSERT_EQ(vorpin_prikey_decrypt(block.data(), static_cast<int32_t>(block_len), out.data(), &len,
                                  pin.data(), static_cast<int32_t>(pin.size())),
            VORPIN_OK);
  // After decryption, len holds the plaintext length, 32 here.
  out.resize(static_cast<size_t>(len));
  EXPECT_EQ(out, secret);
}

// Public-key encryption answers a length query with the 128-byte block; a
// larger key needs a buffer of its modulus length, which the card opens.
TEST_F(AnyCard, PublicKeyEncryptionWithinItsBlock) {
  const Pkey key = KeyOf(enc_cert_);
  ASSERT_TRUE(key);
  const int32_t modulus = EVP_PKEY_get_size(key.get());
  const Bytes secret(16, 0x11);
  int32_t len = 0;
  ASSERT_EQ(vorpin_pubkey_encrypt(secret.data(), 16, nullptr, &len), VORPIN_ERR_BUFFER_TOO_SMALL);
  // The length query answers 128 whatever the key size.
  EXPECT_EQ(len, 128);
  Bytes small(128);
  len = 128;
  // A 2048-bit key (modulus 256) overflows the 128-byte buffer and gets VORPIN_ERR_MEMORY. A
  // 1024-bit key fits and succeeds.
  EXPECT_EQ(vorpin_pubkey_encrypt(secret.data(), 16, small.data(), &len),
            modulus > 128 ? VORPIN_ERR_MEMORY : VORPIN_OK);

  Bytes block(static_cast<size_t>(modulus));
  len = modulus;
  ASSERT_EQ(vorpin_pubkey_encrypt(secret.data(), 16, block.data(), &len), VORPIN_OK);
  ASSERT_EQ(len, modulus);
  const Bytes pin = Pin();
  Bytes out(static_cast<size_t>(modulus));
  len = modulus;
  // Decrypting on the card proves that the block was made with the card's encryption key.
  ASSERT_EQ(vorpin_prikey_decrypt(block.data(), modulus, out.data(), &len, pin.data(),
                                  static_cast<int32_t>(pin.size())),
            VORPIN_OK);
  out.resize(static_cast<size_t>(len));
  EXPECT_EQ(out, secret);
}

TEST_F(AnyCard, CertificateTextsOfTheSigningCertificate) {
  const Bytes cert = ReadCert(vorpin_getcert_for_sign);
  ASSERT_FALSE(cert.empty());
  char issuer[512], serial[80];
  // Capacities go in and lengths come back, so the strings are built from the returned lengths
  // rather than from terminators.
  int32_t issuer_len = sizeof issuer, serial_len = sizeof serial;
  ASSERT_EQ(issure_serial_get_by_cert(cert.data(), static_cast<int32_t>(cert.size()), issuer,
                                      &issuer_len, serial, &serial_len),
            VORPIN_OK);
  EXPECT_NE(std::string(issuer, static_cast<size_t>(issuer_len)).find("Example Demo CA"),
            std::string::npos);
  char subject[512], email[128], tail[16], from[64], to[64];
  int32_t subject_len = sizeof subject, email_len = sizeof email, tail_len = sizeof tail,
          from_len = sizeof from, to_len = sizeof to;
  ASSERT_EQ(imformations_get_by_cert(cert.data(), static_cast<int32_t>(cert.size()), subject,
                                     &subject_len, email, &email_len, tail, &tail_len, from,
                                     &from_len, to, &to_len),
            VORPIN_OK);
  // The email and tail texts must equal, byte for byte, the values fixed in the test card's
  // signing certificate.
  EXPECT_EQ(std::string(email, static_cast<size_t>(email_len)), "alice.demo@example.org");
  EXPECT_EQ(std::string(tail, static_cast<size_t>(tail_len)), "HC01");
}

}  // namespace

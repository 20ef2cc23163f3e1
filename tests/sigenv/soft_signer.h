// A software stand-in for the card in the PKCS#7 library's tests: an RSA key
// and a self-signed certificate made in memory.
#ifndef TESTS_SIGENV_SOFT_SIGNER_H
#define TESTS_SIGENV_SOFT_SIGNER_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "envelope.h"
#include "sigenv_dll.h"

// Stands in for the card through the sigenv::CardSigner hooks, with its answers steered by the
// public fields below. Copying is deleted because each object frees the key and certificate it
// owns.
class SoftSigner : public sigenv::CardSigner {
 public:
  // key_usage, when given, is the certificate's key usage in OpenSSL's
  // configuration form ("critical,digitalSignature").
  explicit SoftSigner(const char* common_name = "Soft Signer", int bits = 1024,
                      const char* key_usage = nullptr) {
    // Each object generates a fresh key, so two signers share a key only when a test links them
    // through wrong_key or other.
    key_ = EVP_RSA_gen(static_cast<unsigned>(bits));
    cert_ = X509_new();
    // OpenSSL counts versions from zero, so 2 makes a version 3 certificate, the version that can
    // carry the key-usage extension.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    // The certificate is valid from construction until 3600 seconds (one hour) later.
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // The issuer is the subject's own name, so the certificate is self-signed.
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    if (key_usage != nullptr) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, key_usage);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing has to come last because the signature covers every field set above it.
    X509_sign(cert_, key_, EVP_sha256());
  }
  ~SoftSigner() override {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  SoftSigner(const SoftSigner&) = delete;
  SoftSigner& operator=(const SoftSigner&) = delete;

  std::vector<unsigned char> CertDer() const {
    // The first call, with nullptr, only measures the DER length. The second writes into the
    // buffer and advances p.
    int len = i2d_X509(cert_, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(cert_, &p);
    return der;
  }

  // The private key as PKCS#8 PEM.
  std::string KeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
  }

  // While cert_fails is set, the card's certificate read fails with SIGENV_ERR_CERTIFICATE.
  int Certificate(std::vector<unsigned char>* der) override {
    if (cert_fails) return SIGENV_ERR_CERTIFICATE;
    *der = CertDer();
    return SIGENV_OK;
  }

  // With no other signer set, this fails like a card that holds only one certificate.
  int OtherCertificate(std::vector<unsigned char>* der) override {
    if (other == nullptr) return SIGENV_ERR_CERTIFICATE;
    *der = other->CertDer();
    return SIGENV_OK;
  }

  EVP_PKEY* Key() const { return key_; }

  int SignDigestInfo(const std::vector<unsigned char>& digest_info, const char* pin,
                     std::vector<unsigned char>* signature) override {
    // The input is recorded before any check, so a test can inspect it even when the call is
    // refused.
    last_digest_info = digest_info;
    // A preset sign_answer takes priority over the PIN check. Only the PIN "1234" is then
    // accepted.
    if (sign_answer != SIGENV_OK) return sign_answer;
    if (std::string(pin) != "1234") return SIGENV_ERR_PIN;
    // A wrong_key makes signatures that the certificate's key will not verify.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(wrong_key != nullptr ? wrong_key : key_, nullptr);
    size_t len = 0;
    // PKCS#1 v1.5 signing over the caller's bytes as given, with no hashing here. The call with a
    // null buffer yields the length, which is 128 bytes for the default 1024 bits.
    int ok = EVP_PKEY_sign_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_sign(ctx, nullptr, &len, digest_info.data(), digest_info.size()) == 1;
    signature->resize(len);
    ok = ok &&
         EVP_PKEY_sign(ctx, signature->data(), &len, digest_info.data(), digest_info.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    signature->resize(len);
    return ok ? SIGENV_OK : SIGENV_ERR_CARD_SIGN;
  }

  bool cert_fails = false;
  EVP_PKEY* wrong_key = nullptr;  // signs with this key instead of the certificate's
  int sign_answer = SIGENV_OK;
  const SoftSigner* other = nullptr;  // the card's other certificate, if any
  // This holds the input of the most recent SignDigestInfo call, whether it was refused or not.
  std::vector<unsigned char> last_digest_info;

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

#endif

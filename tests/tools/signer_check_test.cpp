// What docseal verify reads of a signature before it checks it: a
// time-stamp signature is one over the fixed time-stamp content, and never
// one that carries a file table.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>

#include "common/big5_texts.h"
#include "common/ssl_ptr.h"
#include "file_table.h"
#include "signer_check.h"

namespace {

// A DER SignedData over content by a throw-away key, with a file table
// (an empty one) among its signed attributes when asked.
std::string SignedData(const std::string& content, bool with_table) {
  SslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  SslPtr<X509> cert(X509_new());
  EXPECT_NE(key, nullptr);
  EXPECT_NE(cert, nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Stamp"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  SslPtr<PKCS7> p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_BINARY | PKCS7_PARTIAL));
  PKCS7_SIGNER_INFO* si =
      PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), EVP_sha256(), PKCS7_BINARY);
  EXPECT_NE(si, nullptr);
  if (with_table) {
    const std::vector<unsigned char> table = docseal::EncodeFileTable(nullptr, 0);
    SslPtr<ASN1_OBJECT> type(OBJ_txt2obj(docseal::kFileTableOid, 1));
    X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(
        nullptr, type.get(), V_ASN1_SEQUENCE, table.data(), static_cast<int>(table.size()));
    EXPECT_NE(X509at_add1_attr(&si->auth_attr, attribute), nullptr);
    X509_ATTRIBUTE_free(attribute);
  }
  SslPtr<BIO> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  EXPECT_EQ(PKCS7_final(p7.get(), in.get(), PKCS7_BINARY), 1);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS7(p7.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

TEST(SignerCheck, TimestampWithAFileTableIsNoTimestamp) {
  const std::string stamp = std::string(4, '\0') + big5::kTimestamp.bytes;
  signer_check::Facts facts;
  std::string error;
  ASSERT_TRUE(signer_check::Read(SignedData(stamp, false), &facts, &error)) << error;
  EXPECT_TRUE(facts.timestamp);
  EXPECT_TRUE(signer_check::SignaturesVerify(SignedData(stamp, false)));

  EXPECT_FALSE(signer_check::Read(SignedData(stamp, true), &facts, &error));
  EXPECT_NE(error.find("time-stamp signature that carries a file table"), std::string::npos)
      << error;
  EXPECT_FALSE(facts.timestamp);

  // Any other content may carry one (the library checks it against the files).
  ASSERT_TRUE(signer_check::Read(SignedData(std::string(24, '\0'), true), &facts, &error));
  EXPECT_FALSE(facts.timestamp);
}

}  // namespace

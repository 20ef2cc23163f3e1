// What `docseal card` reads from the certificate itself: the subject
// whole (the card library cuts it at 80 characters) and the e-mail address
// from the subject or, failing that, the subjectAltName.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "common/ssl_ptr.h"
#include "signer_check.h"

namespace {

// Builds a self-signed certificate whose issuer is its own subject, valid for one hour from now.
// Entries are appended in the order given, which is the order the expected subject text lists them
// in. A null alt_names adds no subjectAltName. The certificate is returned as DER bytes in a
// string.
std::string MakeCert(const std::vector<std::pair<const char*, std::string>>& subject,
                     const char* alt_names) {
  SslPtr<EVP_PKEY> key(EVP_RSA_gen(1024));
  SslPtr<X509> cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [type, value] : subject) {
    X509_NAME_add_entry_by_txt(name, type, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  }
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  if (alt_names != nullptr) {
    // Without a configuration or context, the text ("DNS:...,email:...") is parsed on its own;
    // X509_add_ext stores a copy, so the extension is freed here.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt_names);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// With these, the expected subject is 12 + 60 + 7 + 60 + 30 = 169 characters, far past 80, so any
// cut shows.
const std::string kLongOrg(60, 'O');
const std::string kLongUnit(60, 'U');

struct FieldCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> subject;
  const char* alt_names;
  std::string want_subject;
  std::string want_email;
  // Prints the case name alone, so gtest does not dump the certificate fields of a failing case.
  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }
};

// email_in_subject holds an address in both places and expects the subject's, so the subject wins;
// email_in_alt_name_only puts a DNS entry first, which must be passed over.
const FieldCase kCases[] = {
    {"long_subject_whole",
     {{"C", "TW"}, {"O", kLongOrg}, {"OU", kLongUnit}, {"CN", "Holder With A Long Name"}},
     nullptr,
     "C = TW, O = " + kLongOrg + ", OU = " + kLongUnit + ", CN = Holder With A Long Name",
     ""},
    {"email_in_subject",
     {{"CN", "Alice"}, {"emailAddress", "alice@example.org"}},
     "email:other@example.org",
     "CN = Alice, emailAddress = alice@example.org",
     "alice@example.org"},
    {"email_in_alt_name_only",
     {{"CN", "Bob"}},
     "DNS:bob.example.org,email:bob@example.org",
     "CN = Bob",
     "bob@example.org"},
    {"no_email", {{"CN", "Carol"}}, "DNS:carol.example.org", "CN = Carol", ""},
};

class CardFieldsTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CardFieldsTest, SubjectWholeAndEmailWhereverHeld) {
  const FieldCase& c = GetParam();
  std::string subject, email;
  ASSERT_TRUE(signer_check::SubjectAndEmail(MakeCert(c.subject, c.alt_names), &subject, &email));
  EXPECT_EQ(subject, c.want_subject);
  EXPECT_EQ(email, c.want_email);
}

// Each case's name becomes its test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Certificates, CardFieldsTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Bytes that are not DER give false rather than empty fields.
TEST(CardFields, NoCertificate) {
  std::string subject, email;
  EXPECT_FALSE(signer_check::SubjectAndEmail("not a certificate", &subject, &email));
}

}  // namespace

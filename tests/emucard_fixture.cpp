/*
 * Builds the OpenSSL identities that the emulated card holds, fills its readers with them, and
 * reads back the card's call log for the checks. Kit() makes four RSA identities once per process;
 * each has a self-signed certificate with the requested key usage and one without it.
 * AddStandardCard and AddUntoldCardEncryptionFirst load the DER certificates and PEM keys into a
 * slot, then set key use, IDs and the PIN. Calls() snapshots the module's log, and CallsOf,
 * CallSequence, Describe and the Expect* checks are all derived from that snapshot. SetUp resets
 * card and messages before each test; TearDown calls vorpin_fini before resetting again.
 */
#include "emucard_fixture.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <stdexcept>

namespace emucard_test {
namespace {

// Deleter for std::unique_ptr, like BioFree and BnFree below, so each OpenSSL object is freed on
// every path, including when Check throws halfway through building a certificate.
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};

// Turns an OpenSSL failure into an exception naming the step, e.g. "making the test card: serial",
// so a broken setup stops the test instead of loading a half-made card.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test card: ") + what);
}

// BIO_get_mem_data returns the length and points data into the buffer the BIO still owns, so the
// copy must be made before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

// Returns the DER of a version-3 certificate signed with key itself, subject and issuer C=TW,
// CN=common_name, valid from now. key_usage is an OpenSSL config string such as
// "critical,digitalSignature", or null for no extension.
Bytes MakeCertificate(EVP_PKEY* key, const char* common_name, const char* key_usage) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), X509_VERSION_3);
  unsigned char serial_bytes[16];
  Check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  // DER integers are signed: clearing the top bit of the first of the 16 random bytes keeps the
  // serial positive.
  serial_bytes[0] &= 0x7f;
  std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  Check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("TW"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Issuer set to the subject; signing with the same key below makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // 3650 days of 86400 seconds, 315,360,000 s, about ten years.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // The extension goes in before X509_sign so that the signature covers it.
  if (key_usage != nullptr) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, key_usage);
    Check(ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1, "key usage");
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "X509_sign");

  // Two passes: with a null output i2d_X509 only reports the length; the second call writes into
  // der and advances p past what it wrote.
  int len = i2d_X509(cert.get(), nullptr);
  Check(len > 0, "i2d_X509");
  Bytes der(static_cast<size_t>(len));
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  return der;
}

// Both certificates carry the one key, so a test can load either form onto the card and it still
// pairs with the same private key. The private key PEM is written without a cipher or passphrase.
Identity MakeIdentity(const char* common_name, const char* key_usage) {
  Identity id;
  id.key.reset(EVP_RSA_gen(1024), EVP_PKEY_free);
  Check(id.key != nullptr, "RSA key");
  id.cert_der = MakeCertificate(id.key.get(), common_name, key_usage);
  id.plain_cert_der = MakeCertificate(id.key.get(), common_name, nullptr);

  std::unique_ptr<BIO, BioFree> key_bio(BIO_new(BIO_s_mem()));
  Check(key_bio && PEM_write_bio_PrivateKey(key_bio.get(), id.key.get(), nullptr, nullptr, 0,
                                            nullptr, nullptr) == 1,
        "key PEM");
  id.key_pem = BioText(key_bio.get());
  std::unique_ptr<BIO, BioFree> pub_bio(BIO_new(BIO_s_mem()));
  Check(pub_bio && PEM_write_bio_PUBKEY(pub_bio.get(), id.key.get()) == 1, "public PEM");
  id.public_pem = BioText(pub_bio.get());
  return id;
}

// Views a PEM string's bytes for the card calls; valid only while the string lives, which holds
// for the strings of the static kit.
const unsigned char* Data(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Function-local static: the first call pays for four RSA key generations and later calls share
// the result. If a MakeIdentity throws, the next call tries the initialization again.
const CardKit& Kit() {
  static const CardKit kit{
      MakeIdentity("Emulated Card Signing", "critical,digitalSignature,nonRepudiation"),
      MakeIdentity("Emulated Card Encryption", "critical,keyEncipherment,dataEncipherment"),
      MakeIdentity("Emulated Card Other", nullptr),
      MakeIdentity("Emulated Card Old Signing", "critical,digitalSignature,nonRepudiation")};
  return kit;
}

// Sized from emucard_call_count and filled by index, so the copy is oldest first and calls made
// after it are not in it.
std::vector<emucard_call> Calls() {
  std::vector<emucard_call> calls(emucard_call_count());
  for (size_t i = 0; i < calls.size(); ++i) emucard_get_call(i, &calls[i]);
  return calls;
}

std::vector<emucard_call> CallsOf(emucard_fn fn) {
  std::vector<emucard_call> out;
  for (const auto& c : Calls())
    if (c.fn == fn) out.push_back(c);
  return out;
}

std::vector<emucard_fn> CallSequence() {
  std::vector<emucard_fn> out;
  for (const auto& c : Calls()) out.push_back(c.fn);
  return out;
}

// Joins the names with single spaces and no leading or trailing space; an empty sequence gives an
// empty string.
std::string Describe(const std::vector<emucard_fn>& sequence) {
  std::string text;
  for (emucard_fn fn : sequence) text += std::string(text.empty() ? "" : " ") + emucard_fn_name(fn);
  return text;
}

// The card is emptied before the test adds its readers, and the sink is installed so vorpin trace
// lines land in Messages().
void EmuCardTest::SetUp() {
  emucard_reset();
  ClearMessages();
  test_support::TraceLog::Get().Install();
}

// vorpin_fini runs first, while the card and the sink are still in place; then the sink is removed
// and both logs emptied for the next test.
void EmuCardTest::TearDown() {
  vorpin_fini();
  vorpin_test_set_trace_sink(nullptr);
  ClearMessages();
  emucard_reset();
}

// CK_BBOOL is one byte, hence length 1. An ASSERT failing here returns only from this helper; the
// caller goes on, so it should check HasFatalFailure if that matters.
void SetKeyUse(CK_OBJECT_HANDLE key, bool sign, bool decrypt) {
  const CK_BBOOL s = sign ? CK_TRUE : CK_FALSE;
  const CK_BBOOL d = decrypt ? CK_TRUE : CK_FALSE;
  ASSERT_EQ(emucard_set_attribute(key, CKA_SIGN, &s, 1), 0);
  ASSERT_EQ(emucard_set_attribute(key, CKA_DECRYPT, &d, 1), 0);
}

// Objects are added in the listing order the header promises: signing certificate, signing key,
// encryption certificate, encryption key. Key use is set once both keys exist.
void AddStandardCard(CK_SLOT_ID slot) {
  const CardKit& kit = Kit();
  ASSERT_EQ(emucard_add_reader(slot, 1), 0);
  ASSERT_NE(emucard_add_certificate(slot, kit.sign.cert_der.data(), kit.sign.cert_der.size()),
            CK_INVALID_HANDLE);
  const CK_OBJECT_HANDLE sign_key =
      emucard_add_private_key(slot, Data(kit.sign.key_pem), kit.sign.key_pem.size());
  ASSERT_NE(sign_key, CK_INVALID_HANDLE);
  ASSERT_NE(emucard_add_certificate(slot, kit.enc.cert_der.data(), kit.enc.cert_der.size()),
            CK_INVALID_HANDLE);
  const CK_OBJECT_HANDLE enc_key =
      emucard_add_private_key(slot, Data(kit.enc.key_pem), kit.enc.key_pem.size());
  ASSERT_NE(enc_key, CK_INVALID_HANDLE);
  SetKeyUse(sign_key, true, false);
  SetKeyUse(enc_key, false, true);
  // sizeof kUserPin - 1 drops the terminating NUL: "123456" gives 6.
  emucard_set_user_pin(slot, kUserPin, sizeof kUserPin - 1);
}

// All four handles are checked together before any attribute is set. CKA_ID is set as the two-byte
// text "02" or "01", pairing each certificate with its key.
void AddUntoldCardEncryptionFirst(CK_SLOT_ID slot) {
  const CardKit& kit = Kit();
  ASSERT_EQ(emucard_add_reader(slot, 1), 0);
  const CK_OBJECT_HANDLE enc_cert =
      emucard_add_certificate(slot, kit.enc.plain_cert_der.data(), kit.enc.plain_cert_der.size());
  const CK_OBJECT_HANDLE sign_cert =
      emucard_add_certificate(slot, kit.sign.plain_cert_der.data(), kit.sign.plain_cert_der.size());
  const CK_OBJECT_HANDLE enc_key =
      emucard_add_private_key(slot, Data(kit.enc.key_pem), kit.enc.key_pem.size());
  const CK_OBJECT_HANDLE sign_key =
      emucard_add_private_key(slot, Data(kit.sign.key_pem), kit.sign.key_pem.size());
  for (CK_OBJECT_HANDLE h : {enc_cert, sign_cert, enc_key, sign_key})
    ASSERT_NE(h, CK_INVALID_HANDLE);
  SetKeyUse(sign_key, true, false);
  SetKeyUse(enc_key, false, true);
  for (CK_OBJECT_HANDLE h : {enc_cert, enc_key})
    ASSERT_EQ(emucard_set_attribute(h, CKA_ID, "02", 2), 0);
  for (CK_OBJECT_HANDLE h : {sign_cert, sign_key})
    ASSERT_EQ(emucard_set_attribute(h, CKA_ID, "01", 2), 0);
  emucard_set_user_pin(slot, kUserPin, sizeof kUserPin - 1);
}

// Any parse or setup failure gives false rather than throwing. The verified content goes to a
// memory BIO and is discarded; only the verdict matters.
bool VerifiesForSigning(const Bytes& der, const Bytes& ca_der) {
  const unsigned char* p = ca_der.data();
  std::unique_ptr<X509, void (*)(X509*)> ca(d2i_X509(nullptr, &p, static_cast<long>(ca_der.size())),
                                            X509_free);
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<BIO, void (*)(BIO*)> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())),
                                          BIO_free_all);
  std::unique_ptr<BIO, void (*)(BIO*)> out(BIO_new(BIO_s_mem()), BIO_free_all);
  if (ca == nullptr || store == nullptr || in == nullptr || out == nullptr ||
      X509_STORE_add_cert(store.get(), ca.get()) != 1 ||
      X509_STORE_set_purpose(store.get(), X509_PURPOSE_SMIME_SIGN) != 1) {
    return false;
  }
  std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms(d2i_CMS_bio(in.get(), nullptr),
                                                                   CMS_ContentInfo_free);
  return cms != nullptr &&
         CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY) == 1;
}

// Certificates are added in vector order; every pointer must be non-null.
void AddCardWithCertificates(CK_SLOT_ID slot, const std::vector<const Bytes*>& certs) {
  ASSERT_EQ(emucard_add_reader(slot, 1), 0);
  for (const Bytes* cert : certs)
    ASSERT_NE(emucard_add_certificate(slot, cert->data(), cert->size()), CK_INVALID_HANDLE);
}

// Messages and call log are emptied after vorpin_init, so its own card calls do not count towards
// the test's checks.
void EmuCardTest::InitReady() {
  ASSERT_EQ(vorpin_init(), VORPIN_OK);
  ClearMessages();
  emucard_clear_log();
}

// Replays the log in order, keeping a closed/logged-in state per session handle.
void EmuCardTest::ExpectSessionDiscipline() {
  struct Track {
    bool closed = false;
    bool logged_in = false;
  };
  std::map<CK_SESSION_HANDLE, Track> sessions;
  for (const auto& c : Calls()) {
    const char* name = emucard_fn_name(c.fn);
    if (c.fn == EMUCARD_C_OpenSession) {
      EXPECT_EQ(c.flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION));
      EXPECT_TRUE(c.null_arg) << "C_OpenSession with an application pointer or notify";
      // Only successful opens are tracked; a handle used after a failed open is reported as never
      // opened.
      if (c.rv == CKR_OK) sessions[c.session] = Track();
      continue;
    }
    // The six functions named here take no session; any other logged call must name a session that
    // is tracked.
    const bool takes_session = c.fn != EMUCARD_C_GetFunctionList && c.fn != EMUCARD_C_Initialize &&
                               c.fn != EMUCARD_C_Finalize && c.fn != EMUCARD_C_GetSlotList &&
                               c.fn != EMUCARD_C_GetSlotInfo && c.fn != EMUCARD_C_GetTokenInfo;
    // Checks only the sessions open at that point and keeps the map, so sessions opened after a
    // later C_Initialize are still tracked.
    if (c.fn == EMUCARD_C_Finalize) {
      for (const auto& s : sessions)
        EXPECT_TRUE(s.second.closed) << "session " << s.first << " still open at C_Finalize";
      continue;
    }
    if (!takes_session) continue;
    auto it = sessions.find(c.session);
    if (it == sessions.end()) {
      ADD_FAILURE() << name << " on session " << c.session << " that was never opened";
      continue;
    }
    Track& t = it->second;
    EXPECT_FALSE(t.closed) << name << " on session " << c.session << " after its close";
    // A login counts only when it returned CKR_OK; a logout clears the flag whatever it returned.
    if (c.fn == EMUCARD_C_Login && c.rv == CKR_OK) t.logged_in = true;
    if (c.fn == EMUCARD_C_Logout) t.logged_in = false;
    if (c.fn == EMUCARD_C_CloseSession) {
      EXPECT_FALSE(t.logged_in) << "session " << c.session << " closed without C_Logout";
      t.closed = true;
    }
  }
  for (const auto& s : sessions)
    EXPECT_TRUE(s.second.closed) << "session " << s.first << " never closed";
  // The module's own count must agree with the replay.
  EXPECT_EQ(emucard_open_sessions(), 0);
}

void EmuCardTest::ExpectSearchTemplate(CK_OBJECT_CLASS object_class, CK_ATTRIBUTE_TYPE second_type,
                                       CK_ULONG second_value) {
  // Only the first C_FindObjectsInit is checked; no search at all passes the template check.
  const auto searches = CallsOf(EMUCARD_C_FindObjectsInit);
  if (!searches.empty()) {
    const emucard_call& c = searches.front();
    ASSERT_EQ(c.attr_count, 2u);
    EXPECT_EQ(c.attrs[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_CLASS));
    EXPECT_EQ(c.attrs[0].value_len, sizeof(CK_ULONG));
    EXPECT_EQ(c.attrs[0].value_ulong, object_class);
    EXPECT_EQ(c.attrs[1].type, second_type);
    EXPECT_EQ(c.attrs[1].value_len, sizeof(CK_ULONG));
    EXPECT_EQ(c.attrs[1].value_ulong, second_value);
  }
  // Room for a third object, so that it cannot hide the right one.
  for (const auto& c : CallsOf(EMUCARD_C_FindObjects)) EXPECT_GE(c.count, 3u);
}

void EmuCardTest::ExpectNullInitArguments() {
  for (const auto& c : Calls()) {
    if (c.fn == EMUCARD_C_Initialize || c.fn == EMUCARD_C_Finalize) {
      EXPECT_TRUE(c.null_arg) << emucard_fn_name(c.fn) << " with a non-null argument";
    }
  }
}

}  // namespace emucard_test

// The emulated card itself, through its function list: the PKCS#11
// behaviour the card-key suites rely on (the two-call length convention of
// C_Sign and C_Decrypt, private objects after login, a pulled-out token,
// faults).
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "emucard_fixture.h"

namespace emucard_test {
namespace {

// Each test starts from a reset emulator with the standard card added, the Cryptoki library
// initialized through the function list, and one read-write session already open on kCardSlot;
// TearDown resets the emulator again.
class EmulatedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emucard_reset();
    ASSERT_EQ(C_GetFunctionList(&f_), CKR_OK);
    // The card is added before C_Initialize, so kCardSlot already exists when the session below is
    // opened.
    AddStandardCard();
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(f_->C_OpenSession(kCardSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                &session_),
              CKR_OK);
  }
  void TearDown() override { emucard_reset(); }

  // The PIN is copied into a mutable string because C_Login takes a non-const CK_UTF8CHAR pointer;
  // the length passed is the string's size, with no terminator counted.
  CK_RV Login() {
    std::string pin = kUserPin;
    return f_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
  }

  // Searches for RSA private keys, reads at most four handles in one C_FindObjects call and always
  // closes the search, so the next search can start; the vector's size is the number the card
  // returned, which is zero before login.
  std::vector<CK_OBJECT_HANDLE> FindKeys() {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    EXPECT_EQ(f_->C_FindObjectsInit(session_, templ, 2), CKR_OK);
    CK_OBJECT_HANDLE handles[4];
    CK_ULONG n = 0;
    EXPECT_EQ(f_->C_FindObjects(session_, handles, 4, &n), CKR_OK);
    EXPECT_EQ(f_->C_FindObjectsFinal(session_), CKR_OK);
    return std::vector<CK_OBJECT_HANDLE>(handles, handles + n);
  }

  CK_FUNCTION_LIST* f_ = nullptr;
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// Recovers the PKCS#1 type-1 padded content of the signature with the public half of the key and
// compares it with data; any OpenSSL failure gives false. Since CKM_RSA_PKCS signs the raw bytes,
// the recovered content is the 20 data bytes themselves.
bool VerifiesRaw(EVP_PKEY* key, const Bytes& sig, const Bytes& data) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  Bytes out(sig.size());
  size_t out_len = out.size();
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), out.data(), &out_len, sig.data(), sig.size()) != 1)
    return false;
  out.resize(out_len);
  return out == data;
}

// PKCS#1 encryption into a buffer of the modulus size, 128 bytes for the test keys; any failure
// gives an empty vector, which the caller's size check then catches.
Bytes EncryptTo(EVP_PKEY* key, const Bytes& data) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t out_len = out.size();
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, data.data(), data.size()) != 1)
    return {};
  out.resize(out_len);
  return out;
}

// Two keys show up after login, the signing key and the decryption key; logging out hides both
// again.
TEST_F(EmulatedModuleTest, PrivateKeysAreSeenOnlyAfterLogin) {
  EXPECT_TRUE(FindKeys().empty());
  ASSERT_EQ(Login(), CKR_OK);
  EXPECT_EQ(FindKeys().size(), 2u);
  EXPECT_EQ(f_->C_Logout(session_), CKR_OK);
  EXPECT_TRUE(FindKeys().empty());
}

TEST_F(EmulatedModuleTest, SignFollowsTheTwoCallLengthConvention) {
  ASSERT_EQ(Login(), CKR_OK);
  const auto keys = FindKeys();
  ASSERT_EQ(keys.size(), 2u);
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f_->C_SignInit(session_, &mech, keys[0]), CKR_OK);
  Bytes data(20, 0x5A);
  CK_ULONG len = 0;
  // A null output buffer only asks for the length: 128, the modulus size in bytes.
  ASSERT_EQ(f_->C_Sign(session_, data.data(), data.size(), nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 128u);
  Bytes sig(len);
  // A buffer declared as 10 bytes is refused with CKR_BUFFER_TOO_SMALL, the needed 128 is written
  // back into len, and the operation stays active, as the next call shows.
  len = 10;
  EXPECT_EQ(f_->C_Sign(session_, data.data(), data.size(), sig.data(), &len),
            static_cast<CK_RV>(CKR_BUFFER_TOO_SMALL));
  EXPECT_EQ(len, 128u);
  ASSERT_EQ(f_->C_Sign(session_, data.data(), data.size(), sig.data(), &len), CKR_OK);
  EXPECT_TRUE(VerifiesRaw(Kit().sign.key.get(), sig, data));
  // The operation ended with the signature.
  EXPECT_EQ(f_->C_Sign(session_, data.data(), data.size(), sig.data(), &len),
            static_cast<CK_RV>(CKR_OPERATION_NOT_INITIALIZED));

  // Too long for PKCS#1 padding with a 128-byte modulus.
  ASSERT_EQ(f_->C_SignInit(session_, &mech, keys[0]), CKR_OK);
  // With PKCS#1 padding taking at least 11 bytes, a 128-byte modulus fits at most 117 data bytes;
  // 118 is one too many, and it is refused even on a length query.
  Bytes too_long(118);
  EXPECT_EQ(f_->C_Sign(session_, too_long.data(), too_long.size(), nullptr, &len),
            static_cast<CK_RV>(CKR_DATA_LEN_RANGE));
}

TEST_F(EmulatedModuleTest, DecryptAnswersTheNeedThenThePlaintextLength) {
  ASSERT_EQ(Login(), CKR_OK);
  const auto keys = FindKeys();
  ASSERT_EQ(keys.size(), 2u);
  const Bytes secret(16, 0xA5);
  Bytes enc = EncryptTo(Kit().enc.key.get(), secret);
  ASSERT_EQ(enc.size(), 128u);
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f_->C_DecryptInit(session_, &mech, keys[1]), CKR_OK);
  CK_ULONG len = 0;
  // The length query answers 128, the most a block could decrypt to, not the true plaintext
  // length.
  ASSERT_EQ(f_->C_Decrypt(session_, enc.data(), enc.size(), nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 128u);
  Bytes out(len);
  ASSERT_EQ(f_->C_Decrypt(session_, enc.data(), enc.size(), out.data(), &len), CKR_OK);
  // The real call shrinks len to the actual plaintext length, 16 here.
  EXPECT_EQ(len, secret.size());
  out.resize(len);
  EXPECT_EQ(out, secret);

  // The other key cannot open it; a block of the wrong length is refused.
  ASSERT_EQ(f_->C_DecryptInit(session_, &mech, keys[0]), CKR_OK);
  // len is set to the full 128, so the failure below comes from the wrong key's padding check and
  // not from the buffer size.
  len = 128;
  EXPECT_EQ(f_->C_Decrypt(session_, enc.data(), enc.size(), out.data(), &len),
            static_cast<CK_RV>(CKR_ENCRYPTED_DATA_INVALID));
  ASSERT_EQ(f_->C_DecryptInit(session_, &mech, keys[1]), CKR_OK);
  // 127 bytes is one short of the modulus size, so the input is refused even when only the length
  // is asked for.
  EXPECT_EQ(f_->C_Decrypt(session_, enc.data(), 127, nullptr, &len),
            static_cast<CK_RV>(CKR_ENCRYPTED_DATA_LEN_RANGE));
}

// Only CKM_RSA_PKCS with no parameter is accepted: a hashing mechanism, a 4-byte parameter and an
// invalid key handle each get their own error.
TEST_F(EmulatedModuleTest, KeyOperationsNeedRsaPkcsWithoutParameter) {
  ASSERT_EQ(Login(), CKR_OK);
  const auto keys = FindKeys();
  ASSERT_EQ(keys.size(), 2u);
  CK_MECHANISM sha = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(f_->C_SignInit(session_, &sha, keys[0]), static_cast<CK_RV>(CKR_MECHANISM_INVALID));
  unsigned char param[4] = {};
  CK_MECHANISM with_param = {CKM_RSA_PKCS, param, sizeof param};
  EXPECT_EQ(f_->C_DecryptInit(session_, &with_param, keys[1]),
            static_cast<CK_RV>(CKR_MECHANISM_PARAM_INVALID));
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(f_->C_SignInit(session_, &mech, CK_INVALID_HANDLE),
            static_cast<CK_RV>(CKR_KEY_HANDLE_INVALID));
}

TEST_F(EmulatedModuleTest, PullingTheTokenOutClosesItsSessions) {
  ASSERT_EQ(Login(), CKR_OK);
  // Removing the token drops every session on it and its login; the old handle then becomes
  // invalid, and new sessions are refused until the token is back.
  emucard_set_token_present(kCardSlot, 0);
  EXPECT_EQ(emucard_open_sessions(), 0);
  EXPECT_EQ(emucard_logged_in(kCardSlot), 0);
  EXPECT_EQ(f_->C_CloseSession(session_), static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID));
  CK_SESSION_HANDLE again;
  EXPECT_EQ(f_->C_OpenSession(kCardSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &again),
            static_cast<CK_RV>(CKR_TOKEN_NOT_PRESENT));
  emucard_set_token_present(kCardSlot, 1);
  EXPECT_EQ(f_->C_OpenSession(kCardSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &again), CKR_OK);
}

TEST_F(EmulatedModuleTest, NthFaultFiresOnceAndAlwaysFaultUntilLifted) {
  CK_BYTE buffer[4];
  // The nth fault counts calls to that entry from one, so only the second call fails and the third
  // succeeds again.
  emucard_fail_nth(EMUCARD_C_GenerateRandom, 2, CKR_DEVICE_ERROR);
  EXPECT_EQ(f_->C_GenerateRandom(session_, buffer, sizeof buffer), CKR_OK);
  EXPECT_EQ(f_->C_GenerateRandom(session_, buffer, sizeof buffer),
            static_cast<CK_RV>(CKR_DEVICE_ERROR));
  EXPECT_EQ(f_->C_GenerateRandom(session_, buffer, sizeof buffer), CKR_OK);

  emucard_fail_always(EMUCARD_C_GetFunctionList, CKR_GENERAL_ERROR);
  CK_FUNCTION_LIST* list = nullptr;
  EXPECT_EQ(C_GetFunctionList(&list), static_cast<CK_RV>(CKR_GENERAL_ERROR));
  // On failure the output pointer is left untouched, still null.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(C_GetFunctionList(&list), static_cast<CK_RV>(CKR_GENERAL_ERROR));
  // Setting CKR_OK as the permanent answer lifts the always-fault.
  emucard_fail_always(EMUCARD_C_GetFunctionList, CKR_OK);
  EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);

  const auto log = CallsOf(EMUCARD_C_GenerateRandom);
  // The call log also records the failed call, so all three calls appear, with the error at index
  // 1.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].rv, static_cast<CK_RV>(CKR_DEVICE_ERROR));
}

// Private keys come in the encodings the provisioning scripts and OpenSSL
// write; bytes that are no RSA key add no object.
std::string PemOf(int (*write)(BIO*, const EVP_PKEY*), EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get(), key) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// The traditional writer gives PKCS#1 PEM ("BEGIN RSA PRIVATE KEY"), unencrypted and with no
// password.
int WritePkcs1(BIO* bio, const EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}
// This writer gives PKCS#8 PEM ("BEGIN PRIVATE KEY"), also unencrypted.
int WritePkcs8(BIO* bio, const EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

TEST_F(EmulatedModuleTest, PrivateKeyEncodings) {
  EVP_PKEY* key = Kit().other.key.get();
  // The first i2d call with a null output only measures the length. The second call advances p,
  // which is why a separate pointer is passed in and not der.data().
  Bytes der(static_cast<size_t>(i2d_PrivateKey(key, nullptr)));
  unsigned char* p = der.data();
  ASSERT_EQ(i2d_PrivateKey(key, &p), static_cast<int>(der.size()));
  const std::string pkcs1 = PemOf(WritePkcs1, key);
  const std::string pkcs8 = PemOf(WritePkcs8, key);
  ASSERT_NE(pkcs1.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);

  const std::pair<const char*, Bytes> encodings[] = {
      {"pkcs1_pem", Bytes(pkcs1.begin(), pkcs1.end())},
      {"pkcs8_pem", Bytes(pkcs8.begin(), pkcs8.end())},
      {"der", der}};
  ASSERT_EQ(Login(), CKR_OK);
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  const Bytes data(20, 0x33);
  // Each encoding becomes a new key object. Signing with it and verifying with the original key
  // shows that the same key material was read.
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    const CK_OBJECT_HANDLE h = emucard_add_private_key(kCardSlot, bytes.data(), bytes.size());
    ASSERT_NE(h, CK_INVALID_HANDLE);
    ASSERT_EQ(f_->C_SignInit(session_, &mech, h), CKR_OK);
    Bytes sig(128);
    // The buffer is already 128 bytes, so a single C_Sign call gives the signature without a
    // length query.
    CK_ULONG len = sig.size();
    ASSERT_EQ(
        f_->C_Sign(session_, const_cast<CK_BYTE*>(data.data()), data.size(), sig.data(), &len),
        CKR_OK);
    EXPECT_TRUE(VerifiesRaw(key, sig, data));
  }
  const Bytes garbage = {'n', 'o', ' ', 'k', 'e', 'y'};
  EXPECT_EQ(emucard_add_private_key(kCardSlot, garbage.data(), garbage.size()), CK_INVALID_HANDLE);
  // Even valid DER is refused for kEmptySlot.
  EXPECT_EQ(emucard_add_private_key(kEmptySlot, der.data(), der.size()), CK_INVALID_HANDLE);
}

// What the tools read to name the token and tell the PIN's state.
TEST_F(EmulatedModuleTest, SlotAndTokenInfo) {
  emucard_set_token_info(kCardSlot, "Alice", "Maker Ltd", "0042");
  emucard_set_token_flags(kCardSlot, CKF_USER_PIN_FINAL_TRY);
  CK_TOKEN_INFO token;
  ASSERT_EQ(f_->C_GetTokenInfo(kCardSlot, &token), static_cast<CK_RV>(CKR_OK));
  // Token info fields are fixed-width, blank-padded and not NUL-terminated: "Alice" is read back
  // over 8 bytes as "Alice" plus three spaces, and the serial "0042" is followed by a space.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token.label), 8), "Alice   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token.manufacturerID), 9), "Maker Ltd");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token.serialNumber), 5), "0042 ");
  // Only the final-try flag is set at this point; the locked flag is not yet.
  EXPECT_EQ(token.flags & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED),
            static_cast<CK_FLAGS>(CKF_USER_PIN_FINAL_TRY));
  emucard_set_pin_locked(kCardSlot, 1);
  ASSERT_EQ(f_->C_GetTokenInfo(kCardSlot, &token), static_cast<CK_RV>(CKR_OK));
  EXPECT_NE(token.flags & CKF_USER_PIN_LOCKED, 0u);
  CK_SLOT_INFO slot_info;
  ASSERT_EQ(f_->C_GetSlotInfo(kCardSlot, &slot_info), static_cast<CK_RV>(CKR_OK));
  EXPECT_NE(slot_info.flags & CKF_TOKEN_PRESENT, 0u);
  emucard_set_token_present(kCardSlot, 0);
  EXPECT_EQ(f_->C_GetTokenInfo(kCardSlot, &token), static_cast<CK_RV>(CKR_TOKEN_NOT_PRESENT));
}

TEST_F(EmulatedModuleTest, UnusedEntriesAreNotSupported) {
  CK_INFO info;
  EXPECT_EQ(f_->C_GetInfo(&info), static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED));
  EXPECT_EQ(f_->C_WaitForSlotEvent(0, nullptr, nullptr),
            static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED));
}

}  // namespace
}  // namespace emucard_test

// Signing and decryption against the emulated card: every result and trace
// message of each step, the session bracket on every path, the key each
// operation uses and what it hands the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>

#include "emucard_fixture.h"

namespace emucard_test {
namespace {

using ::testing::ElementsAreArray;

// The array keeps the literal's terminating NUL, so kDataLen subtracts one and the card is handed
// exactly the 12 visible bytes; the unhashed selector case expects that same count in C_Sign.
const unsigned char kData[] = "data to sign";
constexpr int32_t kDataLen = sizeof kData - 1;

// A six-byte PIN other than the user PIN, always passed with length 6; each use counts against the
// card's retry limit, so a test calling it twice with a limit of 2 locks the card.
const unsigned char* WrongPin() { return reinterpret_cast<const unsigned char*>("654321"); }

// PKCS#1 v1.5 encryption of plain with the public key of id.
Bytes EncryptFor(const Identity& id, const Bytes& plain) {
  // The output starts at 128 bytes, the block size every case expects, and EVP_PKEY_encrypt
  // shrinks len to what it wrote before the resize below. Each step is only EXPECTed, so a failure
  // is reported but the test goes on.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(id.key.get(), nullptr);
  Bytes out(128);
  size_t len = out.size();
  EXPECT_GT(EVP_PKEY_encrypt_init(ctx), 0);
  EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 0);
  EXPECT_GT(EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()), 0);
  EVP_PKEY_CTX_free(ctx);
  out.resize(len);
  return out;
}

// The value the public key of id recovers from sig, or nothing.
Bytes Recover(const Identity& id, const unsigned char* sig, size_t sig_len) {
  // Unlike EncryptFor, failures are folded into ok through short-circuit &&, so a bad signature
  // gives an empty result that fails the comparison with the expected digest instead of stopping
  // the test.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(id.key.get(), nullptr);
  Bytes out(128);
  size_t len = out.size();
  const bool ok = EVP_PKEY_verify_recover_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_verify_recover(ctx, out.data(), &len, sig, sig_len) > 0;
  EVP_PKEY_CTX_free(ctx);
  // On failure the vector is cut to zero bytes, which never equals a non-empty expected digest or
  // data.
  out.resize(ok ? len : 0);
  return out;
}

// Sixteen bytes of 0x5C, built once on the first call; the decryption tests expect exactly these
// bytes back, with len answered as 16.
const Bytes& Secret() {
  static const Bytes secret(16, 0x5C);
  return secret;
}
// Encrypted once with the decryption identity's public key and kept, so every later call, and
// every test in the process, hands the card the same 128-byte ciphertext.
const Bytes& Block() {
  static const Bytes block = EncryptFor(Kit().enc, Secret());
  return block;
}

// Capacity 128 matches the signature length the cases expect; the selector is SHA1 and the user
// PIN is passed with length 6.
int32_t SignSha1() {
  static unsigned char sig[128];
  int32_t len = 128;
  return vorpin_sign(kData, kDataLen, sig, &len, VORPIN_HASH_SHA1,
                     reinterpret_cast<const unsigned char*>(kUserPin), 6);
}
// A null buffer with length 0 asks only for the signature length; the case expects
// VORPIN_ERR_BUFFER_TOO_SMALL after a single C_Sign, then logout and close.
int32_t SignQuery() {
  int32_t len = 0;
  return vorpin_sign(kData, kDataLen, nullptr, &len, VORPIN_HASH_SHA1,
                     reinterpret_cast<const unsigned char*>(kUserPin), 6);
}
// Selector 7 is expected to be rejected as an unknown hashing type, but only after login and the
// key search, as the case's call sequence shows, so the selector is checked late.
int32_t SignUnknownSelector() {
  unsigned char sig[128];
  int32_t len = 128;
  return vorpin_sign(kData, kDataLen, sig, &len, 7,
                     reinterpret_cast<const unsigned char*>(kUserPin), 6);
}
// Also uses selector 7, yet the case expects the PIN failure at C_Login: the PIN is checked before
// the selector ever is.
int32_t SignWrongPin() {
  unsigned char sig[128];
  int32_t len = 128;
  return vorpin_sign(kData, kDataLen, sig, &len, 7, WrongPin(), 6);
}
// Hands the whole 128-byte block with 128 bytes of room, which the card's length answer of 128
// allows.
int32_t Decrypt() {
  unsigned char out[128];
  int32_t len = 128;
  return vorpin_prikey_decrypt(Block().data(), 128, out, &len,
                               reinterpret_cast<const unsigned char*>(kUserPin), 6);
}
// The decryption length query: a null output with length 0 gets VORPIN_ERR_BUFFER_TOO_SMALL after
// one C_Decrypt.
int32_t DecryptQuery() {
  int32_t len = 0;
  return vorpin_prikey_decrypt(Block().data(), 128, nullptr, &len,
                               reinterpret_cast<const unsigned char*>(kUserPin), 6);
}
// Same block and room as Decrypt, only the PIN differs, so any difference in result comes from
// C_Login alone.
int32_t DecryptWrongPin() {
  unsigned char out[128];
  int32_t len = 128;
  return vorpin_prikey_decrypt(Block().data(), 128, out, &len, WrongPin(), 6);
}

// The standard card holds two identities: the first key signs and the second decrypts, as the
// selector and decryption tests check.
void StandardCard() { AddStandardCard(); }
void Nothing() {}
// A card with only the signing certificate and key; the decryption case expects the key search to
// end at C_FindObjectsFinal with VORPIN_ERR_DECRYPT_KEY, so decryption needs a second key.
void OneKeyCard() {
  emucard_add_reader(kCardSlot, 1);
  emucard_add_certificate(kCardSlot, Kit().sign.cert_der.data(), Kit().sign.cert_der.size());
  emucard_add_private_key(kCardSlot,
                          reinterpret_cast<const unsigned char*>(Kit().sign.key_pem.data()),
                          Kit().sign.key_pem.size());
}
// Certificates but no private keys, so the key search finds nothing and signing fails right after
// C_FindObjects.
void CertificatesOnly() {
  AddCardWithCertificates(kCardSlot, {&Kit().sign.cert_der, &Kit().enc.cert_der});
}
// A reader in the empty slot with no card; the sign case expects the not-present message without a
// single token call.
void EmptyReaderOnly() { emucard_add_reader(kEmptySlot, 0); }
// Runs after initialization, so initialization still saw the card and only the operation meets its
// absence, failing at C_OpenSession with no close.
void PullOut() { emucard_set_token_present(kCardSlot, 0); }
// A locked PIN makes C_Login fail with VORPIN_ERR_LOGIN rather than VORPIN_ERR_PIN_INCORRECT, even
// with the correct PIN.
void PinLocked() { emucard_set_pin_locked(kCardSlot, 1); }
// emucard_fail_nth makes the nth call of a function return the given code; here the first
// C_OpenSession is refused, so nothing else is called.
void OpenSessionFails() { emucard_fail_nth(EMUCARD_C_OpenSession, 1, CKR_SESSION_COUNT); }
// Failing the search's start still gives C_Logout and C_CloseSession after it, since login has
// already succeeded.
void FindInitFails() { emucard_fail_nth(EMUCARD_C_FindObjectsInit, 1, CKR_DEVICE_ERROR); }
void FindFails() { emucard_fail_nth(EMUCARD_C_FindObjects, 1, CKR_DEVICE_ERROR); }
// Failing only the search's end still yields VORPIN_ERR_SIGN_KEY or VORPIN_ERR_DECRYPT_KEY, though
// objects were found.
void FindFinalFails() { emucard_fail_nth(EMUCARD_C_FindObjectsFinal, 1, CKR_DEVICE_ERROR); }

// One key operation on one emulated card: setup before vorpin_init,
// after_init between vorpin_init and the operation.
struct KeyCase {
  // Shown by PrintTo in place of the whole struct when a case is reported.
  const char* name;
  void (*setup)();
  void (*after_init)();
  int32_t (*op)();
  int32_t result;
  // Every trace message the operation logs, in order; compared exactly, so an extra or missing
  // message fails the case.
  std::vector<std::string> messages;
  // The token calls as one space-separated string; empty when the operation makes no token call at
  // all.
  const char* calls;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

// Messages shared by many cases; kSignLength is logged only once the first C_Sign has answered, so
// a case whose length query fails lacks it.
const char kSha1Hashing[] = "vorpin_sign(): signing with SHA1 hashing.";
const char kHashSha1[] = "vorpin_hash(): SHA1 hashing...";
const char kHashValue[] = "vorpin_hash(): the hash value is \n\t(null)";
const char kSignLength[] =
    "vorpin_sign(): get the length of the buffer to store signature (length == 128).";
const char kDecryptLength[] =
    "vorpin_prikey_decrypt(): get the length of the buffer to store decrypted data (length == "
    "128).";

// On every path past a successful C_Login the card sees C_Logout then C_CloseSession; a refused
// login gives only C_CloseSession, and a refused C_OpenSession ends there. Success makes two
// C_Sign or C_Decrypt calls, a length query and the real one, after the two C_GetAttributeValue
// calls. Injected return codes appear in the message as eight hex digits.
const KeyCase kKeyCases[] = {
    // vorpin_sign
    {"sign",
     StandardCard,
     Nothing,
     SignSha1,
     VORPIN_OK,
     {kSha1Hashing, kHashSha1, kHashValue, kSignLength},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_SignInit C_Sign "
     "C_Sign C_Logout C_CloseSession"},
    {"sign_length_query",
     StandardCard,
     Nothing,
     SignQuery,
     VORPIN_ERR_BUFFER_TOO_SMALL,
     {kSha1Hashing, kHashSha1, kHashValue, kSignLength},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_SignInit C_Sign "
     "C_Logout C_CloseSession"},
    {"sign_unknown_selector_after_login",
     StandardCard,
     Nothing,
     SignUnknownSelector,
     VORPIN_ERR_HASH_TYPE,
     {"vorpin_sign(): unknown hashing type!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_Logout "
     "C_CloseSession"},
    {"sign_wrong_pin_before_selector",
     StandardCard,
     Nothing,
     SignWrongPin,
     VORPIN_ERR_PIN_INCORRECT,
     {"vorpin_sign(): the input pin code is incorrect!"},
     "C_OpenSession C_Login C_CloseSession"},
    {"sign_pin_locked",
     StandardCard,
     PinLocked,
     SignSha1,
     VORPIN_ERR_LOGIN,
     {"vorpin_sign(): failed to login Smart card!"},
     "C_OpenSession C_Login C_CloseSession"},
    {"sign_card_pulled_out",
     StandardCard,
     PullOut,
     SignSha1,
     VORPIN_ERR_OPEN_SESSION,
     {"vorpin_sign(): Smart Card is NOT presented in the Card Reader!"},
     "C_OpenSession"},
    {"sign_open_session_fails",
     StandardCard,
     OpenSessionFails,
     SignSha1,
     VORPIN_ERR_OPEN_SESSION,
     {"vorpin_sign(): failed to open session on Smart card!"},
     "C_OpenSession"},
    {"sign_reader_without_card",
     EmptyReaderOnly,
     Nothing,
     SignSha1,
     VORPIN_ERR_OPEN_SESSION,
     {"vorpin_sign(): Smart Card is NOT presented in the Card Reader!"},
     ""},
    {"sign_find_init_fails",
     StandardCard,
     FindInitFails,
     SignSha1,
     VORPIN_ERR_SIGN_KEY,
     {"vorpin_sign(): failed to initialize finding objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_Logout C_CloseSession"},
    {"sign_find_fails",
     StandardCard,
     FindFails,
     SignSha1,
     VORPIN_ERR_SIGN_KEY,
     {"vorpin_sign(): failed to find key objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_Logout C_CloseSession"},
    {"sign_no_key_on_card",
     CertificatesOnly,
     Nothing,
     SignSha1,
     VORPIN_ERR_SIGN_KEY,
     {"vorpin_sign(): failed to find key objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_Logout C_CloseSession"},
    {"sign_find_final_fails",
     StandardCard,
     FindFinalFails,
     SignSha1,
     VORPIN_ERR_SIGN_KEY,
     {"vorpin_sign(): failed to finalize finding objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_Logout "
     "C_CloseSession"},
    {"sign_init_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_SignInit, 1, CKR_KEY_FUNCTION_NOT_PERMITTED); },
     SignSha1,
     VORPIN_ERR_SIGN_KEY,
     {kSha1Hashing, kHashSha1, kHashValue,
      "vorpin_sign(): failed to initialize sign object! PKCS#11 errcode == 0x00000068"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_SignInit "
     "C_Logout C_CloseSession"},
    {"sign_length_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_Sign, 1, CKR_DEVICE_ERROR); },
     SignSha1,
     VORPIN_ERR_SIGN_LENGTH,
     {kSha1Hashing, kHashSha1, kHashValue,
      "vorpin_sign(): failed to get the length of the buffer to store signature! PKCS#11 errcode "
      "= 0x00000030"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_SignInit C_Sign "
     "C_Logout C_CloseSession"},
    {"sign_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_Sign, 2, CKR_DEVICE_REMOVED); },
     SignSha1,
     VORPIN_ERR_SIGN,
     {kSha1Hashing, kHashSha1, kHashValue, kSignLength,
      "vorpin_sign(): failed to make signature! PKCS#11 errcode = 0x00000032"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_SignInit C_Sign "
     "C_Sign C_Logout C_CloseSession"},

    // vorpin_prikey_decrypt
    {"decrypt",
     StandardCard,
     Nothing,
     Decrypt,
     VORPIN_OK,
     {kDecryptLength},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_DecryptInit "
     "C_Decrypt C_Decrypt C_Logout C_CloseSession"},
    {"decrypt_length_query",
     StandardCard,
     Nothing,
     DecryptQuery,
     VORPIN_ERR_BUFFER_TOO_SMALL,
     {kDecryptLength},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_DecryptInit "
     "C_Decrypt C_Logout C_CloseSession"},
    {"decrypt_card_with_one_key",
     OneKeyCard,
     Nothing,
     Decrypt,
     VORPIN_ERR_DECRYPT_KEY,
     {"vorpin_prikey_decrypt(): failed to find key objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_Logout "
     "C_CloseSession"},
    {"decrypt_wrong_pin",
     StandardCard,
     Nothing,
     DecryptWrongPin,
     VORPIN_ERR_PIN_INCORRECT,
     {"vorpin_prikey_decrypt(): the input pin code is incorrect!"},
     "C_OpenSession C_Login C_CloseSession"},
    {"decrypt_pin_locked",
     StandardCard,
     PinLocked,
     Decrypt,
     VORPIN_ERR_LOGIN,
     {"vorpin_prikey_decrypt(): failed to login Smart card!"},
     "C_OpenSession C_Login C_CloseSession"},
    {"decrypt_card_pulled_out",
     StandardCard,
     PullOut,
     Decrypt,
     VORPIN_ERR_OPEN_SESSION,
     {"vorpin_prikey_decrypt(): Smart Card is NOT presented in the Card Reader!"},
     "C_OpenSession"},
    {"decrypt_open_session_fails",
     StandardCard,
     OpenSessionFails,
     Decrypt,
     VORPIN_ERR_OPEN_SESSION,
     {"vorpin_prikey_decrypt(): failed to open session on Smart card!"},
     "C_OpenSession"},
    {"decrypt_find_init_fails",
     StandardCard,
     FindInitFails,
     Decrypt,
     VORPIN_ERR_DECRYPT_KEY,
     {"vorpin_prikey_decrypt(): failed to initialize finding objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_Logout C_CloseSession"},
    {"decrypt_find_fails",
     StandardCard,
     FindFails,
     Decrypt,
     VORPIN_ERR_DECRYPT_KEY,
     {"vorpin_prikey_decrypt(): failed to find key objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_Logout C_CloseSession"},
    {"decrypt_find_final_fails",
     StandardCard,
     FindFinalFails,
     Decrypt,
     VORPIN_ERR_DECRYPT_KEY,
     {"vorpin_prikey_decrypt(): failed to finalize finding objects!"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_Logout "
     "C_CloseSession"},
    {"decrypt_init_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_DecryptInit, 1, CKR_KEY_FUNCTION_NOT_PERMITTED); },
     Decrypt,
     VORPIN_ERR_DECRYPT_KEY,
     {"vorpin_prikey_decrypt(): failed to initialize decrypt object! PKCS#11 errcode == "
      "0x00000068"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_DecryptInit "
     "C_Logout C_CloseSession"},
    {"decrypt_length_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_Decrypt, 1, CKR_ENCRYPTED_DATA_LEN_RANGE); },
     Decrypt,
     VORPIN_ERR_DECRYPT_LENGTH,
     {"vorpin_prikey_decrypt(): failed to get the length of the buffer to store decrypted data! "
      "PKCS#11 errcode = 0x00000041"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_DecryptInit "
     "C_Decrypt C_Logout C_CloseSession"},
    {"decrypt_fails",
     StandardCard,
     [] { emucard_fail_nth(EMUCARD_C_Decrypt, 2, CKR_ENCRYPTED_DATA_INVALID); },
     Decrypt,
     VORPIN_ERR_DECRYPT,
     {kDecryptLength,
      "vorpin_prikey_decrypt(): failed to decrypt data! PKCS#11 errcode = 0x00000040"},
     "C_OpenSession C_Login C_FindObjectsInit C_FindObjects C_FindObjectsFinal "
     "C_GetAttributeValue C_GetAttributeValue C_DecryptInit "
     "C_Decrypt C_Decrypt C_Logout C_CloseSession"},
};

// Joins the emulated-card base with the case table so each row runs under its own name.
class KeyOpTest : public EmuCardTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyOpTest, ResultMessagesAndSessionBracket) {
  const KeyCase& c = GetParam();
  Block();  // made before the log is read
  // Runs before initialization so the card, or its absence, is what initialization sees.
  c.setup();
  InitReady();
  // Faults injected here hit the operation, never initialization.
  c.after_init();

  EXPECT_EQ(c.op(), c.result);
  // ElementsAreArray checks count and order, so messages must match one for one.
  EXPECT_THAT(Messages(), ElementsAreArray(c.messages));
  EXPECT_EQ(Describe(CallSequence()), c.calls);
  ExpectSessionDiscipline();
  // Signing and decryption both search with the same template: private key class, RSA key type.
  ExpectSearchTemplate(CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA);
  // Every session opened, on any path, is on the card slot; paths that open none make this loop
  // empty.
  for (const auto& open : CallsOf(EMUCARD_C_OpenSession)) EXPECT_EQ(open.slot, kCardSlot);
  // Every login is as the normal user with a six-byte PIN.
  for (const auto& login : CallsOf(EMUCARD_C_Login)) {
    EXPECT_EQ(login.user_type, static_cast<CK_USER_TYPE>(CKU_USER));
    EXPECT_EQ(login.count, 6u);
  }
  // Both inits use CKM_RSA_PKCS with no parameter, so any hashing is done before the card is
  // reached.
  for (emucard_fn init : {EMUCARD_C_SignInit, EMUCARD_C_DecryptInit}) {
    for (const auto& call : CallsOf(init)) {
      EXPECT_EQ(call.mechanism, static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS));
      EXPECT_FALSE(call.mechanism_param);
    }
  }
  // No path, success or failure, leaves the card logged in.
  EXPECT_EQ(emucard_logged_in(kCardSlot), 0);
}

INSTANTIATE_TEST_SUITE_P(Emucard, KeyOpTest, ::testing::ValuesIn(kKeyCases), CaseName());

class CardKeysTest : public EmuCardTest {};

struct SelectorCase {
  const char* name;
  int32_t hash_type;
  // 16 for MD5, 20 for SHA1, 36 for MD5 and SHA1 together (16 + 20), and the 12 bytes of kData for
  // no hashing.
  size_t input_len;  // what the token is handed
};

const SelectorCase kSelectors[] = {
    {"none", VORPIN_HASH_NONE, kDataLen},
    {"md5", VORPIN_HASH_MD5, 16},
    {"sha1", VORPIN_HASH_SHA1, 20},
    {"md5_sha1", VORPIN_HASH_MD5_SHA1, 36},
};

class SignSelectorTest : public EmuCardTest, public ::testing::WithParamInterface<SelectorCase> {};

// The first key signs the bare digest (or the data as given), and the
// signature verifies with the signing certificate.
TEST_P(SignSelectorTest, FirstKeySignsTheBareDigest) {
  const SelectorCase& c = GetParam();
  AddStandardCard();
  InitReady();
  unsigned char sig[128];
  int32_t len = 128;
  ASSERT_EQ(vorpin_sign(kData, kDataLen, sig, &len, c.hash_type, Pin(), PinLen()), VORPIN_OK);
  EXPECT_EQ(len, 128);
  Bytes expected(kData, kData + kDataLen);
  // The expected value comes from vorpin_hash itself into 36 bytes, the largest digest, then
  // trimmed to the reported length, e.g. 20 for SHA1.
  if (c.hash_type != VORPIN_HASH_NONE) {
    expected.assign(36, 0);
    int32_t digest_len = 36;
    ASSERT_EQ(vorpin_hash(kData, kDataLen, expected.data(), &digest_len, c.hash_type), VORPIN_OK);
    expected.resize(static_cast<size_t>(digest_len));
  }
  // Recovering with the signing identity's key proves the first key signed; an equal result shows
  // the card got the bare digest, with nothing prefixed.
  EXPECT_EQ(Recover(Kit().sign, sig, 128), expected);
  for (const auto& call : CallsOf(EMUCARD_C_Sign)) EXPECT_EQ(call.count, c.input_len);
  const auto logins = CallsOf(EMUCARD_C_Login);
  ASSERT_EQ(logins.size(), 1u);
  // The PIN bytes reach C_Login unchanged and exactly once.
  EXPECT_EQ(Bytes(logins[0].bytes, logins[0].bytes + logins[0].bytes_len),
            Bytes(Pin(), Pin() + PinLen()));
  // The same signature must also verify through the signing certificate under the same selector.
  EXPECT_EQ(vorpin_verify_by_cert(kData, kDataLen, sig, 128, Kit().sign.cert_der.data(),
                                  static_cast<int32_t>(Kit().sign.cert_der.size()), c.hash_type),
            VORPIN_OK);
  ExpectSessionDiscipline();
}

INSTANTIATE_TEST_SUITE_P(Emucard, SignSelectorTest, ::testing::ValuesIn(kSelectors), CaseName());

TEST_F(CardKeysTest, LengthQueryAndSignatureAreTwoRoundTrips) {
  AddStandardCard();
  InitReady();
  int32_t len = 0;
  // A null buffer answers the need, 128, without signing.
  EXPECT_EQ(vorpin_sign(kData, kDataLen, nullptr, &len, VORPIN_HASH_MD5, Pin(), PinLen()),
            VORPIN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 128);
  Bytes sig(127, 0xEE);
  len = 127;
  // 127 bytes is below the need: the call fails, answers 128 again and leaves all 127 bytes
  // untouched.
  EXPECT_EQ(vorpin_sign(kData, kDataLen, sig.data(), &len, VORPIN_HASH_MD5, Pin(), PinLen()),
            VORPIN_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 128);
  EXPECT_EQ(sig, Bytes(127, 0xEE));
  sig.assign(200, 0xEE);
  len = 200;
  // With 200 bytes of room the signature is written and len cut to 128; byte 128 keeps its fill,
  // so nothing past the signature is written.
  EXPECT_EQ(vorpin_sign(kData, kDataLen, sig.data(), &len, VORPIN_HASH_MD5, Pin(), PinLen()),
            VORPIN_OK);
  EXPECT_EQ(len, 128);
  EXPECT_EQ(sig[128], 0xEE);
  // Each call is its own session with its own login, three calls in all.
  EXPECT_EQ(CallsOf(EMUCARD_C_Login).size(), 3u);
  EXPECT_EQ(CallsOf(EMUCARD_C_CloseSession).size(), 3u);
  // The real call hands the token the answered length as capacity.
  const auto signs = CallsOf(EMUCARD_C_Sign);
  // Four C_Sign calls: one length query for each too-small call, then a query and the signature
  // for the last, 1 + 1 + 2.
  ASSERT_EQ(signs.size(), 4u);
  EXPECT_TRUE(signs[0].null_arg);
  EXPECT_FALSE(signs[3].null_arg);
  // The caller offered 200 bytes, but the token is handed the answered 128 as the output length.
  EXPECT_EQ(signs[3].out_len, 128u);
  ExpectSessionDiscipline();
}

TEST_F(CardKeysTest, FailuresLeaveLengthAndBufferAlone) {
  AddStandardCard();
  InitReady();
  // The second C_Sign, the real signature after a good length query, is made to fail.
  emucard_fail_nth(EMUCARD_C_Sign, 2, CKR_DEVICE_ERROR);
  Bytes sig(128, 0xEE);
  int32_t len = 128;
  EXPECT_EQ(vorpin_sign(kData, kDataLen, sig.data(), &len, VORPIN_HASH_SHA1, Pin(), PinLen()),
            VORPIN_ERR_SIGN);
  // Neither len nor the buffer changes when the signature fails after the length is known.
  EXPECT_EQ(len, 128);
  EXPECT_EQ(sig, Bytes(128, 0xEE));
  Bytes out(128, 0xEE);
  len = 100;
  EXPECT_EQ(vorpin_prikey_decrypt(Block().data(), 128, out.data(), &len, WrongPin(), 6),
            VORPIN_ERR_PIN_INCORRECT);
  // A refused PIN leaves the caller's length at 100 and the buffer at its fill.
  EXPECT_EQ(len, 100);
  EXPECT_EQ(out, Bytes(128, 0xEE));
}

TEST_F(CardKeysTest, SecondKeyDecryptsAndTheNeedDecides) {
  AddStandardCard();
  InitReady();
  // A buffer of exactly the plaintext's length is below the need.
  Bytes out(16);
  int32_t len = 16;
  EXPECT_EQ(vorpin_prikey_decrypt(Block().data(), 128, out.data(), &len, Pin(), PinLen()),
            VORPIN_ERR_BUFFER_TOO_SMALL);
  // The refused call set len to 128, and the next call reuses it as the room of a 128-byte buffer.
  EXPECT_EQ(len, 128);
  out.assign(128, 0);
  EXPECT_EQ(vorpin_prikey_decrypt(Block().data(), 128, out.data(), &len, Pin(), PinLen()),
            VORPIN_OK);
  // On success len is cut to the 16 plaintext bytes actually recovered.
  EXPECT_EQ(len, 16);
  out.resize(16);
  EXPECT_EQ(out, Secret());
  // A block for the signing key is not for the decryption key.
  const Bytes for_sign = EncryptFor(Kit().sign, Secret());
  out.assign(128, 0);
  len = 128;
  // The signing key's block passes the key search but fails at C_Decrypt, giving
  // VORPIN_ERR_DECRYPT, not a key error.
  EXPECT_EQ(vorpin_prikey_decrypt(for_sign.data(), 128, out.data(), &len, Pin(), PinLen()),
            VORPIN_ERR_DECRYPT);
  ExpectSessionDiscipline();
}

TEST_F(CardKeysTest, RepeatedWrongPinsLockTheCard) {
  AddStandardCard();
  // Two wrong attempts are allowed before the card locks, counted across signing and decryption
  // alike.
  emucard_set_pin_retry_limit(kCardSlot, 2);
  InitReady();
  EXPECT_EQ(SignWrongPin(), VORPIN_ERR_PIN_INCORRECT);
  EXPECT_EQ(DecryptWrongPin(), VORPIN_ERR_PIN_INCORRECT);
  // After the two wrong PINs even the correct PIN is refused as a failed login.
  EXPECT_EQ(SignSha1(), VORPIN_ERR_LOGIN);
  EXPECT_EQ(Decrypt(), VORPIN_ERR_LOGIN);
  ExpectSessionDiscipline();
}

TEST_F(CardKeysTest, ArgumentChecksComeAfterTheReadyCheckAndBeforeTheCard) {
  AddStandardCard();
  unsigned char buf[128];
  int32_t len = 128;
  // Before initialization even all-null arguments give only VORPIN_ERR_NOT_INITIALIZED, and the
  // card is never called.
  EXPECT_EQ(vorpin_sign(nullptr, 0, nullptr, nullptr, 9, nullptr, 0), VORPIN_ERR_NOT_INITIALIZED);
  EXPECT_EQ(vorpin_prikey_decrypt(nullptr, 0, nullptr, nullptr, nullptr, 0),
            VORPIN_ERR_NOT_INITIALIZED);
  EXPECT_THAT(Messages(),
              ElementsAreArray({"vorpin_sign(): NOT initialize Smart Card module yet!",
                                "vorpin_prikey_decrypt(): NOT initialize Smart Card module yet!"}));
  EXPECT_EQ(emucard_call_count(), 0u);

  InitReady();
  // A null data pointer is rejected before the selector is looked at, whatever the selector.
  EXPECT_EQ(vorpin_sign(nullptr, 20, buf, &len, 2, Pin(), PinLen()), VORPIN_ERR_SIGN_NULL_DATA);
  // A negative data length is treated like null data.
  EXPECT_EQ(vorpin_sign(buf, -20, buf, &len, 0, Pin(), PinLen()), VORPIN_ERR_SIGN_NULL_DATA);
  // A null length pointer gets its own error, since the length is both input and output.
  EXPECT_EQ(vorpin_sign(buf, 20, buf, nullptr, 2, Pin(), PinLen()), VORPIN_ERR_NULL_LENGTH);
  EXPECT_EQ(vorpin_prikey_decrypt(nullptr, 128, buf, &len, Pin(), PinLen()),
            VORPIN_ERR_DECRYPT_NULL_DATA);
  EXPECT_EQ(vorpin_prikey_decrypt(buf, -1, buf, &len, Pin(), PinLen()),
            VORPIN_ERR_DECRYPT_NULL_DATA);
  EXPECT_EQ(vorpin_prikey_decrypt(buf, 128, buf, nullptr, Pin(), PinLen()), VORPIN_ERR_NULL_LENGTH);
  EXPECT_THAT(
      Messages(),
      ElementsAreArray(
          {"vorpin_sign(): input a NULL data to be signed, something error!",
           "vorpin_sign(): input a NULL data to be signed, something error!",
           "vorpin_sign(): input a NULL input/output buffer for getting signed data length!",
           "vorpin_prikey_decrypt(): input a NULL data to be decrypted, something error!",
           "vorpin_prikey_decrypt(): input a NULL data to be decrypted, something error!",
           "vorpin_prikey_decrypt(): input a NULL input/output buffer for getting decrypted data "
           "length!"}));
  // None of these rejections reaches the card.
  EXPECT_EQ(emucard_call_count(), 0u);

  // A PIN the token would have to read outside of never reaches C_Login.
  EXPECT_EQ(vorpin_sign(buf, 20, buf, &len, 2, Pin(), -1), VORPIN_ERR_PIN_INCORRECT);
  EXPECT_EQ(vorpin_prikey_decrypt(buf, 128, buf, &len, nullptr, 6), VORPIN_ERR_PIN_INCORRECT);
  EXPECT_TRUE(CallsOf(EMUCARD_C_Login).empty());
  // An empty PIN is handed over as it is.
  EXPECT_EQ(vorpin_sign(buf, 20, buf, &len, 2, nullptr, 0), VORPIN_ERR_PIN_INCORRECT);
  // Only that last call reached C_Login: one login across all three PIN checks.
  EXPECT_EQ(CallsOf(EMUCARD_C_Login).size(), 1u);
  ExpectSessionDiscipline();
}

}  // namespace
}  // namespace emucard_test

namespace emucard_test {
namespace {

// Verification and public-key encryption, which take their keys from the card's certificates.
class CardFormsTest : public EmuCardTest {};

// vorpin_verify and vorpin_pubkey_encrypt read the card's certificate
// afresh (a size query and a read, each a session of its own, no login).
TEST_F(CardFormsTest, CardCertificatesGiveTheKeys) {
  AddStandardCard();
  InitReady();
  unsigned char sig[128];
  int32_t len = 128;
  // A signature made with MD5 and SHA1 together, the 36-byte digest, which vorpin_verify must
  // accept below.
  ASSERT_EQ(vorpin_sign(kData, kDataLen, sig, &len, VORPIN_HASH_MD5_SHA1, Pin(), PinLen()),
            VORPIN_OK);
  // Clearing the log and messages keeps the signing step out of what verification is checked
  // against.
  emucard_clear_log();
  ClearMessages();
  EXPECT_EQ(vorpin_verify(kData, kDataLen, sig, 128, VORPIN_HASH_MD5_SHA1), VORPIN_OK);
  // The certificate's DER size in decimal, as both the size query and the key reading log it.
  const std::string size = std::to_string(Kit().sign.cert_der.size());
  const std::vector<std::string> expected = {
      "vorpin_verify_internal(): get the RSA public key from Smart Card for verifying",
      "vorpin_getcert(): get the size of certificate, size == " + size,
      "vorpin_RSA_pubkey_get(): get the certificate size == " + size + " in the Smart Card.",
      "vorpin_getcert(): get the size of certificate, size == " + size,
      std::string("vorpin_RSA_pubkey_get(): get the certificate in the Smart Card OK."),
      std::string("vorpin_RSA_pubkey_get_by_cert(): get the public key from certificate OK."),
      std::string("vorpin_verify_internal(): verifying with MD5 + SHA1 hashing."),
      std::string("vorpin_hash(): MD5 + SHA1 hashing..."),
      std::string(kHashValue),
      std::string("vorpin_verify_internal(): the signature of data is correct.")};
  EXPECT_THAT(Messages(), ElementsAreArray(expected));
  // Two sessions, one for the size query and one for the read, neither with a login.
  EXPECT_EQ(CallsOf(EMUCARD_C_OpenSession).size(), 2u);
  EXPECT_TRUE(CallsOf(EMUCARD_C_Login).empty());

  // Encryption with the second certificate opens with the second key.
  const Bytes secret(24, 0x11);
  Bytes block(128);
  len = 128;
  ClearMessages();
  // 24 bytes fit under the 128-byte block; the key comes from the card's second certificate.
  ASSERT_EQ(vorpin_pubkey_encrypt(secret.data(), 24, block.data(), &len), VORPIN_OK);
  EXPECT_EQ(Messages().front(),
            "vorpin_pubkey_encrypt_internal(): get the RSA public key from Smart Card for "
            "encryption...");
  Bytes out(128);
  len = 128;
  // Only the second private key decrypts this block, so the encryption used the second
  // certificate.
  ASSERT_EQ(vorpin_prikey_decrypt(block.data(), 128, out.data(), &len, Pin(), PinLen()), VORPIN_OK);
  out.resize(static_cast<size_t>(len));
  EXPECT_EQ(out, secret);
  ExpectSessionDiscipline();
}

TEST_F(CardFormsTest, CertificateThatCannotBeReadGivesTheKeyFailure) {
  // One certificate: no encryption certificate to read.
  AddCardWithCertificates(kCardSlot, {&Kit().sign.cert_der});
  InitReady();
  Bytes block(128);
  int32_t len = 128;
  EXPECT_EQ(vorpin_pubkey_encrypt(kData, kDataLen, block.data(), &len),
            VORPIN_ERR_ENCRYPT_PUBLIC_KEY);
  EXPECT_THAT(Messages(),
              ::testing::Contains("vorpin_RSA_pubkey_get(): get the certificate size error!"));

  // The read after the size query fails.
  ClearMessages();
  // The second C_GetAttributeValue is the certificate read after its size query, so the size is
  // known but the read fails.
  emucard_fail_nth(EMUCARD_C_GetAttributeValue, 2, CKR_DEVICE_ERROR);
  unsigned char sig[128] = {0};
  EXPECT_EQ(vorpin_verify(kData, kDataLen, sig, 128, VORPIN_HASH_SHA1),
            VORPIN_ERR_VERIFY_PUBLIC_KEY);
  EXPECT_THAT(Messages(), ::testing::Contains(
                              "vorpin_RSA_pubkey_get(): failed to get the certificate in the Smart "
                              "Card!"));
  EXPECT_THAT(Messages(),
              ::testing::Contains("vorpin_verify_internal(): failed to get the RSA public key for "
                                  "verify!"));

  // A card pulled out.
  ClearMessages();
  // With the card pulled out no certificate can be read, so both operations fail with their
  // public-key errors.
  emucard_set_token_present(kCardSlot, 0);
  EXPECT_EQ(vorpin_verify(kData, kDataLen, sig, 128, VORPIN_HASH_SHA1),
            VORPIN_ERR_VERIFY_PUBLIC_KEY);
  len = 0;
  // A length query meets the key failure first, so len is never answered and stays 0.
  EXPECT_EQ(vorpin_pubkey_encrypt(kData, kDataLen, nullptr, &len), VORPIN_ERR_ENCRYPT_PUBLIC_KEY);
  EXPECT_EQ(len, 0) << "no length answer without a key";
  ExpectSessionDiscipline();
}

}  // namespace
}  // namespace emucard_test

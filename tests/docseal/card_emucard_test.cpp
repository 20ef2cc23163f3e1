// ICCertificate and the card entry points against the emulated card: the
// start failure that must not stick, every card fault's code, untouched
// outputs after a failure, the issuer cache and the field capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Docseal.h"
#include "card_codes.h"
#include "emucard_fixture.h"
#include "test_certs.h"
#include "test_util.h"

namespace {

using emucard_test::AddStandardCard;
using emucard_test::AddUntoldCardEncryptionFirst;
using emucard_test::Bytes;
using emucard_test::CallsOf;
using emucard_test::CaseName;
using emucard_test::EmuCardTest;
using emucard_test::kCardSlot;
using emucard_test::kEmptySlot;
using emucard_test::Kit;
using emucard_test::kUserPin;
using emucard_test::VerifiesForSigning;

// Sizes the buffer from the text length, which is always more than the decoded length; for
// example, 8 characters of base64 give at most 6 bytes into a buffer of 9.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
  std::vector<unsigned char> out(text.size() + 1);
  const int32_t n = B64Decode(text.c_str(), out.data(), static_cast<uint32_t>(out.size()));
  // A negative result from B64Decode leaves an empty vector, which compares unequal to any
  // certificate DER the tests expect.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Places one reader in kCardSlot with a card in it (the 1, where the empty-slot scenario passes
// 0), then stores the issued certificate's DER and its PEM key on that card.
void AddCardWith(const test_certs::Issued& issued) {
  ASSERT_EQ(emucard_add_reader(kCardSlot, 1), 0);
  ASSERT_NE(emucard_add_certificate(kCardSlot, issued.der.data(), issued.der.size()),
            CK_INVALID_HANDLE);
  ASSERT_NE(emucard_add_private_key(kCardSlot, issued.key_pem.data(), issued.key_pem.size()),
            CK_INVALID_HANDLE);
}

// All eight outputs of GetSignCertificateFromICCard, pre-filled.
struct Outputs {
  // Each buffer holds 4095 NULs with "untouched" written over its first 9 bytes, so Text reads
  // "untouched" as long as the entry point wrote nothing at the front.
  Outputs() {
    for (std::string* s : {&cert, &issuer, &serial, &subject, &email, &notBefore, &notAfter, &tail})
      s->assign(4095, '\0').replace(0, 9, "untouched");
  }
  // Passes raw pointers into the string storage; every buffer is far larger than the 80-character
  // field capacities checked below.
  int32_t ReadAll() {
    return GetSignCertificateFromICCard(&cert[0], &issuer[0], &serial[0], &subject[0], &email[0],
                                        &notBefore[0], &notAfter[0], &tail[0]);
  }
  // Only five buffers are handed over here, so cert, issuer and serial keep their fill after this
  // call.
  int32_t ReadInfos() {
    return GetInfosFromICCard(&subject[0], &email[0], &notBefore[0], &notAfter[0], &tail[0]);
  }
  // Stops at the first NUL, giving the C string the entry point wrote rather than the whole
  // 4095-byte buffer.
  static std::string Text(const std::string& buffer) { return buffer.c_str(); }
  std::string cert, issuer, serial, subject, email, notBefore, notAfter, tail;
};

class CardEntryOnEmuCard : public EmuCardTest {};

// No reader at all: vorpin_init fails after Cryptoki was initialised. Each
// entry point stops the card library again, so once a reader is there the
// next call succeeds.
TEST_F(CardEntryOnEmuCard, FailedStartIsStoppedSoThatALaterCallSucceeds) {
  Outputs out;
  EXPECT_EQ(out.ReadInfos(), 11);
  // A zero here after a code 11 shows the failed call did not leave the emulated Cryptoki
  // initialised.
  EXPECT_EQ(emucard_initialized(), 0);
  EXPECT_EQ(VerifyPIN(kUserPin), 11);
  EXPECT_EQ(emucard_initialized(), 0);
  // The same object and the same Outputs are used again after the reader appears, so neither may
  // keep anything from the failed start.
  ICCertificate cert;
  EXPECT_EQ(cert.getSignCert(), 11);
  EXPECT_EQ(emucard_initialized(), 0);
  EXPECT_EQ(Outputs::Text(out.subject), "untouched");

  // The reader is added only now; nothing else is reset between the failing and the succeeding
  // calls.
  AddCardWith(test_certs::Issue("Late Reader", {}));
  EXPECT_EQ(VerifyPIN(kUserPin), 0);
  EXPECT_EQ(out.ReadInfos(), 0);
  EXPECT_EQ(Outputs::Text(out.subject), "CN=Late Reader");
  EXPECT_EQ(cert.getSignCert(), 0);
  ExpectSessionDiscipline();
}

// Card faults and what the three card readers answer.
struct ReadFault {
  const char* name;
  std::function<void()> scenario;
  int32_t expected;
};

// Codes by stage: 11 when the library cannot start, 12 when no session can be opened on a token,
// 15 when the certificate cannot be found or read. emucard_fail_always makes the named emulated
// call answer the given value every time.
const ReadFault kReadFaults[] = {
    {"no_reader", [] {}, 11},
    {"initialize_device_error",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_Initialize, CKR_DEVICE_ERROR);
     },
     11},
    {"reader_without_card", [] { emucard_add_reader(kEmptySlot, 0); }, 12},
    {"open_session_token_not_present",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_OpenSession, CKR_TOKEN_NOT_PRESENT);
     },
     12},
    {"no_certificate_on_the_card", [] { emucard_test::AddCardWithCertificates(kCardSlot, {}); },
     15},
    {"certificate_value_unreadable",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_GetAttributeValue, CKR_DEVICE_ERROR);
     },
     15},
    {"find_objects_fails",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_FindObjectsInit, CKR_DEVICE_ERROR);
     },
     15},
};

class CardReadFault : public EmuCardTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(CardReadFault, EveryReaderGivesTheCodeAndWritesNothing) {
  GetParam().scenario();
  Outputs out;
  // Both readers must give the same code; the loop below also checks the three buffers ReadInfos
  // never receives.
  EXPECT_EQ(out.ReadAll(), GetParam().expected);
  EXPECT_EQ(out.ReadInfos(), GetParam().expected);
  for (const std::string* s : {&out.cert, &out.issuer, &out.serial, &out.subject, &out.email,
                               &out.notBefore, &out.notAfter, &out.tail}) {
    EXPECT_EQ(Outputs::Text(*s), "untouched");
  }

  ICCertificate cert;
  // The object reports the same code as the entry points, and every getter after it gives an empty
  // string.
  EXPECT_EQ(cert.getSignCert(), GetParam().expected);
  EXPECT_EQ(cert.getB64Cert4Sign(), "");
  EXPECT_EQ(cert.getIssure4Sign(""), "");
  EXPECT_EQ(cert.getSerial4Sign(), "");
  // Checked after every scenario, so each failure path must stop the card library again.
  EXPECT_EQ(emucard_initialized(), 0);
  ExpectSessionDiscipline();
}

INSTANTIATE_TEST_SUITE_P(Faults, CardReadFault, ::testing::ValuesIn(kReadFaults), CaseName());

// VerifyPIN's codes.
struct PinCase {
  const char* name;
  std::function<void()> scenario;
  const char* pin;
  int32_t expected;
};

// Codes: 0 for the card's PIN, 13 for a wrong or empty PIN, 18 when the PIN is locked or C_Login
// fails, and 12 and 11 as for the readers.
const PinCase kPinCases[] = {
    {"card_pin", [] { emucard_test::AddStandardCard(); }, kUserPin, 0},
    {"wrong_pin", [] { emucard_test::AddStandardCard(); }, "999999", 13},
    {"empty_pin", [] { emucard_test::AddStandardCard(); }, "", 13},
    {"pin_locked",
     [] {
       emucard_test::AddStandardCard();
       emucard_set_pin_locked(kCardSlot, 1);
     },
     kUserPin, 18},
    {"login_device_error",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_Login, CKR_DEVICE_ERROR);
     },
     kUserPin, 18},
    {"reader_without_card", [] { emucard_add_reader(kEmptySlot, 0); }, kUserPin, 12},
    {"open_session_token_not_present",
     [] {
       emucard_test::AddStandardCard();
       emucard_fail_always(EMUCARD_C_OpenSession, CKR_TOKEN_NOT_PRESENT);
     },
     kUserPin, 12},
    {"no_reader", [] {}, kUserPin, 11},
};

class VerifyPinCode : public EmuCardTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(VerifyPinCode, MapsTheCardsAnswer) {
  GetParam().scenario();
  EXPECT_EQ(VerifyPIN(GetParam().pin), GetParam().expected);
  EXPECT_EQ(emucard_initialized(), 0);
  ExpectSessionDiscipline();
}

INSTANTIATE_TEST_SUITE_P(Pins, VerifyPinCode, ::testing::ValuesIn(kPinCases), CaseName());

TEST_F(CardEntryOnEmuCard, EmptyPinNeverReachesTheCard) {
  emucard_test::AddStandardCard();
  EXPECT_EQ(VerifyPIN(""), 13);
  // An empty emulator log means not even the start of Cryptoki was reached.
  EXPECT_TRUE(emucard_test::Calls().empty());
}

// The card library's codes as Docseal reports them, including those no
// card scenario can reach through an entry point (512 after a good start).
struct CodeRow {
  const char* name;
  int32_t card_code;
  int32_t read_code;
  int32_t pin_code;
};

// The read side folds every failure after the session into 15, while the PIN side keeps the login
// failure (18) and a wrong PIN (13) apart; for example, VORPIN_ERR_LOGIN gives 15 when reading and
// 18 when checking a PIN.
const CodeRow kCodeRows[] = {
    {"ok", VORPIN_OK, 0, 0},
    {"open_session", VORPIN_ERR_OPEN_SESSION, 12, 12},
    {"login", VORPIN_ERR_LOGIN, 15, 18},
    {"pin_incorrect", VORPIN_ERR_PIN_INCORRECT, 15, 13},
    {"not_initialized", VORPIN_ERR_NOT_INITIALIZED, 15, 15},
    {"cert_find", VORPIN_ERR_CERT_FIND, 15, 15},
    {"cert_value", VORPIN_ERR_CERT_VALUE, 15, 15},
    {"buffer_too_small", VORPIN_ERR_BUFFER_TOO_SMALL, 15, 15},
};

// No emulated card is set up; only the two mapping functions are called.
class CardCodeMapping : public ::testing::TestWithParam<CodeRow> {};

TEST_P(CardCodeMapping, NeverPassesACardCodeOn) {
  EXPECT_EQ(docseal::MapCardReadCode(GetParam().card_code), GetParam().read_code);
  EXPECT_EQ(docseal::MapPinCheckCode(GetParam().card_code), GetParam().pin_code);
}

INSTANTIATE_TEST_SUITE_P(Codes, CardCodeMapping, ::testing::ValuesIn(kCodeRows), CaseName());

class ICCertificateOnEmuCard : public EmuCardTest {};

TEST_F(ICCertificateOnEmuCard, FailedReadHoldsNothingAndALaterOneReadsAfresh) {
  const test_certs::Issued issued = test_certs::Issue("Alice", {}, "Issuer A");
  AddCardWith(issued);
  emucard_fail_always(EMUCARD_C_OpenSession, CKR_TOKEN_NOT_PRESENT);
  ICCertificate cert;
  ASSERT_EQ(cert.getSignCert(), 12);
  EXPECT_EQ(cert.getB64Cert4Sign(), "");
  // Calling the getter again after a failed read goes back to the card instead of answering from
  // the object.
  EXPECT_EQ(cert.getIssure4Sign(""), "");  // tries the card again, still absent

  // Answering CKR_OK lets C_OpenSession succeed again.
  emucard_fail_always(EMUCARD_C_OpenSession, CKR_OK);
  // The log is cleared so that the check below sees only the calls this getter makes.
  emucard_clear_log();
  EXPECT_EQ(cert.getIssure4Sign(""), "C=XX,O=Issuer A");
  EXPECT_FALSE(emucard_test::CallsOf(EMUCARD_C_OpenSession).empty());
  // After the getter's fresh read, the object also holds the certificate's DER, which is returned
  // here as base64.
  EXPECT_EQ(DecodeBase64(cert.getB64Cert4Sign()), issued.der);
  EXPECT_EQ(cert.getSerial4Sign(), test_certs::SerialText());
}

TEST_F(ICCertificateOnEmuCard, CachedIssuerAndSerialOutliveACardChange) {
  const test_certs::Issued first = test_certs::Issue("Alice", {}, "Issuer A", 0x11);
  const test_certs::Issued second = test_certs::Issue("Bob", {}, "Issuer B", 0x61);
  AddCardWith(first);
  ICCertificate cert;
  // The first getter call reads the card holding serial 0x11 and fills the object's cache.
  ASSERT_EQ(cert.getSerial4Sign(), test_certs::SerialText(0x11));

  emucard_reset();
  AddCardWith(second);
  EXPECT_EQ(cert.getIssure4Sign("anything"), "C=XX,O=Issuer A");
  EXPECT_EQ(cert.getSerial4Sign(), test_certs::SerialText(0x11));
  // The empty log proves neither getter touched the second card.
  EXPECT_TRUE(emucard_test::Calls().empty());  // answered from the cache

  // A new getSignCert reads the second card's certificate, yet the cached issuer and serial below
  // keep the first card's values.
  ASSERT_EQ(cert.getSignCert(), 0);
  EXPECT_EQ(DecodeBase64(cert.getB64Cert4Sign()), second.der);
  EXPECT_EQ(cert.getIssure4Sign(""), "C=XX,O=Issuer A");  // not refreshed
  EXPECT_EQ(cert.getSerial4Sign(), test_certs::SerialText(0x11));

  ICCertificate fresh;  // nothing is cached across objects
  EXPECT_EQ(fresh.getIssure4Sign(""), "C=XX,O=Issuer B");
}

// The five fields as the entry point copies them, from certificates whose
// texts fit their capacities or not.
struct FieldCase {
  const char* name;
  std::string common_name;
  std::vector<test_certs::Extension> extensions;
  std::string subject, email, tail;
};

// 100 characters, more than the 80 the subject field holds.
const std::string kLongName(100, 'n');
// 6 + 84 + 4 = 94 characters, 14 over the email field's 80.
const std::string kLongAddress = "alice@" + std::string(84, 'x') + ".org";

// A common name of 100 characters appears in the subject as two CN parts, 64 characters and then
// the remaining 36; the 3 + 64 + 4 = 71 characters of the first part and the separator leave only
// 9 of the second part before the cut at 80.
const FieldCase kFieldCases[] = {
    {"profile", "Alice Emu", test_certs::Profile("alice@example.org", "EM01"), "CN=Alice Emu",
     "alice@example.org", "EM01"},
    {"subject_over_80_is_cut", kLongName, test_certs::Profile("a@b.c", "EM02"),
     ("CN=" + kLongName.substr(0, 64) + ",CN=" + kLongName.substr(64)).substr(0, 80), "a@b.c",
     "EM02"},
    {"email_over_80_is_cut", "Alice", test_certs::Profile(kLongAddress, "EM03"), "CN=Alice",
     kLongAddress.substr(0, 80), "EM03"},
    {"no_extensions", "Alice", {}, "CN=Alice", "", ""},
    {"extension_6_without_an_address", "Alice",
     [] {
       // The profile's entry at index 6 is replaced by printable text holding no "@"; the expected
       // email then reads "@@" and the tail reads "here".
       std::vector<test_certs::Extension> exts = test_certs::Profile("x@y.z", "EM04");
       exts[6] = test_certs::Printable("1.3.6.1.4.1.55555.9.7", "no address here");
       return exts;
     }(),
     "CN=Alice", "@@", "here"},
};

class CardFields : public EmuCardTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(CardFields, AreHeldToTheirCapacities) {
  AddCardWith(test_certs::Issue(GetParam().common_name, GetParam().extensions));
  Outputs out;
  ASSERT_EQ(out.ReadAll(), 0);
  EXPECT_EQ(Outputs::Text(out.subject), GetParam().subject);
  EXPECT_EQ(Outputs::Text(out.email), GetParam().email);
  EXPECT_EQ(Outputs::Text(out.tail), GetParam().tail);
  // The day of the month is padded with a space to two characters.
  EXPECT_EQ(Outputs::Text(out.notBefore), "Mar  5 09:04:05 2007 GMT");
  EXPECT_EQ(Outputs::Text(out.notAfter), "Dec 31 23:59:59 2030 GMT");
  EXPECT_EQ(Outputs::Text(out.issuer), "C=XX,O=Emulated CA");
  EXPECT_EQ(Outputs::Text(out.serial), test_certs::SerialText());
}

INSTANTIATE_TEST_SUITE_P(Fields, CardFields, ::testing::ValuesIn(kFieldCases), CaseName());

// Which certificate a signature carries. The vendor's card gives its
// signing certificate before the login. A card whose certificates say
// nothing of their roles and whose keys are hidden until the login gives
// the first one listed, here the encryption certificate, while the card
// signs with its signing key: the signature carries the signing
// certificate all the same, found by checking the signature (one more
// certificate read, its length query and its read, on such a card only).
struct SignerCase {
  const char* name;
  void (*add)(CK_SLOT_ID);
  const Bytes& (*signer)();
  size_t sessions;
};
// The untold card needs two sessions more than the vendor's card, 5 against 3.
const SignerCase kSignerCases[] = {
    {"vendors_card", AddStandardCard, []() -> const Bytes& { return Kit().sign.cert_der; }, 3},
    {"untold_encryption_first", AddUntoldCardEncryptionFirst,
     []() -> const Bytes& { return Kit().sign.plain_cert_der; }, 5},
};

class SignerCertificate : public EmuCardTest, public ::testing::WithParamInterface<SignerCase> {};

TEST_P(SignerCertificate, IsTheOneOfTheKeyThatSigned) {
  const SignerCase& c = GetParam();
  // add uses ASSERT macros, so this wrapper stops the test if setting up the card failed.
  ASSERT_NO_FATAL_FAILURE(c.add(kCardSlot));
  docseal_test::TempDir tmp;
  const std::string file = tmp / "doc.txt";
  docseal_test::WriteFile(file, "a document");
  // With no signature path given, the signature is written to file + ".sig", which is read below.
  ASSERT_EQ(Signature("signer", kUserPin, file.c_str(), ""), DOCSEAL_OK);
  EXPECT_EQ(CallsOf(EMUCARD_C_OpenSession).size(), c.sessions);
  ExpectSessionDiscipline();

  // The 8192-byte buffer first receives the signer text and is then reused for the base64
  // certificate.
  std::vector<char> out(8192, '\0');
  EXPECT_EQ(Verify(out.data(), file.c_str(), ""), DOCSEAL_OK);
  EXPECT_STREQ(out.data(), "signer");
  const std::string sig = docseal_test::ReadFile(file + ".sig");
  const Bytes der(sig.begin(), sig.end());
  const Bytes& signer = c.signer();
  // The certificate must verify the signature itself, not merely be present on the card.
  EXPECT_TRUE(VerifiesForSigning(der, signer));
  ASSERT_EQ(GetSignCertificateFromSignature((file + ".sig").c_str(), out.data()), DOCSEAL_OK);
  EXPECT_EQ(DecodeBase64(out.data()), signer);
}

INSTANTIATE_TEST_SUITE_P(Cards, SignerCertificate, ::testing::ValuesIn(kSignerCases), CaseName());

}  // namespace

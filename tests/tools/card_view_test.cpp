// What the tools read of the card themselves, on the emulated card: the
// token named in the PIN prompt, every slot listed, the PIN's state told
// before the PIN is asked for and after a refusal, and a card whose
// objects contradict each other; the module left stopped for the libraries.
#include <gtest/gtest.h>

#include <string>

#include "card_view.h"
#include "emucard_fixture.h"

namespace emucard_test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class CardViewTest : public EmuCardTest {};

TEST_F(CardViewTest, PromptNamesTheFirstTokenAndLeavesTheModuleStopped) {
  emucard_add_reader(kEmptySlot, 0);
  AddStandardCard();
  emucard_set_token_info(kCardSlot, "Alice's card", "Maker Ltd", "0042");
  CaptureStderr();
  EXPECT_EQ(cli::BeforePin("docseal"), "card 'Alice's card' (Maker Ltd, serial 0042), PIN: ");
  EXPECT_EQ(GetCapturedStderr(), "");
  // The tool's reading session (read-only) was closed and the module stopped.
  EXPECT_EQ(emucard_initialized(), 0);
  EXPECT_EQ(emucard_open_sessions(), 0);
  EXPECT_EQ(CallsOf(EMUCARD_C_OpenSession).size(), CallsOf(EMUCARD_C_CloseSession).size());
  EXPECT_TRUE(CallsOf(EMUCARD_C_Login).empty());
  // The card library starts as if the tool had not been there.
  EXPECT_EQ(vorpin_init(), VORPIN_OK);
}

TEST_F(CardViewTest, EverySlotAndItsToken) {
  emucard_add_reader(kEmptySlot, 0);
  AddStandardCard();
  AddStandardCard(31);
  emucard_set_token_info(31, "Second", "Other Maker", "7");
  const cli::CardView view = cli::ReadCardView();
  ASSERT_TRUE(view.read);
  ASSERT_EQ(view.slots.size(), 3u);
  EXPECT_EQ(view.first, 1);
  EXPECT_FALSE(view.slots[0].has_token);
  EXPECT_EQ(view.slots[0].id, kEmptySlot);
  EXPECT_EQ(view.slots[1].label, "Emulated Card");
  EXPECT_EQ(view.slots[2].id, 31u);
  EXPECT_EQ(cli::TokenName(view.slots[2]), "'Second' (Other Maker, serial 7)");
  EXPECT_FALSE(view.conflict);
}

TEST_F(CardViewTest, NoModuleAnswerNoToken) {
  // No reader at all: nothing to name, the plain prompt.
  EXPECT_EQ(cli::BeforePin("doclock"), "PIN: ");
}

struct PinCase {
  const char* name;
  CK_FLAGS flags;
  bool locked;
  const char* said;  // on standard error, before asking and after a refusal
  friend void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }
};

const PinCase kPinCases[] = {
    {"fine", 0, false, ""},
    {"count_low", CKF_USER_PIN_COUNT_LOW, false,
     "docseal: warning: wrong PINs were entered; a few more lock the card\n"},
    {"final_try", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, false,
     "docseal: warning: the next wrong PIN locks the card\n"},
    {"locked", 0, true,
     "docseal: the PIN is locked: it is unblocked with the card issuer's tools\n"},
};

class PinStateTest : public EmuCardTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinStateTest, ToldBeforeAskingAndAfterARefusal) {
  const PinCase& c = GetParam();
  AddStandardCard();
  emucard_set_token_flags(kCardSlot, c.flags);
  emucard_set_pin_locked(kCardSlot, c.locked ? 1 : 0);
  CaptureStderr();
  cli::BeforePin("docseal");
  EXPECT_EQ(GetCapturedStderr(), c.said);
  CaptureStderr();
  cli::AfterPinRefused("docseal");
  EXPECT_EQ(GetCapturedStderr(),
            std::string("docseal: the card used: 'Emulated Card' (emucard, serial ") +
                std::to_string(kCardSlot) + ")\n" + c.said);
}

INSTANTIATE_TEST_SUITE_P(Emucard, PinStateTest, ::testing::ValuesIn(kPinCases), CaseName());

// The signing certificate's public key says it encrypts: the card library
// keeps the listing order, and the tools warn before the card is used.
TEST_F(CardViewTest, ContradictingObjectsAreWarnedAbout) {
  ASSERT_EQ(emucard_add_reader(kCardSlot, 1), 0);
  const CardKit& kit = Kit();
  const CK_OBJECT_HANDLE sign_cert =
      emucard_add_certificate(kCardSlot, kit.sign.cert_der.data(), kit.sign.cert_der.size());
  const CK_OBJECT_HANDLE enc_cert =
      emucard_add_certificate(kCardSlot, kit.enc.cert_der.data(), kit.enc.cert_der.size());
  const CK_OBJECT_HANDLE pub = emucard_add_public_key(
      kCardSlot, reinterpret_cast<const unsigned char*>(kit.other.public_pem.data()),
      kit.other.public_pem.size());
  const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  emucard_set_attribute(pub, CKA_VERIFY, &no, 1);
  emucard_set_attribute(pub, CKA_ENCRYPT, &yes, 1);
  emucard_set_attribute(pub, CKA_ID, "1", 1);
  emucard_set_attribute(sign_cert, CKA_ID, "1", 1);
  emucard_set_attribute(enc_cert, CKA_ID, "2", 1);
  EXPECT_TRUE(cli::ReadCardView().conflict);
  CaptureStderr();
  cli::BeforePin("docseal");
  EXPECT_NE(GetCapturedStderr().find("docseal: warning: the card's certificates and keys "
                                     "contradict each other"),
            std::string::npos);
}

// The signing key carries the encryption certificate's ID, which only a
// login shows: after the card accepted the PIN, the tool looks with a login
// of its own, warns, and leaves the card logged out, its session closed and
// the module stopped. A card whose keys agree gives no warning.
TEST_F(CardViewTest, KeysContradictingTheCertificatesAreWarnedAboutAfterTheLogin) {
  ASSERT_EQ(emucard_add_reader(kCardSlot, 1), 0);
  emucard_set_user_pin(kCardSlot, kUserPin, sizeof kUserPin - 1);
  const CardKit& kit = Kit();
  const auto add_pair = [&](const Identity& id, const char* cert_id, const char* key_id,
                            bool sign) {
    const CK_OBJECT_HANDLE cert =
        emucard_add_certificate(kCardSlot, id.cert_der.data(), id.cert_der.size());
    const CK_OBJECT_HANDLE key = emucard_add_private_key(
        kCardSlot, reinterpret_cast<const unsigned char*>(id.key_pem.data()), id.key_pem.size());
    SetKeyUse(key, sign, !sign);
    emucard_set_attribute(cert, CKA_ID, cert_id, 1);
    emucard_set_attribute(key, CKA_ID, key_id, 1);
  };
  add_pair(kit.sign, "1", "2", true);
  add_pair(kit.enc, "2", "1", false);
  // Before the login the keys are hidden: nothing to see yet.
  EXPECT_FALSE(cli::ReadCardView().conflict);
  CaptureStderr();
  cli::WarnKeysContradict("doclock", kUserPin);
  EXPECT_EQ(GetCapturedStderr(),
            "doclock: warning: the card's private keys and certificates contradict each other "
            "about which pair signs; the first listed key is used\n");
  EXPECT_EQ(CallsOf(EMUCARD_C_Login).size(), 1u);
  EXPECT_EQ(CallsOf(EMUCARD_C_Logout).size(), 1u);
  EXPECT_EQ(emucard_open_sessions(), 0);
  EXPECT_EQ(emucard_initialized(), 0);

  emucard_reset();
  AddStandardCard();
  CaptureStderr();
  cli::WarnKeysContradict("doclock", kUserPin);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(CallsOf(EMUCARD_C_Logout).size(), 1u);
  EXPECT_EQ(emucard_open_sessions(), 0);
}

}  // namespace
}  // namespace emucard_test

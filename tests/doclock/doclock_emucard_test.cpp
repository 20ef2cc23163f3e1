// Doclock and the exchange library on the emulated card: the card bracket
// of each entry point, failed starts, and the card's refusals in the
// exchange library's codes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Doclock.h"
#include "emucard_fixture.h"
#include "exchpack_dll.h"

namespace {

using emucard_test::AddCardWithCertificates;
using emucard_test::AddStandardCard;
using emucard_test::AddUntoldCardEncryptionFirst;
using emucard_test::Bytes;
using emucard_test::CallsOf;
using emucard_test::CaseName;
using emucard_test::EmuCardTest;
using emucard_test::kCardSlot;
using emucard_test::Kit;
using emucard_test::kUserPin;
using emucard_test::VerifiesForSigning;

constexpr unsigned char kUntouched = 0xA5;

struct Result {
  int32_t rc;
  Bytes out;
  int32_t out_size;
  Bytes Written() const { return Bytes(out.begin(), out.begin() + out_size); }
  bool Untouched(int32_t capacity) const {
    return out_size == capacity && out == Bytes(static_cast<size_t>(capacity), kUntouched);
  }
};

Bytes Data() { return Bytes(300, 0x5C); }

Result Encrypt(int32_t capacity = 8192, const char* pin = kUserPin,
               const Bytes& cert = Kit().enc.cert_der) {
  const Bytes data = Data();
  Result r{0, Bytes(static_cast<size_t>(capacity), kUntouched), capacity};
  r.rc = ::Encrypt(pin, cert.data(), static_cast<int32_t>(cert.size()), data.data(),
                   static_cast<int32_t>(data.size()), r.out.data(), &r.out_size);
  return r;
}

Result Decrypt(const Bytes& p12, int32_t capacity = 1000, const char* pin = kUserPin) {
  Result r{0, Bytes(static_cast<size_t>(capacity), kUntouched), capacity};
  r.rc = ::Decrypt(pin, r.out.data(), &r.out_size, p12.data(), static_cast<int32_t>(p12.size()));
  return r;
}

class DoclockCard : public EmuCardTest {
 protected:
  // A structure for the card's encryption certificate, made on the card.
  Bytes Wrapped() {
    const Result r = Encrypt();
    EXPECT_EQ(r.rc, DOCLOCK_OK);
    emucard_clear_log();
    return r.Written();
  }

  static size_t Count(emucard_fn fn) { return CallsOf(fn).size(); }
};

TEST_F(DoclockCard, RoundTripBracketedByOneStartAndStop) {
  AddStandardCard();
  const Result wrapped = Encrypt();
  ASSERT_EQ(wrapped.rc, DOCLOCK_OK);
  EXPECT_EQ(Count(EMUCARD_C_Initialize), 1u);
  EXPECT_EQ(Count(EMUCARD_C_Finalize), 1u);
  EXPECT_EQ(Count(EMUCARD_C_Sign), 2u);  // the length query, then the signature
  ExpectSessionDiscipline();
  EXPECT_FALSE(emucard_initialized());

  emucard_clear_log();
  const Result unwrapped = Decrypt(wrapped.Written());
  ASSERT_EQ(unwrapped.rc, DOCLOCK_OK);
  EXPECT_EQ(unwrapped.Written(), Data());
  EXPECT_EQ(Count(EMUCARD_C_Initialize), 1u);
  EXPECT_EQ(Count(EMUCARD_C_Finalize), 1u);
  EXPECT_EQ(Count(EMUCARD_C_Decrypt), 2u);
  ExpectSessionDiscipline();
  EXPECT_FALSE(emucard_initialized());
}

// The records come first: one that cannot be made ends the call before the
// card library is started.
TEST_F(DoclockCard, RecordFailureComesBeforeTheCard) {
  AddStandardCard();
  const Bytes& cert = Kit().enc.cert_der;
  unsigned char buf[16] = {};
  int32_t negative = -1;
  EXPECT_EQ(
      ::Encrypt(kUserPin, cert.data(), static_cast<int32_t>(cert.size()), buf, 16, buf, &negative),
      DOCLOCK_ERR_RECORD);
  EXPECT_EQ(::Decrypt(kUserPin, buf, &negative, buf, 16), DOCLOCK_ERR_RECORD);
  EXPECT_EQ(Count(EMUCARD_C_Initialize), 0u);
}

// A start that fails after C_Initialize (here the slot count query): -23,
// no card work, and the card library is stopped (C_Finalize), by Decrypt as
// well as by Encrypt, so that the next start works.
TEST_F(DoclockCard, FailedStartIsStoppedByBothEntryPoints) {
  AddStandardCard();
  const Bytes p12 = Wrapped();
  for (bool decrypt : {false, true}) {
    emucard_clear_log();
    emucard_fail_nth(EMUCARD_C_GetSlotList, 1, CKR_DEVICE_ERROR);
    const Result r = decrypt ? Decrypt(p12) : Encrypt();
    EXPECT_EQ(r.rc, DOCLOCK_ERR_CARD_START) << decrypt;
    EXPECT_TRUE(r.Untouched(decrypt ? 1000 : 8192));
    EXPECT_EQ(Count(EMUCARD_C_OpenSession), 0u);
    EXPECT_EQ(Count(EMUCARD_C_Finalize), 1u) << decrypt;
    EXPECT_FALSE(emucard_initialized());
    EXPECT_EQ(vorpin_init(), VORPIN_OK);
    vorpin_fini();
  }
}

// The card's refusals, each in the exchange library's code, with the
// session discipline kept and the host's buffers untouched.
struct Refusal {
  const char* name;
  bool decrypt;
  void (*scenario)();
  int32_t rc;
};

const Refusal kRefusals[] = {
    {"wrap_wrong_pin", false, [] { emucard_set_user_pin(kCardSlot, "999999", 6); },
     EXCHPACK_ERR_PIN},
    {"wrap_pin_locked", false, [] { emucard_set_pin_locked(kCardSlot, 1); }, EXCHPACK_ERR_LOGIN},
    {"wrap_card_pulled", false, [] { emucard_set_token_present(kCardSlot, 0); }, EXCHPACK_ERR_CARD},
    {"wrap_sign_fails", false, [] { emucard_fail_always(EMUCARD_C_Sign, CKR_DEVICE_ERROR); },
     EXCHPACK_ERR_SIGN},
    {"wrap_certificate_unreadable", false,
     [] { emucard_fail_always(EMUCARD_C_GetAttributeValue, CKR_DEVICE_ERROR); },
     EXCHPACK_ERR_CARD_CERT},
    {"unwrap_wrong_pin", true, [] { emucard_set_user_pin(kCardSlot, "999999", 6); },
     EXCHPACK_ERR_PIN},
    {"unwrap_pin_locked", true, [] { emucard_set_pin_locked(kCardSlot, 1); }, EXCHPACK_ERR_LOGIN},
    {"unwrap_card_pulled", true, [] { emucard_set_token_present(kCardSlot, 0); },
     EXCHPACK_ERR_CARD},
    {"unwrap_decrypt_fails", true,
     [] { emucard_fail_always(EMUCARD_C_Decrypt, CKR_ENCRYPTED_DATA_INVALID); },
     EXCHPACK_ERR_KEY_DECRYPT},
};

class CardRefusal : public DoclockCard, public testing::WithParamInterface<Refusal> {};

TEST_P(CardRefusal, IsPassedOnAndNothingIsWritten) {
  AddStandardCard();
  const Bytes p12 = GetParam().decrypt ? Wrapped() : Bytes();
  GetParam().scenario();
  const Result r = GetParam().decrypt ? Decrypt(p12) : Encrypt();
  EXPECT_EQ(r.rc, GetParam().rc);
  EXPECT_TRUE(r.Untouched(GetParam().decrypt ? 1000 : 8192));
  EXPECT_EQ(Count(EMUCARD_C_Finalize), 1u);
  ExpectSessionDiscipline();
}

INSTANTIATE_TEST_SUITE_P(Cases, CardRefusal, testing::ValuesIn(kRefusals), CaseName());

// A card whose attributes contradict each other signs with the key listed
// first, here the encryption key, while its signing certificate is told by
// its key usage: the signature would never verify, so nothing is made.
TEST_F(DoclockCard, KeyThatIsNotTheCertificatesIsRefused) {
  const auto& kit = Kit();
  ASSERT_EQ(emucard_add_reader(kCardSlot, 1), 0);
  const auto key = [](const emucard_test::Identity& id) {
    return emucard_add_private_key(
        kCardSlot, reinterpret_cast<const unsigned char*>(id.key_pem.data()), id.key_pem.size());
  };
  const CK_OBJECT_HANDLE enc_cert =
      emucard_add_certificate(kCardSlot, kit.enc.cert_der.data(), kit.enc.cert_der.size());
  const CK_OBJECT_HANDLE enc_key = key(kit.enc);
  const CK_OBJECT_HANDLE sign_cert =
      emucard_add_certificate(kCardSlot, kit.sign.cert_der.data(), kit.sign.cert_der.size());
  const CK_OBJECT_HANDLE sign_key = key(kit.sign);
  emucard_test::SetKeyUse(enc_key, false, true);
  emucard_test::SetKeyUse(sign_key, true, false);
  // The signing key carries the encryption certificate's ID and the other
  // way round.
  emucard_set_attribute(enc_cert, CKA_ID, "2", 1);
  emucard_set_attribute(enc_key, CKA_ID, "1", 1);
  emucard_set_attribute(sign_cert, CKA_ID, "1", 1);
  emucard_set_attribute(sign_key, CKA_ID, "2", 1);
  const Result r = Encrypt();
  EXPECT_EQ(r.rc, EXCHPACK_ERR_SIGN);
  EXPECT_TRUE(r.Untouched(8192));
  ExpectSessionDiscipline();
}

// A card whose certificates carry no key usage and whose keys are hidden
// before the login, listing its encryption pair first: the certificate
// read as the signing one is the encryption certificate. The structure is
// signed again for the signing certificate (one more card signature), and
// data for the encryption certificate is unwrapped after the other
// certificate is read (one more read, its length query and its read).
TEST_F(DoclockCard, UntoldCardPairsItsCertificatesAndKeys) {
  AddUntoldCardEncryptionFirst();
  const Bytes& enc_cert = Kit().enc.plain_cert_der;
  const Result wrapped = Encrypt(8192, kUserPin, enc_cert);
  ASSERT_EQ(wrapped.rc, DOCLOCK_OK);
  EXPECT_EQ(Count(EMUCARD_C_Sign), 4u);
  ExpectSessionDiscipline();
  EXPECT_TRUE(VerifiesForSigning(wrapped.Written(), Kit().sign.plain_cert_der));

  emucard_clear_log();
  const Result unwrapped = Decrypt(wrapped.Written());
  ASSERT_EQ(unwrapped.rc, DOCLOCK_OK);
  EXPECT_EQ(unwrapped.Written(), Data());
  EXPECT_EQ(Count(EMUCARD_C_Decrypt), 2u);
  EXPECT_EQ(Count(EMUCARD_C_OpenSession), 5u);
  ExpectSessionDiscipline();

  // Data for another's certificate names neither of the card's: not the
  // card's to unwrap. Data for the signing certificate, which the card
  // gives as its encryption certificate before the login, meets the
  // decryption key, which does not open it: the key's failure, as before.
  const struct {
    const Bytes& cert;
    int32_t rc;
  } kForeign[] = {{Kit().other.cert_der, EXCHPACK_ERR_NOT_RECIPIENT},
                  {Kit().sign.plain_cert_der, EXCHPACK_ERR_KEY_DECRYPT}};
  for (const auto& f : kForeign) {
    emucard_clear_log();
    const Result foreign = Encrypt(8192, kUserPin, f.cert);
    ASSERT_EQ(foreign.rc, DOCLOCK_OK);
    const Result refused = Decrypt(foreign.Written());
    EXPECT_EQ(refused.rc, f.rc);
    EXPECT_TRUE(refused.Untouched(1000));
    ExpectSessionDiscipline();
  }
}

// On the same card, each card call of the pairing step failing in turn (the
// read of the card's other certificate, the fourth and fifth sessions of a
// wrap, the third and fourth of an unwrap): the answer is the one the card
// gave before it had that step, nothing is written, every session is
// closed; or, where the role lookup passes the fault over, the pair is
// found all the same. Closing and logging out are not answered.
struct PairingFault {
  const char* name;
  bool decrypt;
  size_t first_session, last_session;
  int32_t rc;
};
const PairingFault kPairingFaults[] = {
    {"wrap", false, 4, 5, EXCHPACK_ERR_SIGN},
    {"unwrap", true, 3, 4, EXCHPACK_ERR_NOT_RECIPIENT},
};

class PairingStepFault : public DoclockCard, public testing::WithParamInterface<PairingFault> {};

TEST_P(PairingStepFault, AnswersAsBefore) {
  const PairingFault& c = GetParam();
  AddUntoldCardEncryptionFirst();
  const Bytes& enc_cert = Kit().enc.plain_cert_der;
  const Result made = Encrypt(8192, kUserPin, enc_cert);
  ASSERT_EQ(made.rc, DOCLOCK_OK);
  const auto run = [&] {
    return c.decrypt ? Decrypt(made.Written()) : Encrypt(8192, kUserPin, enc_cert);
  };
  emucard_clear_log();
  ASSERT_EQ(run().rc, DOCLOCK_OK);
  const std::vector<emucard_call> calls = emucard_test::Calls();
  size_t session = 0, refused = 0;
  std::map<emucard_fn, unsigned> seen;
  for (const emucard_call& call : calls) {
    const unsigned nth = ++seen[call.fn];
    if (call.fn == EMUCARD_C_OpenSession) ++session;
    if (session < c.first_session || session > c.last_session ||
        call.fn == EMUCARD_C_CloseSession || call.fn == EMUCARD_C_Logout) {
      continue;
    }
    emucard_clear_log();
    emucard_fail_nth(call.fn, nth, CKR_DEVICE_ERROR);
    const Result r = run();
    if (r.rc == DOCLOCK_OK) {
      // A fault the role lookup passes over (an attribute it reads as
      // absent) leaves the pair found.
      EXPECT_EQ(c.decrypt ? r.Written() : Decrypt(r.Written()).Written(), Data());
    } else {
      EXPECT_EQ(r.rc, c.rc) << emucard_fn_name(call.fn) << " #" << nth;
      EXPECT_TRUE(r.Untouched(c.decrypt ? 1000 : 8192));
      ++refused;
    }
    ExpectSessionDiscipline();
    bool hit = false;
    for (const emucard_call& after : emucard_test::Calls())
      hit = hit || after.rv == CKR_DEVICE_ERROR;
    EXPECT_TRUE(hit) << emucard_fn_name(call.fn) << " #" << nth;
  }
  EXPECT_GE(refused, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairingStepFault, testing::ValuesIn(kPairingFaults), CaseName());

// A card holding only its signing certificate: a structure can be made,
// but the card has no encryption certificate to unwrap it for.
TEST_F(DoclockCard, CardWithoutEncryptionCertificate) {
  AddStandardCard();
  const Bytes p12 = Wrapped();
  emucard_reset();
  AddCardWithCertificates(kCardSlot, {&Kit().sign.cert_der});
  EXPECT_EQ(Decrypt(p12).rc, EXCHPACK_ERR_CARD_CERT);
  emucard_reset();
  AddCardWithCertificates(kCardSlot, {});
  EXPECT_EQ(Encrypt().rc, EXCHPACK_ERR_CARD_CERT);
}

}  // namespace

// Which key signs and which certificate is the signing one, on cards that
// list their objects in any order and say more or less about themselves:
// the key flags (CKA_SIGN, CKA_DECRYPT), the certificates' key usage, and
// CKA_ID or the RSA modulus pairing a key with its certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_roles.h"
#include "emucard_fixture.h"

namespace emucard_test {
namespace {

enum Who { kSign, kEnc, kOther, kOldSign };
// What a key says: CKA_SIGN and CKA_DECRYPT both true (as tokens make keys
// by default), one of them, or neither attribute at all.
enum Use { kBoth, kSignOnly, kDecryptOnly, kNoFlags };

const Identity& Of(Who who) {
  switch (who) {
    case kSign:
      return Kit().sign;
    case kEnc:
      return Kit().enc;
    case kOther:
      return Kit().other;
    case kOldSign:
      break;
  }
  return Kit().old_sign;
}

// One object of the card, in listing order.
struct Obj {
  enum Kind { kCert, kPlainCert, kKey, kPublicKey } kind;
  Who who;
  Use use;         // keys; for public keys CKA_VERIFY and CKA_ENCRYPT
  const char* id;  // CKA_ID as text, or nullptr for none
};

Obj Cert(Who who, const char* id = nullptr) { return {Obj::kCert, who, kBoth, id}; }
Obj PlainCert(Who who, const char* id = nullptr) { return {Obj::kPlainCert, who, kBoth, id}; }
Obj Key(Who who, Use use, const char* id = nullptr) { return {Obj::kKey, who, use, id}; }
Obj PublicKey(Who who, Use use, const char* id = nullptr) {
  return {Obj::kPublicKey, who, use, id};
}

void SetFlags(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE first, CK_ATTRIBUTE_TYPE second, Use use) {
  if (use == kNoFlags) {
    ASSERT_EQ(emucard_set_attribute(h, first, nullptr, 0), 0);
    ASSERT_EQ(emucard_set_attribute(h, second, nullptr, 0), 0);
    return;
  }
  const CK_BBOOL a = use != kDecryptOnly ? CK_TRUE : CK_FALSE;
  const CK_BBOOL b = use != kSignOnly ? CK_TRUE : CK_FALSE;
  ASSERT_EQ(emucard_set_attribute(h, first, &a, 1), 0);
  ASSERT_EQ(emucard_set_attribute(h, second, &b, 1), 0);
}

void AddCard(const std::vector<Obj>& objects) {
  ASSERT_EQ(emucard_add_reader(kCardSlot, 1), 0);
  emucard_set_user_pin(kCardSlot, kUserPin, sizeof kUserPin - 1);
  for (const Obj& o : objects) {
    const Identity& id = Of(o.who);
    const auto* key_pem = reinterpret_cast<const unsigned char*>(id.key_pem.data());
    CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
    switch (o.kind) {
      case Obj::kCert:
        h = emucard_add_certificate(kCardSlot, id.cert_der.data(), id.cert_der.size());
        break;
      case Obj::kPlainCert:
        h = emucard_add_certificate(kCardSlot, id.plain_cert_der.data(), id.plain_cert_der.size());
        break;
      case Obj::kKey:
        h = emucard_add_private_key(kCardSlot, key_pem, id.key_pem.size());
        ASSERT_NO_FATAL_FAILURE(SetFlags(h, CKA_SIGN, CKA_DECRYPT, o.use));
        break;
      case Obj::kPublicKey:
        h = emucard_add_public_key(kCardSlot, key_pem, id.key_pem.size());
        ASSERT_NO_FATAL_FAILURE(SetFlags(h, CKA_VERIFY, CKA_ENCRYPT, o.use));
        break;
    }
    ASSERT_NE(h, CK_INVALID_HANDLE);
    if (o.id != nullptr) {
      ASSERT_EQ(emucard_set_attribute(h, CKA_ID, o.id, std::strlen(o.id)), 0);
    }
  }
}

Bytes ReadCert(int32_t (*read)(unsigned char*, int32_t*)) {
  Bytes out(4096);
  int32_t len = static_cast<int32_t>(out.size());
  if (read(out.data(), &len) != VORPIN_OK) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

const unsigned char kData[] = "roles from the objects' own attributes";

// The identity whose key made the card's signature, or -1.
int SignerOf(const Bytes& sig) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(kData, sizeof kData - 1, digest);
  for (Who who : {kSign, kEnc, kOther}) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Of(who).key.get(), nullptr);
    Bytes out(512);
    size_t len = out.size();
    const bool ok = ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_verify_recover(ctx, out.data(), &len, sig.data(), sig.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (ok && Bytes(out.begin(), out.begin() + static_cast<long>(len)) ==
                  Bytes(digest, digest + sizeof digest))
      return who;
  }
  return -1;
}

// The identity whose key the card decrypts with, or -1.
int DecrypterOf() {
  for (Who who : {kSign, kEnc, kOther}) {
    Bytes block(128);
    int32_t len = 128;
    const Bytes& cert = Of(who).cert_der;
    if (vorpin_pubkey_encrypt_by_cert(kData, 16, block.data(), &len, cert.data(),
                                      static_cast<int32_t>(cert.size())) != VORPIN_OK)
      return -2;
    Bytes out(128);
    len = 128;
    if (vorpin_prikey_decrypt(block.data(), 128, out.data(), &len,
                              reinterpret_cast<const unsigned char*>(kUserPin), 6) == VORPIN_OK &&
        Bytes(out.begin(), out.begin() + len) == Bytes(kData, kData + 16))
      return who;
  }
  return -1;
}

struct RoleCase {
  const char* name;
  std::vector<Obj> objects;
  Who sign_cert, enc_cert, sign_key, dec_key;
  friend void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }
};

const RoleCase kRoleCases[] = {
    // The vendor's card: signing objects first, every attribute agreeing.
    {"vendor_card",
     {Cert(kSign, "01"), Key(kSign, kSignOnly, "01"), Cert(kEnc, "02"),
      Key(kEnc, kDecryptOnly, "02")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    {"everything_told_encryption_first",
     {Cert(kEnc), Key(kEnc, kDecryptOnly), Cert(kSign), Key(kSign, kSignOnly)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // Keys that may do both (a token's default) take their certificate's
    // role through CKA_ID...
    {"keys_untold_paired_by_id",
     {Cert(kEnc, "02"), Key(kEnc, kBoth, "02"), Cert(kSign, "01"), Key(kSign, kBoth, "01")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // ... the other way round from the numbers,
    {"keys_untold_ids_reversed",
     {Key(kSign, kBoth, "02"), Key(kEnc, kBoth, "01"), Cert(kEnc, "01"), Cert(kSign, "02")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // ... or, without IDs, through the modulus.
    {"keys_untold_without_ids",
     {Key(kEnc, kBoth), Cert(kEnc), Key(kSign, kBoth), Cert(kSign)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    {"keys_without_flags_paired_by_id",
     {Key(kEnc, kNoFlags, "b"), Key(kSign, kNoFlags, "a"), Cert(kSign, "a"), Cert(kEnc, "b")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // Certificates without key usage take their role from a key they can
    // see: before the login only public keys are visible.
    {"certs_untold_public_keys_tell",
     {PlainCert(kEnc, "02"), PlainCert(kSign, "01"), PublicKey(kEnc, kDecryptOnly, "02"),
      PublicKey(kSign, kSignOnly, "01"), Key(kEnc, kDecryptOnly, "02"),
      Key(kSign, kSignOnly, "01")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // Without them the certificate read keeps the listing order while the
    // keys, told once logged in, sign and decrypt rightly; signing and
    // exchange pair certificate and key themselves (the Docseal and
    // Doclock tests on this card).
    {"certs_untold_private_keys_unseen",
     {PlainCert(kEnc, "02"), PlainCert(kSign, "01"), Key(kEnc, kDecryptOnly, "02"),
      Key(kSign, kSignOnly, "01")},
     kEnc,
     kSign,
     kSign,
     kEnc},
    // One key tells, the other takes the remaining role.
    {"one_key_tells",
     {Key(kEnc, kBoth), Key(kSign, kSignOnly), PlainCert(kSign), PlainCert(kEnc)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // Nothing told anywhere: listing order, whichever it is.
    {"nothing_told_signing_first",
     {PlainCert(kSign), Key(kSign, kBoth), PlainCert(kEnc), Key(kEnc, kBoth)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    {"nothing_told_encryption_first",
     {PlainCert(kEnc), Key(kEnc, kBoth), PlainCert(kSign), Key(kSign, kBoth)},
     kEnc,
     kSign,
     kEnc,
     kSign},
    // A third key and certificate listed first do not hide the right ones.
    {"third_pair_listed_first",
     {Cert(kOther, "03"), Key(kOther, kBoth, "03"), Cert(kEnc, "02"), Key(kEnc, kBoth, "02"),
      Cert(kSign, "01"), Key(kSign, kBoth, "01")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    {"third_pair_listed_between",
     {Cert(kEnc), Cert(kOther), Cert(kSign), Key(kOther, kBoth), Key(kSign, kSignOnly),
      Key(kEnc, kDecryptOnly)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // An earlier signing certificate whose key is gone, listed first: the
    // one with a key (seen through its public key before the login) is
    // taken.
    {"old_signing_cert_listed_first",
     {Cert(kOldSign, "00"), Cert(kEnc, "02"), Cert(kSign, "01"), Key(kSign, kBoth, "01"),
      Key(kEnc, kBoth, "02"), PublicKey(kSign, kBoth, "01"), PublicKey(kEnc, kBoth, "02")},
     kSign,
     kEnc,
     kSign,
     kEnc},
    {"old_signing_cert_without_ids",
     {Cert(kOldSign), Cert(kSign), Cert(kEnc), Key(kEnc, kDecryptOnly), Key(kSign, kSignOnly),
      PublicKey(kEnc, kBoth), PublicKey(kSign, kBoth)},
     kSign,
     kEnc,
     kSign,
     kEnc},
    // Contradiction: the signing key carries the encryption certificate's
    // ID. No guess: the keys stay in listing order (the tools warn).
    {"signing_key_with_encryption_id",
     {Cert(kEnc, "02"), Key(kEnc, kDecryptOnly, "01"), Cert(kSign, "01"),
      Key(kSign, kSignOnly, "02")},
     kSign,
     kEnc,
     kEnc,
     kSign},
};

class CardRolesTest : public EmuCardTest, public ::testing::WithParamInterface<RoleCase> {};

// The certificates and keys the card library chooses on the card, checked
// with OpenSSL.
void ExpectChoice(const RoleCase& c) {
  const Bytes sign_cert = ReadCert(vorpin_getcert_for_sign);
  const Bytes enc_cert = ReadCert(vorpin_getcert_for_enc);
  const Identity& want_sign = Of(c.sign_cert);
  const Identity& want_enc = Of(c.enc_cert);
  EXPECT_TRUE(sign_cert == want_sign.cert_der || sign_cert == want_sign.plain_cert_der)
      << "signing certificate";
  EXPECT_TRUE(enc_cert == want_enc.cert_der || enc_cert == want_enc.plain_cert_der)
      << "encryption certificate";

  Bytes sig(128);
  int32_t len = 128;
  ASSERT_EQ(vorpin_sign(kData, sizeof kData - 1, sig.data(), &len, VORPIN_HASH_SHA1,
                        reinterpret_cast<const unsigned char*>(kUserPin), 6),
            VORPIN_OK);
  sig.resize(static_cast<size_t>(len));
  EXPECT_EQ(SignerOf(sig), c.sign_key) << "signing key";
  EXPECT_EQ(DecrypterOf(), c.dec_key) << "decryption key";
}

// Where the attributes decide, the token listing its objects the other
// way round after a restart (as SoftHSM2 may) changes nothing. (Not so
// where listing order decides: nothing told, certificates without key
// usage and no key visible before the login, a contradiction.)
bool OrderFree(const RoleCase& c) {
  const std::string name = c.name;
  return name.rfind("nothing_told", 0) != 0 && name != "certs_untold_private_keys_unseen" &&
         name != "one_key_tells" && name != "signing_key_with_encryption_id";
}

TEST_P(CardRolesTest, RightCertificatesAndKeys) {
  const RoleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(AddCard(c.objects));
  InitReady();
  ExpectChoice(c);
  ExpectSessionDiscipline();

  vorpin_fini();
  if (OrderFree(c)) {
    emucard_reset();
    ASSERT_NO_FATAL_FAILURE(AddCard(std::vector<Obj>(c.objects.rbegin(), c.objects.rend())));
  }
  InitReady();
  ExpectChoice(c);
  ExpectSessionDiscipline();
}

INSTANTIATE_TEST_SUITE_P(Emucard, CardRolesTest, ::testing::ValuesIn(kRoleCases), CaseName());

// The decision on its own, with the conflict it reports to the tools.
using card_roles::Choice;
using card_roles::ObjectFacts;
using card_roles::Role;

ObjectFacts Facts(CK_OBJECT_HANDLE h, Role own, std::vector<unsigned char> id = {}) {
  ObjectFacts f;
  f.handle = h;
  f.own = own;
  f.id = std::move(id);
  return f;
}

struct ChooseCase {
  const char* name;
  std::vector<ObjectFacts> candidates;
  std::vector<ObjectFacts> partners;
  CK_OBJECT_HANDLE sign, enc;
  bool conflict;
  friend void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }
};

const ChooseCase kChooseCases[] = {
    {"one_object_is_the_signing_one",
     {Facts(7, Role::kEncryption)},
     {},
     7,
     CK_INVALID_HANDLE,
     false},
    {"untold_listing_order", {Facts(7, Role::kUntold), Facts(8, Role::kUntold)}, {}, 7, 8, false},
    {"told_reversed", {Facts(7, Role::kEncryption), Facts(8, Role::kSigning)}, {}, 8, 7, false},
    {"partner_tells",
     {Facts(7, Role::kUntold, {1}), Facts(8, Role::kUntold, {2})},
     {Facts(20, Role::kSigning, {2}), Facts(21, Role::kEncryption, {1})},
     8,
     7,
     false},
    {"partner_contradicts",
     {Facts(7, Role::kEncryption, {1}), Facts(8, Role::kSigning, {2})},
     {Facts(20, Role::kSigning, {1})},
     7,
     8,
     true},
    {"two_partners_disagree",
     {Facts(7, Role::kUntold, {1}), Facts(8, Role::kUntold, {2})},
     {Facts(20, Role::kSigning, {2}), Facts(21, Role::kEncryption, {2})},
     7,
     8,
     true},
    {"two_signing_objects", {Facts(7, Role::kSigning), Facts(8, Role::kSigning)}, {}, 7, 8, false},
    // Of two of a role, the one with a partner; listing order among equals.
    {"signing_object_with_partner_first",
     {Facts(6, Role::kSigning, {9}), Facts(7, Role::kEncryption, {2}),
      Facts(8, Role::kSigning, {1})},
     {Facts(20, Role::kUntold, {1}), Facts(21, Role::kUntold, {2})},
     8,
     7,
     false},
    {"untold_object_with_partner_first",
     {Facts(6, Role::kUntold, {9}), Facts(7, Role::kUntold, {1}), Facts(8, Role::kUntold, {2})},
     {Facts(20, Role::kUntold, {2}), Facts(21, Role::kUntold, {1})},
     7,
     8,
     false},
};

class ChooseTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseTest, SigningAndEncryptionHandles) {
  const ChooseCase& c = GetParam();
  const Choice choice = card_roles::Choose(c.candidates, c.partners);
  EXPECT_EQ(choice.handles[0], c.sign);
  EXPECT_EQ(choice.handles[1], c.enc);
  EXPECT_EQ(choice.conflict, c.conflict);
}

INSTANTIATE_TEST_SUITE_P(Roles, ChooseTest, ::testing::ValuesIn(kChooseCases), CaseName());

}  // namespace
}  // namespace emucard_test

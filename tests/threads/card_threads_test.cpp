// Several host threads on the SoftHSM2 card at once, through both libraries,
// beside calls that need no card: every call answers as it would alone,
// refusals (a wrong PIN, a damaged structure) included.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Doclock.h"
#include "Docseal.h"
#include "no_proxy.h"
#include "test_support.h"
#include "test_util.h"

namespace {

using docseal_test::TempDir;
using test_support::Bytes;

// File signing, list signing, wrap and unwrap, PIN check, refusals, work
// without the card.
constexpr int kJobs = 6;
constexpr int kThreads = kJobs;
// SoftHSM2 keeps no count of wrong PINs: the refusals cannot lock the card.
constexpr char kWrongPin[] = "999999";
// The exchange library's codes that Decrypt passes on (exchpack_dll.h, whose
// record type the signing library's header declares as well).
constexpr int32_t kExchangePin = -121;
constexpr int32_t kExchangeBadSignature = -131;
constexpr int32_t kExchangeNotStructure = -130;

// Bytes that tell a thread's and a round's data from every other's.
std::string Payload(int thread, int round, size_t size) {
  std::string s = "thread " + std::to_string(thread) + " round " + std::to_string(round) + ":";
  while (s.size() < size) s += static_cast<char>('a' + (s.size() * 7 + thread) % 26);
  return s;
}

class CardThreads : public ::testing::Test {
 protected:
  // The signature of path verifies without the card and carries signer.
  void ExpectVerifies(const std::string& path, const std::string& signer, const char* where) {
    std::vector<char> info(4096, '\0');
    EXPECT_EQ(Verify(info.data(), path.c_str(), ""), DOCSEAL_OK) << where << " " << path;
    EXPECT_EQ(std::string(info.data()), signer) << where << " " << path;
  }

  void SignFile(int t, int r) {
    const std::string file = tmp_ / ("file." + std::to_string(t) + "." + std::to_string(r));
    const std::string signer = "file signer " + std::to_string(t) + "/" + std::to_string(r);
    docseal_test::WriteFile(file, Payload(t, r, 3000));
    EXPECT_EQ(Signature(signer.c_str(), pin_.c_str(), file.c_str(), ""), DOCSEAL_OK) << file;
    ExpectVerifies(file, signer, "Signature");
  }

  void SignList(int t, int r) {
    const std::string base = tmp_ / ("list." + std::to_string(t) + "." + std::to_string(r));
    const std::string signer = "list signer " + std::to_string(t) + "/" + std::to_string(r);
    const std::string a = base + ".a", b = base + ".b";
    docseal_test::WriteFile(a, Payload(t, r, 100));
    docseal_test::WriteFile(b, Payload(t, r + 100, 5000));
    const std::string list = a + ";" + b;
    EXPECT_EQ(SignMulti(signer.c_str(), pin_.c_str(), list.c_str()), DOCSEAL_OK) << list;
    ExpectVerifies(a, signer, "SignMulti");
    ExpectVerifies(b, signer, "SignMulti");
  }

  void WrapAndUnwrap(int t, int r) {
    const std::string text = Payload(t, r, 2000 + 100 * t);
    const Bytes data(text.begin(), text.end());
    Bytes wrapped(data.size() + 8192);
    int32_t wrapped_size = static_cast<int32_t>(wrapped.size());
    ASSERT_EQ(
        Encrypt(pin_.c_str(), enc_cert_.data(), static_cast<int32_t>(enc_cert_.size()), data.data(),
                static_cast<int32_t>(data.size()), wrapped.data(), &wrapped_size),
        DOCLOCK_OK)
        << "Encrypt " << t << "/" << r;
    Bytes plain(data.size());
    int32_t plain_size = static_cast<int32_t>(plain.size());
    ASSERT_EQ(Decrypt(pin_.c_str(), plain.data(), &plain_size, wrapped.data(), wrapped_size),
              DOCLOCK_OK)
        << "Decrypt " << t << "/" << r;
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + plain_size), data) << t << "/" << r;
  }

  void CheckPin(int t, int r) {
    EXPECT_EQ(VerifyPIN(pin_.c_str()), DOCSEAL_OK) << "VerifyPIN " << t << "/" << r;
  }

  // A wrong PIN, and structures that are damaged or not structures at all.
  void Refusals(int t, int r) {
    EXPECT_EQ(VerifyPIN(kWrongPin), DOCSEAL_ERR_PIN) << t << "/" << r;
    Bytes plain(4096);
    int32_t plain_size = static_cast<int32_t>(plain.size());
    EXPECT_EQ(Decrypt(kWrongPin, plain.data(), &plain_size, wrapped_.data(),
                      static_cast<int32_t>(wrapped_.size())),
              kExchangePin)
        << t << "/" << r;
    Bytes damaged = wrapped_;
    damaged.back() ^= 0x40;  // inside the signature value
    EXPECT_EQ(Decrypt(pin_.c_str(), plain.data(), &plain_size, damaged.data(),
                      static_cast<int32_t>(damaged.size())),
              kExchangeBadSignature)
        << t << "/" << r;
    const std::string text = Payload(t, r, 500);
    EXPECT_EQ(Decrypt(pin_.c_str(), plain.data(), &plain_size,
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int32_t>(text.size())),
              kExchangeNotStructure)
        << t << "/" << r;
    EXPECT_EQ(plain_size, 4096) << t << "/" << r;
  }

  // Verification, signature texts, the signer of a structure and a
  // validation whose service cannot be reached.
  void WithoutCard(int t, int r) {
    std::vector<char> out(4096, '\0');
    EXPECT_EQ(Verify(out.data(), signed_.c_str(), ""), DOCSEAL_OK) << t << "/" << r;
    EXPECT_EQ(std::string(out.data()), "made before") << t << "/" << r;
    EXPECT_EQ(GetSignInfo(out.data(), (signed_ + ".sig").c_str()), DOCSEAL_OK) << t << "/" << r;
    std::vector<char> cert(2 * 1500, '\0');
    ASSERT_EQ(GetSignCertificateFromP12(wrapped_.data(), static_cast<int32_t>(wrapped_.size()),
                                        cert.data()),
              DOCLOCK_OK)
        << t << "/" << r;
    EXPECT_EQ(VerifyCertificate("http://127.0.0.1:1/", cert.data()), DOCSEAL_ERR_SERVICE)
        << t << "/" << r;
  }

  void SetUp() override {
    DropProxySettings();  // the refused validation goes to 127.0.0.1 itself
    ASSERT_FALSE(pin_.empty());
    ASSERT_FALSE(enc_cert_.empty());
    // Made with the card before the threads start.
    signed_ = tmp_ / "signed.txt";
    docseal_test::WriteFile(signed_, "signed before the threads start");
    ASSERT_EQ(Signature("made before", pin_.c_str(), signed_.c_str(), ""), DOCSEAL_OK);
    const Bytes data(300, 'w');
    wrapped_.resize(8192);
    int32_t size = static_cast<int32_t>(wrapped_.size());
    ASSERT_EQ(Encrypt(pin_.c_str(), enc_cert_.data(), static_cast<int32_t>(enc_cert_.size()),
                      data.data(), static_cast<int32_t>(data.size()), wrapped_.data(), &size),
              DOCLOCK_OK);
    wrapped_.resize(static_cast<size_t>(size));
  }

  const std::string pin_ = test_support::Env("VORPIN_CARD_PIN");
  const Bytes enc_cert_ = test_support::ReadFile(test_support::CardFile("enc.crt.der"));
  TempDir tmp_;
  std::string signed_;
  Bytes wrapped_;
};

// In every round each thread runs another of the jobs, so all of them run
// side by side all the time, and over the rounds every thread runs each.
TEST_F(CardThreads, SigningWrappingPinChecksAndNoCardWorkSideBySide) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int r = 0; r < kJobs; ++r) {
        switch ((t + r) % kJobs) {
          case 0:
            SignFile(t, r);
            break;
          case 1:
            SignList(t, r);
            break;
          case 2:
            WrapAndUnwrap(t, r);
            break;
          case 3:
            CheckPin(t, r);
            break;
          case 4:
            Refusals(t, r);
            break;
          default:
            WithoutCard(t, r);
            break;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The wrong PINs left the card usable.
  EXPECT_EQ(VerifyPIN(pin_.c_str()), DOCSEAL_OK);
}

}  // namespace

// The work that needs no card (verification of signature files, digests,
// Base64, certificate texts, verification with a given certificate, the
// signer of an exchange structure, a validation request) runs in
// several threads at once, each answer equal to the one-thread answer, while
// another thread holds the card lock the whole time: none of it waits for
// the card.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Doclock.h"
#include "Docseal.h"
#include "no_proxy.h"
#include "test_support.h"
#include "test_util.h"
#include "vorpin_cardlock.h"
#include "vorpin_dll.h"

namespace {

using docseal_test::TempDir;
using test_support::Bytes;

// Six threads of twenty rounds each give 120 rounds, every one compared in full with the
// single-thread answers.
constexpr int kThreads = 6;
constexpr int kRounds = 20;

// The certificate texts of one certificate, as one string.
std::string CertTexts(const Bytes& der) {
  // The arrays are zero-filled and each length starts at 511, one below the size, so serial and
  // email, which are read only up to their first zero byte, always end inside the array; the other
  // fields are cut to the length the calls leave in their variables.
  std::array<char, 512> issuer{}, serial{}, subject{}, email{}, tail{}, from{}, to{};
  int32_t issuer_len = 511, serial_len = 511, subject_len = 511, email_len = 511, tail_len = 511,
          from_len = 511, to_len = 511;
  const int32_t len = static_cast<int32_t>(der.size());
  const int32_t a = issure_serial_get_by_cert(der.data(), len, issuer.data(), &issuer_len,
                                              serial.data(), &serial_len);
  const int32_t b = imformations_get_by_cert(der.data(), len, subject.data(), &subject_len,
                                             email.data(), &email_len, tail.data(), &tail_len,
                                             from.data(), &from_len, to.data(), &to_len);
  // The two return codes lead the string, so a failed call changes the text even when the buffers
  // stay empty; the test expects it to start with "0|0|".
  return std::to_string(a) + "|" + std::to_string(b) + "|" +
         std::string(issuer.data(), static_cast<size_t>(issuer_len)) + "|" + serial.data() + "|" +
         std::string(subject.data(), static_cast<size_t>(subject_len)) + "|" + email.data() + "|" +
         std::string(tail.data(), static_cast<size_t>(tail_len)) + "|" +
         std::string(from.data(), static_cast<size_t>(from_len)) + "|" +
         std::string(to.data(), static_cast<size_t>(to_len));
}

// Thirty-six bytes hold the longer of the two digests asked for (MD5 and SHA-1 together are 16 +
// 20 bytes); len comes back as the size written, so SHA-1 shrinks the result to 20. A failure
// gives an empty result, which then differs from the expected digest.
Bytes Digest(const Bytes& data, int32_t type) {
  Bytes out(36);
  int32_t len = static_cast<int32_t>(out.size());
  if (vorpin_hash(data.data(), static_cast<int32_t>(data.size()), out.data(), &len, type) !=
      VORPIN_OK) {
    return Bytes();
  }
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string Base64(const Bytes& data) {
  // Base64 needs 4 * ceil(n / 3) characters, never more than 2n + 4: a 1000-byte certificate needs
  // 1336 and gets 2004.
  std::vector<char> text(2 * data.size() + 4);
  const int32_t n = B64Encode(data.data(), static_cast<uint32_t>(data.size()), text.data(),
                              static_cast<uint32_t>(text.size()));
  return n < 0 ? std::string("<failed>") : std::string(text.data(), static_cast<size_t>(n));
}

Bytes FromBase64(const std::string& text) {
  // Decoded data is never longer than its text, so text.size() bytes are enough; a negative result
  // leaves the vector empty, which then differs from cert_.
  Bytes out(text.size());
  const int32_t n = B64Decode(text.c_str(), out.data(), static_cast<uint32_t>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Everything one round of a thread computes, to compare with one thread's.
struct Answers {
  int verify_file = -1, verify_dir = -1, sign_info = -1, sig_cert = -1, verify_by_cert = -1;
  int verify_local = -1, p12_cert = -1, validate = -1;
  std::string file_signer, dir_signer, info_text, sig_cert_b64, texts, b64, local_signer,
      p12_cert_b64;
  Bytes sha1, md5_sha1, decoded;
  bool operator==(const Answers& o) const {
    return verify_file == o.verify_file && verify_dir == o.verify_dir && sign_info == o.sign_info &&
           sig_cert == o.sig_cert && verify_by_cert == o.verify_by_cert &&
           file_signer == o.file_signer && dir_signer == o.dir_signer && info_text == o.info_text &&
           sig_cert_b64 == o.sig_cert_b64 && texts == o.texts && b64 == o.b64 && sha1 == o.sha1 &&
           md5_sha1 == o.md5_sha1 && decoded == o.decoded && verify_local == o.verify_local &&
           p12_cert == o.p12_cert && validate == o.validate && local_signer == o.local_signer &&
           p12_cert_b64 == o.p12_cert_b64;
  }
};

class NoCardThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    DropProxySettings();  // the refused validation goes to 127.0.0.1 itself
    const std::string pin = test_support::Env("VORPIN_CARD_PIN");
    ASSERT_FALSE(pin.empty());
    cert_ = test_support::ReadFile(test_support::CardFile("sign.crt.der"));
    ASSERT_FALSE(cert_.empty());
    const std::string text = "a document that several threads verify\n";
    data_.assign(text.begin(), text.end());
    file_ = tmp_ / "doc.txt";
    // Longer than the pieces a file's two digests share between two
    // threads, each thread of the test starting two more.
    std::string doc;
    while (doc.size() < 600 * 1024) doc += text;
    docseal_test::WriteFile(file_, doc);
    docseal_test::MakeTree(tmp_ / "tree", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    // The signatures are made with the card once, before the threads start.
    ASSERT_EQ(Signature("file signer", pin.c_str(), file_.c_str(), ""), DOCSEAL_OK);
    ASSERT_EQ(Signature("tree signer", pin.c_str(), (tmp_ / "tree").c_str(), ""), DOCSEAL_OK);
    // The signature over data_ is made through the card library directly; rc is checked only after
    // vorpin_fini, so the module is stopped even when signing fails and the assertion leaves
    // SetUp.
    ASSERT_EQ(vorpin_init(), VORPIN_OK);
    sig_.resize(512);
    int32_t sig_len = static_cast<int32_t>(sig_.size());
    const int32_t rc = vorpin_sign(
        data_.data(), static_cast<int32_t>(data_.size()), sig_.data(), &sig_len, VORPIN_HASH_SHA1,
        reinterpret_cast<const unsigned char*>(pin.data()), static_cast<int32_t>(pin.size()));
    vorpin_fini();
    ASSERT_EQ(rc, VORPIN_OK);
    sig_.resize(static_cast<size_t>(sig_len));
    const Bytes enc = test_support::ReadFile(test_support::CardFile("enc.crt.der"));
    // The structure is trimmed to its real size, since GetSignCertificateFromP12 reads it at
    // exactly that length.
    wrapped_.resize(8192);
    int32_t wrapped_len = static_cast<int32_t>(wrapped_.size());
    ASSERT_EQ(Encrypt(pin.c_str(), enc.data(), static_cast<int32_t>(enc.size()), data_.data(),
                      static_cast<int32_t>(data_.size()), wrapped_.data(), &wrapped_len),
              DOCLOCK_OK);
    wrapped_.resize(static_cast<size_t>(wrapped_len));
  }

  // Round only reads the fixture, so the threads share it without writes; out is reused, and each
  // answer is copied into a string before the next call overwrites it.
  Answers Round() const {
    Answers a;
    std::vector<char> out(8192, '\0');
    a.verify_file = Verify(out.data(), file_.c_str(), "");
    a.file_signer = out.data();
    a.verify_dir = Verify(out.data(), (tmp_ / "tree").c_str(), "");
    a.dir_signer = out.data();
    a.sign_info = GetSignInfo(out.data(), (file_ + ".sig").c_str());
    a.info_text = out.data();
    a.sig_cert = GetSignCertificateFromSignature((file_ + ".sig").c_str(), out.data());
    a.sig_cert_b64 = out.data();
    a.verify_by_cert =
        vorpin_verify_by_cert(data_.data(), static_cast<int32_t>(data_.size()), sig_.data(),
                              static_cast<int32_t>(sig_.size()), cert_.data(),
                              static_cast<int32_t>(cert_.size()), VORPIN_HASH_SHA1);
    a.verify_local = VerifyDirLocal(out.data(), (tmp_ / "tree/dir.sig").c_str());
    a.local_signer = out.data();
    // Two characters for each certificate byte leave room for the Base64 certificate, just as in
    // Base64.
    std::vector<char> b64(2 * cert_.size() + 16, '\0');
    a.p12_cert = GetSignCertificateFromP12(wrapped_.data(), static_cast<int32_t>(wrapped_.size()),
                                           b64.data());
    a.p12_cert_b64 = b64.data();
    // Nothing listens on port 1: the answer comes at once.
    a.validate = VerifyCertificate("http://127.0.0.1:1/", a.p12_cert_b64.c_str());
    a.texts = CertTexts(cert_);
    a.sha1 = Digest(data_, VORPIN_HASH_SHA1);
    a.md5_sha1 = Digest(data_, VORPIN_HASH_MD5_SHA1);
    a.b64 = Base64(cert_);
    a.decoded = FromBase64(a.b64);
    return a;
  }

  TempDir tmp_;
  std::string file_;
  Bytes data_, cert_, sig_, wrapped_;
};

TEST_F(NoCardThreads, VerificationDigestsBase64AndTextsRunWhileTheCardIsBusy) {
  // Computed before any thread starts and before the card is held, so it is the reference every
  // round must match.
  const Answers alone = Round();
  // The one-thread answers are the right ones.
  EXPECT_EQ(alone.verify_file, DOCSEAL_OK);
  EXPECT_EQ(alone.file_signer, "file signer");
  EXPECT_EQ(alone.verify_dir, DOCSEAL_OK);
  EXPECT_EQ(alone.dir_signer, "tree signer");
  EXPECT_EQ(alone.sign_info, DOCSEAL_OK);
  EXPECT_EQ(alone.info_text, "file signer");
  EXPECT_EQ(alone.sig_cert, DOCSEAL_OK);
  // The certificate in the signature file equals sign.crt.der, and the one in the exchange
  // structure is checked the same way below.
  EXPECT_EQ(alone.sig_cert_b64, alone.b64);
  EXPECT_EQ(alone.verify_by_cert, VORPIN_OK);
  EXPECT_EQ(alone.sha1, docseal_test::Sha1(std::string(data_.begin(), data_.end())));
  EXPECT_EQ(alone.md5_sha1.size(), 36u);
  EXPECT_EQ(alone.decoded, cert_);
  EXPECT_EQ(alone.texts.substr(0, 4), "0|0|");
  EXPECT_EQ(alone.verify_local, DOCSEAL_OK);
  EXPECT_EQ(alone.local_signer, "tree signer");
  EXPECT_EQ(alone.p12_cert, DOCLOCK_OK);
  EXPECT_EQ(alone.p12_cert_b64, alone.b64);
  EXPECT_EQ(alone.validate, DOCSEAL_ERR_SERVICE);

  // Atomic because every thread updates them while the main thread reads finished.
  std::atomic<int> finished{0};
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  {
    // A card bracket that never ends while the threads run.
    const vorpin::CardLock card_busy;
    for (int t = 0; t < kThreads; ++t) {
      // Captured by reference: alone, the counters and the fixture outlive the threads, which are
      // joined before the test ends.
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) {
          if (!(Round() == alone)) ++differing;
        }
        ++finished;
      });
    }
    // The threads are polled rather than joined here: joining a thread that waits for the lock
    // held in this scope would never return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (finished < kThreads && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (finished < kThreads) {
      // A thread waits for the card lock: it can never finish.
      std::fprintf(stderr, "work that needs no card waited for the card lock\n");
      // std::_Exit ends the process without destructors; destroying the still joinable threads
      // would call std::terminate, and releasing the lock would let the waiting threads finish.
      std::_Exit(1);
    }
  }
  // Joined only after card_busy is gone, with every thread already finished.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differing, 0);
}

}  // namespace

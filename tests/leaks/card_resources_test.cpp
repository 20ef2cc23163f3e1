// Resources over long runs on the SoftHSM2 card: no file descriptor is left
// open by loops of starts, card reads, PIN checks, signing, verification,
// encryption and decryption, signature files made and verified, wrap and
// unwrap, and validations over HTTP; a few thousand sign/verify calls and
// some hundred wrap/unwrap rounds keep the resident memory flat. Every loop
// is bounded by a count, not by time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Doclock.h"
#include "Docseal.h"
#include "loopback_server.h"
#include "vorpin_dll.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Bytes Pin() {
  const std::string pin = Env("VORPIN_CARD_PIN");
  return Bytes(pin.begin(), pin.end());
}

Bytes ReadAll(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Resident set size in KiB.
long ResidentKiB() {
  long pages_total = 0;
  long pages_resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int n = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(f);
  return n == 2 ? pages_resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

const unsigned char kData[] = "a document digest stands in here";
constexpr int32_t kDataLen = sizeof kData - 1;

// SoftHSM2 lists a token's objects in an order that can change each time
// the module is started in a process, and the card library tells the
// signing and encryption objects apart only by that order. A start is
// kept only when the first key signs for the first certificate and the
// second key decrypts for the second; otherwise the card is started again.
bool StartPaired(const Bytes& pin) {
  const int32_t pin_len = static_cast<int32_t>(pin.size());
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (vorpin_init() != VORPIN_OK) return false;
    unsigned char sig[256];
    int32_t sig_len = sizeof sig;
    unsigned char block[128];
    int32_t block_len = sizeof block;
    unsigned char plain[128];
    int32_t plain_len = sizeof plain;
    if (vorpin_sign(kData, kDataLen, sig, &sig_len, VORPIN_HASH_SHA1, pin.data(), pin_len) ==
            VORPIN_OK &&
        vorpin_verify(kData, kDataLen, sig, sig_len, VORPIN_HASH_SHA1) == VORPIN_OK &&
        vorpin_pubkey_encrypt(kData, 16, block, &block_len) == VORPIN_OK &&
        vorpin_prikey_decrypt(block, block_len, plain, &plain_len, pin.data(), pin_len) ==
            VORPIN_OK) {
      return true;
    }
    vorpin_fini();
  }
  return false;
}

// One round of everything a host does with the card between a start and
// a stop; returns the first failing code, 0 when all worked.
int32_t CardRound(const Bytes& pin) {
  const int32_t pin_len = static_cast<int32_t>(pin.size());
  if (!StartPaired(pin)) return VORPIN_ERR_OPEN_SESSION;
  int32_t rc = VORPIN_OK;
  unsigned char cert[4096];
  int32_t cert_len = sizeof cert;
  unsigned char sig[256];
  int32_t sig_len = sizeof sig;
  unsigned char block[128];
  int32_t block_len = sizeof block;
  unsigned char plain[128];
  int32_t plain_len = sizeof plain;
  unsigned char key[16];
  rc = vorpin_getcert_for_sign(cert, &cert_len);
  if (rc == VORPIN_OK) rc = vorpin_check_pin_valid(pin.data(), pin_len);
  if (rc == VORPIN_OK) rc = vorpin_gen_session_key(key, sizeof key);
  if (rc == VORPIN_OK)
    rc = vorpin_sign(kData, kDataLen, sig, &sig_len, VORPIN_HASH_SHA1, pin.data(), pin_len);
  if (rc == VORPIN_OK) rc = vorpin_verify(kData, kDataLen, sig, sig_len, VORPIN_HASH_SHA1);
  if (rc == VORPIN_OK)
    rc = vorpin_verify_by_cert(kData, kDataLen, sig, sig_len, cert, cert_len, VORPIN_HASH_SHA1);
  if (rc == VORPIN_OK) rc = vorpin_pubkey_encrypt(key, sizeof key, block, &block_len);
  if (rc == VORPIN_OK)
    rc = vorpin_prikey_decrypt(block, block_len, plain, &plain_len, pin.data(), pin_len);
  const int32_t fini = vorpin_fini();
  return rc != VORPIN_OK ? rc : fini;
}

// Wraps data for the card's encryption certificate and unwraps it again
// with Doclock, each call starting and stopping the card itself. 0, or the
// first failing code (1 when the unwrapped data differ).
int32_t WrapRound(const Bytes& cert, const std::string& pin, int i) {
  Bytes data(300 + static_cast<size_t>(i % 50), static_cast<unsigned char>(i));
  Bytes wrapped(data.size() + 8192);
  int32_t wrapped_len = static_cast<int32_t>(wrapped.size());
  int32_t rc = Encrypt(pin.c_str(), cert.data(), static_cast<int32_t>(cert.size()), data.data(),
                       static_cast<int32_t>(data.size()), wrapped.data(), &wrapped_len);
  if (rc != DOCLOCK_OK) return rc;
  Bytes back(data.size() + 64);
  int32_t back_len = static_cast<int32_t>(back.size());
  rc = Decrypt(pin.c_str(), back.data(), &back_len, wrapped.data(), wrapped_len);
  if (rc != DOCLOCK_OK) return rc;
  back.resize(static_cast<size_t>(back_len));
  return back == data ? 0 : 1;
}

// Signs a file into a signature file with Docseal and verifies it again.
// 0, or the first failing code.
int32_t SignFileRound(const std::string& dir, const std::string& pin, int i) {
  const std::string path = dir + "/document.txt";
  const std::string sig = dir + "/document.txt.sig";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "document %d\n", i);
    std::fclose(f);
  }
  int32_t rc = Signature("Alice Demo", pin.c_str(), path.c_str(), sig.c_str());
  if (rc != DOCSEAL_OK) return rc;
  char info[4096] = {0};
  rc = Verify(info, path.c_str(), sig.c_str());
  return rc;
}

Bytes EncCert() { return ReadAll(Env("VORPIN_CARD_DIR") + "/enc.crt.der"); }

TEST(CardResources, NoDescriptorLeftOpenByRepeatedRounds) {
  const Bytes pin = Pin();
  // The first round opens what the module keeps for the process (its
  // configuration, the token's files) and settles the allocator.
  const Bytes cert = EncCert();
  const std::string pin_text(pin.begin(), pin.end());
  ASSERT_FALSE(cert.empty());
  ASSERT_EQ(CardRound(pin), VORPIN_OK);
  ASSERT_EQ(WrapRound(cert, pin_text, 0), 0);
  char tmpl[] = "/tmp/card_resources.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(SignFileRound(dir, pin_text, 0), DOCSEAL_OK);
  const int before = OpenDescriptors();
  // Under valgrind a round takes a hundred times as long; fewer suffice.
  const int rounds = RUNNING_ON_VALGRIND ? 10 : 100;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(CardRound(pin), VORPIN_OK) << "round " << i;
    ASSERT_EQ(WrapRound(cert, pin_text, i), 0) << "wrap round " << i;
    ASSERT_EQ(SignFileRound(dir, pin_text, i), DOCSEAL_OK) << "signature round " << i;
  }
  EXPECT_EQ(OpenDescriptors(), before);
  std::remove((dir + "/document.txt").c_str());
  std::remove((dir + "/document.txt.sig").c_str());
  rmdir(dir.c_str());
}

// Validation over HTTP: answered, refused and closed connections leave no
// socket behind.
TEST(CardResources, NoDescriptorLeftOpenByRepeatedValidations) {
  DropProxySettings();
  LoopbackServer answering(
      LoopbackServer::Mode::kAnswer,
      {LoopbackServer::Answer("<Result>Success</Result><Status>Valid</Status>")});
  LoopbackServer closing(LoopbackServer::Mode::kClose);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/xkms";
  const char kCert[] = "MIIBAA==";
  ASSERT_EQ(VerifyCertificate(answering.Url().c_str(), kCert), DOCSEAL_OK);
  const int before = OpenDescriptors();
  const int rounds = RUNNING_ON_VALGRIND ? 5 : 40;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(VerifyCertificate(answering.Url().c_str(), kCert), DOCSEAL_OK) << "round " << i;
    ASSERT_EQ(VerifyCertificate(closing.Url().c_str(), kCert), DOCSEAL_ERR_SERVICE);
    ASSERT_EQ(VerifyCertificate(refused.c_str(), kCert), DOCSEAL_ERR_SERVICE);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(CardResources, SignVerifySoakKeepsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in its quarantine, so the
  // resident size grows by design; its leak check covers this build.
  GTEST_SKIP() << "resident size is not flat under AddressSanitizer";
#endif
  // Likewise valgrind's own allocator; its leak check covers that run.
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "resident size is not flat under valgrind";
  const Bytes pin = Pin();
  const int32_t pin_len = static_cast<int32_t>(pin.size());
  ASSERT_TRUE(StartPaired(pin));
  unsigned char sig[256];
  auto round = [&](int i) {
    unsigned char data[kDataLen];
    for (int32_t j = 0; j < kDataLen; ++j) data[j] = static_cast<unsigned char>(kData[j] + i);
    int32_t sig_len = sizeof sig;
    int32_t rc =
        vorpin_sign(data, kDataLen, sig, &sig_len, VORPIN_HASH_MD5_SHA1, pin.data(), pin_len);
    if (rc == VORPIN_OK) rc = vorpin_verify(data, kDataLen, sig, sig_len, VORPIN_HASH_MD5_SHA1);
    return rc;
  };
  for (int i = 0; i < 300; ++i) ASSERT_EQ(round(i), VORPIN_OK) << "warm-up round " << i;
  const long start = ResidentKiB();
  ASSERT_GT(start, 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(round(i), VORPIN_OK) << "round " << i;
  const long growth = ResidentKiB() - start;
  // A leak of a signature block per call would be some 400 KiB here; the
  // allowance leaves room for the allocator's own slack only.
  EXPECT_LT(growth, 256) << "resident memory grew by " << growth << " KiB";
  EXPECT_EQ(vorpin_fini(), VORPIN_OK);
}

TEST(CardResources, WrapUnwrapSoakKeepsMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident size is not flat under AddressSanitizer";
#endif
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "resident size is not flat under valgrind";
  const Bytes cert = EncCert();
  const std::string pin = Env("VORPIN_CARD_PIN");
  ASSERT_FALSE(cert.empty());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(WrapRound(cert, pin, i), 0) << "warm-up round " << i;
  const long start = ResidentKiB();
  ASSERT_GT(start, 0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(WrapRound(cert, pin, i), 0) << "round " << i;
  const long growth = ResidentKiB() - start;
  // A leaked structure per wrap would be some 350 KiB here.
  EXPECT_LT(growth, 256) << "resident memory grew by " << growth << " KiB";
}

}  // namespace

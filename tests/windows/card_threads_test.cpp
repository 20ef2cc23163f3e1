// Hosts with threads on Windows: the card entry points of Docseal and
// Doclock, called from several threads at once, take turns on the one card
// lock (vorpin_cardlock.dll) that both DLLs and the card library share, so
// no thread's vorpin_fini ends another's card work.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Doclock.h"
#include "Docseal.h"
#include "emucard_fixture.h"

namespace {

using namespace emucard_test;

TEST(CardThreads, EntryPointsOfBothDllsShareOneCardLock) {
  emucard_reset();
  AddStandardCard();
  const Bytes& cert = Kit().enc.cert_der;
  const unsigned char data[] = "exchange data";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        if (t % 2 == 0) {
          if (VerifyPIN(kUserPin) != DOCSEAL_OK) ++failures;
        } else {
          std::vector<unsigned char> out(8192);
          int32_t size = static_cast<int32_t>(out.size());
          if (Encrypt(kUserPin, cert.data(), static_cast<int32_t>(cert.size()), data,
                      sizeof data - 1, out.data(), &size) != 0) {
            ++failures;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(emucard_open_sessions(), 0);
  EXPECT_EQ(emucard_initialized(), 0);
}

}  // namespace

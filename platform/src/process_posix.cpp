#include <pthread.h>
#include <signal.h>
// After a system header, which tells whether the C library is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fstream>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

sigset_t StopSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

uint64_t BytesReadByProcess() noexcept {
  try {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
  } catch (...) {
  }
  return 0;
}

void IgnoreBrokenPipe() noexcept { signal(SIGPIPE, SIG_IGN); }

void ReturnLargeBlocksAtOnce() noexcept {
#if defined(__GLIBC__)
  // glibc raises its threshold for mapping large blocks to the largest one
  // freed; the next ones, taken from the heap between smaller blocks, stay
  // with the process after they are freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

StopRequests::StopRequests() noexcept {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopRequests::Wait() noexcept {
  const sigset_t set = StopSignals();
  int signal_number = 0;
  sigwait(&set, &signal_number);
}

}  // namespace platform

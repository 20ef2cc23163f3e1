// Facts and settings of the running process that the tools use: how much
// it has read, what a write to a closed pipe does, and the stop requests
// (an interrupt from the terminal, a termination request) a service waits
// for.
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <stdint.h>

namespace platform {

// The bytes this process has read so far through the system (files, pipes
// and all), or 0 where the system does not tell.
uint64_t BytesReadByProcess() noexcept;

// A write to a pipe whose reader went away fails with EPIPE instead of
// ending the process, so that a tool can tell it and choose its status.
void IgnoreBrokenPipe() noexcept;

// Large freed blocks go back to the system at once instead of staying with
// the process: a tool that parses a large signature several times over
// would otherwise keep the largest one freed, and the next ones, for good.
void ReturnLargeBlocksAtOnce() noexcept;

// Holds back the stop requests from the thread that makes it and from the
// threads it starts afterwards, so that one thread takes them with Wait.
class StopRequests {
 public:
  StopRequests() noexcept;
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  // Waits until a stop request arrives.
  void Wait() noexcept;
};

}  // namespace platform

#endif

// The terminal and descriptors the tools read a PIN from: whether a
// descriptor is a terminal, the process's own terminal, reading and
// writing bytes, and input without echo.
#ifndef PLATFORM_TERMINAL_H
#define PLATFORM_TERMINAL_H

#include <stddef.h>

#include <memory>
#include <string>

namespace platform {

// The descriptors of the standard streams.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Whether the descriptor is open on a terminal.
bool IsTerminal(int fd) noexcept;

// An open descriptor, closed when it goes; invalid (-1) when an open failed.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens path for reading, not inherited by programs this one starts;
// invalid on failure, with errno telling why.
Descriptor OpenForReading(const std::string& path) noexcept;

// Opens the process's own terminal for reading and writing, whatever the
// standard streams are; invalid when the process has none.
Descriptor OpenTerminal() noexcept;

// Reads up to size bytes, trying again when a signal interrupted the read:
// the number read, 0 at the end, -1 on failure (errno tells why).
long ReadSome(int fd, void* data, size_t size) noexcept;

// Writes all size bytes; false on failure.
bool WriteAll(int fd, const void* data, size_t size) noexcept;

// Turns off the echo of a terminal for as long as it lives (the newline
// still shows); does nothing for a descriptor that is no terminal. A stop
// signal meanwhile (Ctrl-C, Ctrl-\, a hang-up, a kill) puts the terminal's
// settings back before the process ends by it; the signal handlers from
// before come back when it goes. One at a time in a process.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif

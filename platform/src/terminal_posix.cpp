#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace platform {

bool IsTerminal(int fd) noexcept { return isatty(fd) == 1; }

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor OpenForReading(const std::string& path) noexcept {
  return Descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Descriptor OpenTerminal() noexcept { return Descriptor(open("/dev/tty", O_RDWR | O_CLOEXEC)); }

long ReadSome(int fd, void* data, size_t size) noexcept {
  for (;;) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool WriteAll(int fd, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct EchoOff::State {
  int fd;
  termios old;
};

EchoOff::EchoOff(int fd) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return;
  state_.reset(new State{fd, old});
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  tcsetattr(fd, TCSAFLUSH, &quiet);
}

EchoOff::~EchoOff() {
  if (state_) tcsetattr(state_->fd, TCSAFLUSH, &state_->old);
}

}  // namespace platform

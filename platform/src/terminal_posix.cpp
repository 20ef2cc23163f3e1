#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

namespace {

// The signals that end a process waiting at a prompt: Ctrl-C, Ctrl-\, a
// closed terminal and a plain kill.
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The terminal whose echo is off and its settings from before, for the
// signal handler below (only one prompt is open at a time).
volatile sig_atomic_t quiet_fd = -1;
termios quiet_saved{};

// A stop signal during the prompt: the terminal's settings are put back,
// then the signal is raised again with its default action, which ends the
// process as it would have without the prompt. Only async-signal-safe
// calls are made.
extern "C" void RestoreAndStop(int sig) {
  const int fd = quiet_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &quiet_saved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when the handler returns and the signal is unblocked
}

}  // namespace

struct EchoOff::State {
  int fd;
  termios old;
  struct sigaction previous[kStopSignalCount];
  bool replaced[kStopSignalCount];
};

EchoOff::EchoOff(int fd) {
  termios old{};
  if (tcgetattr(fd, &old) != 0) return;
  state_.reset(new State{});
  state_->fd = fd;
  state_->old = old;
  quiet_saved = old;
  quiet_fd = fd;
  struct sigaction handler {};
  handler.sa_handler = RestoreAndStop;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    state_->replaced[i] = false;
    if (sigaction(kStopSignals[i], nullptr, &state_->previous[i]) != 0) continue;
    // A signal the process ignores (a job started in the background, nohup)
    // stays ignored.
    if (!(state_->previous[i].sa_flags & SA_SIGINFO) && state_->previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    state_->replaced[i] = sigaction(kStopSignals[i], &handler, nullptr) == 0;
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  tcsetattr(fd, TCSAFLUSH, &quiet);
}

EchoOff::~EchoOff() {
  if (!state_) return;
  tcsetattr(state_->fd, TCSAFLUSH, &state_->old);
  // The handlers from before come back once the terminal is as it was.
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    if (state_->replaced[i]) sigaction(kStopSignals[i], &state_->previous[i], nullptr);
  }
  quiet_fd = -1;
}

}  // namespace platform

/*
 * Reads a PIN from exactly one source: standard input, a numbered descriptor, a file, or the
 * controlling terminal, with echo off wherever a terminal is involved. ReadPin chooses the prompt
 * (BeforePin when a program name is given), delegates to ReadPinFrom and refuses an empty PIN.
 * ReadLineFromFd takes only the first line, so a descriptor shared with other data is not consumed
 * further. Wipe is there for callers to clear PIN strings once they are used.
 */
#include "pin.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card_view.h"

namespace cli {

const std::vector<std::string> kPinOptions = {"--pin-fd", "--pin-file"};
const std::vector<std::string> kPinFlags = {"--pin-stdin"};
const char* const kPinHelp =
    "The PIN is asked for on the terminal without echo, or read (its first\n"
    "line) with --pin-stdin from standard input, --pin-fd N from file\n"
    "descriptor N, or --pin-file FILE. It is never taken from an argument.\n";

namespace {

// Reads one byte per call, so anything after the PIN line stays unread on the descriptor. Reading
// stops at a newline, at end of file, or at 1024 bytes; EINTR is retried, and a trailing CR is
// dropped so CRLF input works.
bool ReadLineFromFd(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < 1024) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') break;
    *line += c;
  }
  // The last byte read stays in c and may be a PIN character, so it is cleansed too.
  OPENSSL_cleanse(&c, 1);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Turns off the echo of a terminal for as long as it lives (the newline
// still shows); does nothing for a descriptor that is no terminal.
class EchoOff {
 public:
  // active_ is false when fd is no terminal (tcgetattr fails), and then neither the constructor
  // nor the destructor touches any settings.
  explicit EchoOff(int fd) : fd_(fd), active_(tcgetattr(fd, &old_) == 0) {
    if (!active_) return;
    termios quiet = old_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL keeps the newline echoed, so the cursor still moves on after the hidden input.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards any input typed before the echo went off.
    tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &old_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios old_{};
  bool active_;
};

}  // namespace

namespace {

bool ReadPinFrom(const Args& args, const std::string& prompt, std::string* pin, std::string* error);

}  // namespace

bool ReadPin(const Args& args, std::string* pin, std::string* error, const char* prog) {
  const std::string prompt = prog != nullptr ? BeforePin(prog) : "PIN: ";
  if (!ReadPinFrom(args, prompt, pin, error)) return false;
  // An empty PIN cannot be right and would use up one of the card's tries.
  if (pin->empty()) {
    *error = "the PIN is empty";
    return false;
  }
  return true;
}

namespace {

bool ReadPinFrom(const Args& args, const std::string& prompt, std::string* pin,
                 std::string* error) {
  // Each Has result counts as 0 or 1, so sources is the number of PIN options given.
  int sources = args.Has("--pin-stdin") + args.Has("--pin-fd") + args.Has("--pin-file");
  if (sources > 1) {
    *error = "give the PIN one way only";
    return false;
  }
  if (args.Has("--pin-stdin")) {
    // Standard input may be the terminal itself: the PIN is typed unseen.
    // The echo goes off before the prompt shows, so nothing typed after it
    // is seen.
    EchoOff quiet(0);
    // The prompt is shown only when standard input is a terminal, so a piped PIN adds nothing to
    // standard error.
    if (isatty(0) == 1) std::fputs(prompt.c_str(), stderr);
    if (!ReadLineFromFd(0, pin)) {
      *error = std::string("cannot read the PIN from standard input: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (args.Has("--pin-fd")) {
    std::string v = args.Value("--pin-fd");
    char* end = nullptr;
    long fd = std::strtol(v.c_str(), &end, 10);
    // Examples: "3" is accepted; "", "3x", "-1" and "70000" are refused.
    if (v.empty() || *end != '\0' || fd < 0 || fd > 65535) {
      *error = "--pin-fd needs a file descriptor number";
      return false;
    }
    if (!ReadLineFromFd(static_cast<int>(fd), pin)) {
      *error = "cannot read the PIN from descriptor " + v + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (args.Has("--pin-file")) {
    std::string path = args.Value("--pin-file");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open the PIN file '" + path + "': " + std::strerror(errno);
      return false;
    }
    bool ok = ReadLineFromFd(fd, pin);
    // The descriptor is closed before ok is checked, so it is not left open on failure.
    close(fd);
    if (!ok) *error = "cannot read the PIN file '" + path + "'";
    return ok;
  }
  // With no option, the controlling terminal is opened directly, so the prompt and the answer work
  // even when standard input and standard error are redirected.
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the PIN: use --pin-stdin, --pin-fd or --pin-file";
    return false;
  }
  bool ok;
  {
    // The inner block restores the echo before the terminal descriptor is closed.
    EchoOff quiet(tty);
    (void)!write(tty, prompt.data(), prompt.size());
    ok = ReadLineFromFd(tty, pin);
  }
  close(tty);
  if (!ok) *error = "cannot read the PIN from the terminal";
  return ok;
}

}  // namespace

void Wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

}  // namespace cli

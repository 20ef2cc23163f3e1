#include "pin.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card_view.h"
#include "platform/terminal.h"

namespace cli {

const std::vector<std::string> kPinOptions = {"--pin-fd", "--pin-file"};
const std::vector<std::string> kPinFlags = {"--pin-stdin"};
const char* const kPinHelp =
    "The PIN is asked for on the terminal without echo, or read (its first\n"
    "line) with --pin-stdin from standard input, --pin-fd N from file\n"
    "descriptor N, or --pin-file FILE. It is never taken from an argument.\n";

namespace {

bool ReadLineFromFd(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < 1024) {
    const long n = platform::ReadSome(fd, &c, 1);
    if (n < 0) return false;
    if (n == 0 || c == '\n') break;
    *line += c;
  }
  OPENSSL_cleanse(&c, 1);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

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
  int sources = args.Has("--pin-stdin") + args.Has("--pin-fd") + args.Has("--pin-file");
  if (sources > 1) {
    *error = "give the PIN one way only";
    return false;
  }
  if (args.Has("--pin-stdin")) {
    // Standard input may be the terminal itself: the PIN is typed unseen.
    // The echo goes off before the prompt shows, so nothing typed after it
    // is seen.
    platform::EchoOff quiet(platform::kStandardInput);
    if (platform::IsTerminal(platform::kStandardInput)) std::fputs(prompt.c_str(), stderr);
    if (!ReadLineFromFd(platform::kStandardInput, pin)) {
      *error = std::string("cannot read the PIN from standard input: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (args.Has("--pin-fd")) {
    std::string v = args.Value("--pin-fd");
    char* end = nullptr;
    long fd = std::strtol(v.c_str(), &end, 10);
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
    const platform::Descriptor file = platform::OpenForReading(path);
    if (!file.valid()) {
      *error = "cannot open the PIN file '" + path + "': " + std::strerror(errno);
      return false;
    }
    const bool ok = ReadLineFromFd(file.get(), pin);
    if (!ok) *error = "cannot read the PIN file '" + path + "'";
    return ok;
  }
  const platform::Descriptor tty = platform::OpenTerminal();
  if (!tty.valid()) {
    *error = "no terminal to ask for the PIN: use --pin-stdin, --pin-fd or --pin-file";
    return false;
  }
  bool ok;
  {
    platform::EchoOff quiet(tty.get());
    platform::WriteAll(tty.get(), prompt.data(), prompt.size());
    ok = ReadLineFromFd(tty.get(), pin);
  }
  if (!ok) *error = "cannot read the PIN from the terminal";
  return ok;
}

}  // namespace

void Wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

}  // namespace cli

/*
 * Implements the tools' shared command-line helpers: argument parsing and subcommand dispatch,
 * result-code and error reports, PIN input, text conversion for display and JSON, checked file
 * reads and writes, a progress line and certificate encoding. Text passes through Segments, which
 * cuts out the libraries' Big5 phrases so that ForDisplay, Utf8 and English can convert or
 * translate them apart from the bytes around them. Error passes every message through ForDisplay,
 * which escapes control bytes. LocaleCodeset reads the locale that RunTool sets. RunTool ends with
 * FinishOutput, which reports a failed write to standard output only once, using the flag that
 * StdoutFailure sets.
 */
#include "cli.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "card_view.h"
#include "common/base64.h"
#include "common/big5_texts.h"
#include "common/cert_decode.h"
#include "common/ssl_ptr.h"
#include "platform/files.h"
#include "platform/module.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The libraries' own texts, found in what they answer and shown in English
// or converted from Big5.
using Phrase = big5::Text;

// Converts in from encoding from to encoding to with one iconv call into a buffer sized up front
// at four bytes per input byte plus 16, so 3 bytes in give a 28-byte buffer. Any failure,
// including invalid input or a full buffer, returns false and leaves out unchanged.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = &result[0];
  size_t dst_left = result.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  // The second call, with null input, flushes any pending shift state into the output, so a
  // stateful encoding ends complete.
  bool ok = r != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  // dst_left is the unused tail of the buffer; trimming it leaves exactly the converted bytes.
  result.resize(result.size() - dst_left);
  *out = result;
  return true;
}

// The answer depends on setlocale having run, which RunTool does; an empty or missing codeset
// falls back to a fixed ASCII codeset name.
const char* LocaleCodeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

// Splits text into the libraries' phrases and the bytes between them and
// hands each piece to emit(piece, phrase-or-null).
void Segments(const std::string& text,
              const std::function<void(const std::string&, const Phrase*)>& emit) {
  std::string other;
  size_t i = 0;
  while (i < text.size()) {
    const Phrase* hit = nullptr;
    // Phrases are tried in the order of big5::kAll and the first match wins, so a phrase that
    // begins with the bytes of an earlier phrase is never matched.
    for (const Phrase& p : big5::kAll) {
      size_t n = std::strlen(p.bytes);
      if (text.compare(i, n, p.bytes) == 0) {
        hit = &p;
        break;
      }
    }
    if (hit == nullptr) {
      // A byte that starts no phrase is collected, so a run of such bytes reaches emit as one
      // piece; empty text emits nothing.
      other += text[i++];
      continue;
    }
    if (!other.empty()) emit(other, nullptr);
    other.clear();
    emit(hit->bytes, hit);
    i += std::strlen(hit->bytes);
  }
  if (!other.empty()) emit(other, nullptr);
}

// Appends the valid UTF-8 of s, each invalid byte as U+FFFD, or with
// escape as "\xNN".
void AppendUtf8(const std::string& s, std::string* out, bool escape = false) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    // The lead byte gives the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
    // 3 and 11110xxx gives 4. A stray continuation byte, or any byte from 0xF8 up, gives 0 and is
    // invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xc0) == 0x80;
    // 0xC0 and 0xC1 can only start overlong forms of ASCII, so a two-byte sequence needs a lead
    // byte of at least 0xC2.
    if (ok && len == 2) ok = c >= 0xc2;
    if (ok && len == 3) {
      unsigned cp = (c & 0x0fu) << 12 | (p[i + 1] & 0x3fu) << 6 | (p[i + 2] & 0x3fu);
      // Refuses overlong three-byte forms below U+0800 and the surrogates U+D800 to U+DFFF; ED A0
      // 80 decodes to U+D800 and is refused.
      ok = cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff);
    }
    if (ok && len == 4) {
      // The lead byte and the first continuation byte settle the range: below U+10000 is overlong
      // and above U+10FFFF is out of range. F4 90 80 80 gives 0x110000 and is refused.
      unsigned cp = (c & 0x07u) << 18 | (p[i + 1] & 0x3fu) << 12;
      ok = cp >= 0x10000 && cp <= 0x10ffff;
    }
    // With escape, a valid backslash is also written as \x5c, so every backslash in the result
    // starts an escape.
    if (ok && !(escape && c == '\\')) {
      out->append(s, i, len);
      i += len;
    } else if (escape) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      *out += buf;
      ++i;
    } else {
      *out += "\xef\xbf\xbd";
      ++i;
    }
  }
}

// Set once a failed write to standard output was told, so that the close
// at the end does not tell it again.
bool stdout_failure_told = false;

// It reads errno when called, so the call must come right after the failed write.
std::string StdoutFailure() {
  stdout_failure_told = true;
  return std::string("cannot write to standard output: ") + std::strerror(errno);
}

// Returns the rchar counter from /proc/self/io, which is the number of bytes this process has read
// so far, or 0 when that file or field is missing.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Totals the regular files below dir and their sizes, recursing into subdirectories. Each counted
// file or directory adds the length of its path relative to the top, plus two, to name_bytes.
void Measure(const fs::path& dir, const std::string& prefix, TreeSize* size, int depth) {
  std::error_code ec;
  // Recursion stops past depth 256. An error on one entry skips that entry, and an error while
  // iterating ends this directory's loop.
  if (depth > 256) return;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = prefix + it->path().filename().string();
    std::error_code e2;
    bool link = it->is_symlink(e2);
    if (it->is_directory(e2)) {
      // A link to a directory is skipped, so a loop of links cannot recurse forever; a link to a
      // regular file is still counted, because is_regular_file follows links.
      if (link) continue;
      size->name_bytes += name.size() + 2;
      Measure(it->path(), name + "/", size, depth + 1);
    } else if (it->is_regular_file(e2)) {
      size->files++;
      size->bytes += it->file_size(e2);
      size->name_bytes += name.size() + 2;
    }
  }
}

}  // namespace

// Prints the code with its table name and text, and returns the code's low byte as the exit
// status: 0x1234 gives 0x34 (52), and -1 gives 255.
int Fail(const char* prog, int32_t code, const std::vector<CodeText>& table) {
  std::fprintf(stderr, "%s: %d %s: %s\n", prog, static_cast<int>(code),
               CodeName(code, table).c_str(), CodeMessage(code, table).c_str());
  return static_cast<int>(static_cast<uint32_t>(code) & 0xffu);
}

int Error(const char* prog, const std::string& message) {
  // The message may quote names: shown as ForDisplay shows them.
  std::fprintf(stderr, "%s: %s\n", prog, ForDisplay(message).c_str());
  return kToolError;
}

// The first table entry with this code wins; an unknown code gets a generated name, so 7 gives
// CODE_7.
std::string CodeName(int32_t code, const std::vector<CodeText>& table) {
  for (const auto& c : table) {
    if (c.code == code) return c.name;
  }
  return "CODE_" + std::to_string(code);
}

std::string CodeMessage(int32_t code, const std::vector<CodeText>& table) {
  for (const auto& c : table) {
    if (c.code == code) return c.text;
  }
  return "unknown result code";
}

// The first unknown option or missing value sets error_ and stops parsing; whatever was parsed
// before it is kept.
Args::Args(int argc, char** argv, std::vector<std::string> value_options,
           std::vector<std::string> flags) {
  bool only_positional = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Positional arguments are anything after "--", a lone "-", a one-character argument and
    // anything that does not start with '-'.
    if (only_positional || a.size() < 2 || a[0] != '-' || a == "-") {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    // Only long options split at '=': "--pin-fd=3" gives the name --pin-fd and the value 3, while
    // "-x=1" is looked up whole. An empty value after '=' still counts as given.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    bool is_value = false, is_flag = false;
    for (const auto& v : value_options) is_value = is_value || v == a;
    for (const auto& f : flags) is_flag = is_flag || f == a;
    // A flag written with =value is not taken as a flag; it is accepted only if the same name is
    // also a value option, and otherwise it is unknown.
    if (is_flag && !has_value) {
      flags_.push_back(a);
    } else if (is_value) {
      if (!has_value) {
        if (i + 1 >= argc) {
          error_ = "option " + a + " needs a value";
          return;
        }
        // The next argument is taken as the value even when it starts with '-', so "--pin-file
        // --x" names a file called --x.
        value = argv[++i];
      }
      values_.emplace_back(a, value);
    } else {
      error_ = "unknown option " + a;
      return;
    }
  }
}

// True for a flag, or for a value option given at least once, whatever its value.
bool Args::Has(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f == name) return true;
  }
  for (const auto& v : values_) {
    if (v.first == name) return true;
  }
  return false;
}

std::vector<std::string> Args::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& v : values_) {
    if (v.first == name) out.push_back(v.second);
  }
  return out;
}

// The last value given wins; fallback is returned when the option is absent.
std::string Args::Value(const std::string& name, const std::string& fallback) const {
  std::string out = fallback;
  for (const auto& v : values_) {
    if (v.first == name) out = v.second;
  }
  return out;
}

const std::vector<std::string> kPinOptions = {"--pin-fd", "--pin-file"};
const std::vector<std::string> kPinFlags = {"--pin-stdin"};
const char* const kPinHelp =
    "The PIN is asked for on the terminal without echo, or read (its first\n"
    "line) with --pin-stdin from standard input, --pin-fd N from file\n"
    "descriptor N, or --pin-file FILE. It is never taken from an argument.\n";

namespace {

// Reads one byte at a time, so nothing after the newline is taken from the descriptor. It stops at
// a newline, at end of input or at 1024 bytes, whichever comes first, and drops one trailing
// carriage return.
bool ReadLineFromFd(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < 1024) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of input ends the line without an error, so an empty input gives an empty PIN, which
    // ReadPin refuses.
    if (n == 0 || c == '\n') break;
    *line += c;
  }
  // Clears the stack copy of the last byte read.
  OPENSSL_cleanse(&c, 1);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Turns off the echo of a terminal for as long as it lives (the newline
// still shows); does nothing for a descriptor that is no terminal.
class EchoOff {
 public:
  // When tcgetattr fails because fd is not a terminal, active_ stays false, and neither the change
  // nor the restore happens.
  explicit EchoOff(int fd) : fd_(fd), active_(tcgetattr(fd, &old_) == 0) {
    if (!active_) return;
    termios quiet = old_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL keeps the newline visible, so the cursor moves on after Enter while the PIN itself
    // stays hidden.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards input typed before the change, so type-ahead is not read as the PIN.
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

// The prompt is built from prog, or is "PIN: " when prog is null. On false, error holds the
// reason.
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
  // Each Has counts as 0 or 1, so naming two different sources is refused before anything is read.
  int sources = args.Has("--pin-stdin") + args.Has("--pin-fd") + args.Has("--pin-file");
  if (sources > 1) {
    *error = "give the PIN one way only";
    return false;
  }
  // Sources are tried in this order: standard input, a descriptor, a file, and, only when none of
  // these is given, the controlling terminal.
  if (args.Has("--pin-stdin")) {
    // Standard input may be the terminal itself: the PIN is typed unseen.
    // The echo goes off before the prompt shows, so nothing typed after it
    // is seen.
    EchoOff quiet(0);
    // The prompt appears only when standard input is a terminal, so a PIN piped in leaves no stray
    // prompt on standard error.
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
    // The whole value must be a decimal number from 0 to 65535: "3" passes, while "3x", "-1" and
    // an empty value are refused.
    if (v.empty() || *end != '\0' || fd < 0 || fd > 65535) {
      *error = "--pin-fd needs a file descriptor number";
      return false;
    }
    // The descriptor is read from but not closed; it stays the caller's to close.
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
    close(fd);
    if (!ok) *error = "cannot read the PIN file '" + path + "'";
    return ok;
  }
  // /dev/tty is the controlling terminal even when standard input and output are redirected; the
  // prompt and the answer both go through it.
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the PIN: use --pin-stdin, --pin-fd or --pin-file";
    return false;
  }
  bool ok;
  {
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
  // Overwrites the bytes in place before clearing the string, so the PIN does not stay behind in
  // the string's buffer.
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

namespace {

// The text with every control byte as "\xNN": the C0 controls, DEL, and
// the C1 controls as the terminal's encoding carries them (U+0080 to U+009F
// in UTF-8, the bytes 0x80 to 0x9F in a one-byte encoding), so that a name
// or a signer's text cannot move the cursor or rewrite a line. A backslash
// before "x" becomes "\x5c": every "\xNN" shown is one escaped byte, and
// the text can be told back exactly.
std::string EscapeControls(const std::string& text, bool utf8, bool one_byte) {
  std::string out;
  auto escape = [&out](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  // next is 0 at the last byte, so a final backslash or 0xC2 is handled on its own.
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    // ESC (0x1b) becomes \x1b, and a literal backslash followed by x41 becomes \x5cx41, so it
    // cannot be mistaken for an escape.
    if (c < 0x20 || c == 0x7f || (one_byte && c >= 0x80 && c < 0xa0) ||
        (c == '\\' && next == 'x')) {
      escape(c);
    } else if (utf8 && c == 0xc2 && next >= 0x80 && next < 0xa0) {
      escape(c);
      escape(static_cast<unsigned char>(next));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Each Big5 phrase is converted to the locale's codeset, or replaced by its English text if the
// conversion fails. All other bytes pass through unchanged before control bytes are escaped.
std::string ForDisplay(const std::string& text) {
  std::string out;
  const char* codeset = LocaleCodeset();
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    std::string converted;
    if (phrase == nullptr) {
      out += piece;
    } else if (Iconv(codeset, "BIG5", piece, &converted)) {
      out += converted;
    } else {
      out += phrase->english;
    }
  });
  // C1 handling for UTF-8 applies only when the codeset is exactly "UTF-8"; C1 handling for
  // one-byte encodings applies when every character of the locale takes one byte.
  return EscapeControls(out, std::strcmp(codeset, "UTF-8") == 0, MB_CUR_MAX == 1);
}

// Phrases are converted from Big5 and other pieces from the locale's codeset. In a UTF-8 locale
// the other pieces are only checked. A piece that fails conversion keeps its valid UTF-8, and each
// invalid byte becomes U+FFFD.
std::string Utf8(const std::string& text) {
  std::string utf8;
  const char* codeset = LocaleCodeset();
  bool locale_utf8 = std::strcmp(codeset, "UTF-8") == 0;
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    std::string converted;
    const char* from = phrase != nullptr ? "BIG5" : codeset;
    if (phrase == nullptr && locale_utf8) {
      AppendUtf8(piece, &utf8);
    } else if (Iconv("UTF-8", from, piece, &converted)) {
      utf8 += converted;
    } else {
      AppendUtf8(piece, &utf8);
    }
  });
  return utf8;
}

// Every phrase is replaced by its English text before the UTF-8 conversion, so no Big5 phrase is
// left for Utf8 to convert.
std::string English(const std::string& text) {
  std::string out;
  Segments(text, [&](const std::string& piece, const Phrase* phrase) {
    out += phrase != nullptr ? phrase->english : piece;
  });
  return Utf8(out);
}

// Outside a UTF-8 locale, the name is converted from the locale's codeset. In a UTF-8 locale, or
// when that conversion fails, invalid bytes and every backslash become \xNN, so a, backslash, b
// turns into a\x5cb and the bytes can be recovered.
std::string NameUtf8(const std::string& name) {
  const char* codeset = LocaleCodeset();
  std::string out;
  if (std::strcmp(codeset, "UTF-8") != 0 && Iconv("UTF-8", codeset, name, &out)) return out;
  out.clear();
  AppendUtf8(name, &out, true);
  return out;
}

// ordered_json keeps insertion order, so the numeric code always comes before its table name.
nlohmann::ordered_json JsonResult(int32_t code, const std::vector<CodeText>& table) {
  return nlohmann::ordered_json{{"code", code}, {"result", CodeName(code, table)}};
}

bool PrintJson(const char* prog, const nlohmann::ordered_json& object) {
  std::string text;
  try {
    // The output is compact, on one line. Invalid UTF-8 in strings becomes U+FFFD instead of
    // throwing; any other exception is reported and the function returns false.
    text = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    Error(prog, std::string("cannot put the answer into JSON: ") + e.what());
    return false;
  }
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    Error(prog, StdoutFailure());
    return false;
  }
  return true;
}

// Returns an empty string when the module loads, after unloading it at once, and otherwise the
// loader's reason. dlerror is cleared first so that an older error is not reported.
std::string ModuleLoadError(const char* file_name) {
  dlerror();
  void* module = platform::LoadModule(file_name);
  if (module != nullptr) {
    platform::UnloadModule(module);
    return "";
  }
  const char* why = dlerror();
  return why != nullptr ? why : "the loader gives no reason";
}

const char* const kCardModule = "aetpkss1.dll";

void ExplainModuleLoad(const char* prog) {
  std::string why = ModuleLoadError(kCardModule);
  if (why.empty()) return;
  Error(prog, std::string("the card's module ") + kCardModule + " cannot be loaded: " + why +
                  " (see \"Using a real card\" in the README)");
}

// Reads the whole file, or standard input for "-", and refuses more than max_bytes. On false,
// error holds the reason, and data may hold part of the input.
bool ReadFile(const std::string& path, std::string* data, std::string* error, uint64_t max_bytes) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // The deleter closes only a file this call opened; standard input is left open.
  std::unique_ptr<FILE, int (*)(FILE*)> owner(f != stdin ? f : nullptr, std::fclose);
  struct stat st {};
  // An oversized regular file is refused before anything is read. Pipes and devices report no
  // usable size, so the check inside the loop catches them.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > max_bytes) {
    *error = "'" + path + "' holds " + std::to_string(st.st_size) + " bytes, more than the " +
             std::to_string(max_bytes) + " bytes it may hold";
    return false;
  }
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data->append(buf, n);
    // The size is checked after each block, so at most one 64 KiB block past max_bytes is read
    // before the read fails.
    if (data->size() > max_bytes) {
      *error =
          "'" + path + "' holds more than the " + std::to_string(max_bytes) + " bytes it may hold";
      return false;
    }
  }
  bool ok = !std::ferror(f);
  if (!ok) *error = "cannot read '" + path + "': " + std::strerror(errno);
  return ok;
}

// Returns an empty string when path can be written, and otherwise the reason it cannot. "-" always
// passes, because it means standard output.
std::string OutputProblem(const std::string& path) {
  if (path == "-") return "";
  struct stat st {};
  std::string target = path;
  if (lstat(path.c_str(), &st) == 0) {
    // A link is followed: the file it names is what gets replaced.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
      return "the output '" + path + "' is a link to nothing that can be written";
    }
    if (S_ISDIR(st.st_mode)) return "the output '" + path + "' is a directory";
    if (!S_ISREG(st.st_mode)) {
      return "the output '" + path +
             "' exists and is no regular file (a pipe or device is left as it is)";
    }
    // Resolving the real path makes the directory checked below the one that holds the link's
    // target.
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
    if (real != nullptr) target = real.get();
  }
  size_t slash = target.find_last_of('/');
  // "out/x.der" gives "out", "x.der" gives "." and "/x" gives "/".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "no directory '" + dir + "' for the output '" + path + "'";
  }
  // Creating a file in the directory needs write and search permission on it; access checks both
  // against the real user and group IDs.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    return "cannot write into '" + dir + "' for the output '" + path + "': " + std::strerror(errno);
  }
  return "";
}

// "-" writes to standard output and flushes at once, so a failed write is reported here. Any other
// path is checked by OutputProblem and then written whole by platform::WriteWholeFile.
bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t size,
                     std::string* error) {
  if (path == "-") {
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
      *error = StdoutFailure();
      return false;
    }
    return true;
  }
  std::string problem = OutputProblem(path);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  // errno is cleared first, so a failure that leaves it unset is reported as EIO rather than as
  // some older error.
  errno = 0;
  if (!platform::WriteWholeFile(path, data, size)) {
    *error = "cannot write '" + path + "': " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// A directory is walked by Measure and a regular file counts as one file of its size; anything
// else, or an error, leaves the size as default-constructed.
TreeSize MeasureTree(const std::string& path) {
  TreeSize size;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    Measure(path, "", &size, 0);
  } else if (fs::is_regular_file(path, ec)) {
    size.files = 1;
    size.bytes = fs::file_size(path, ec);
  }
  return size;
}

// Shows a progress line on standard error, refreshed every 250 ms, while work runs. This happens
// only when standard error is a terminal and measure reports at least 32 MiB; otherwise work runs
// alone, and measure is not called when standard error is not a terminal.
int32_t WithProgress(const char* what, const std::function<uint64_t()>& measure,
                     const std::function<int32_t()>& work) {
  constexpr uint64_t kWorthShowing = 32u << 20;
  if (!isatty(2)) return work();
  const uint64_t total_bytes = measure();
  if (total_bytes < kWorthShowing) return work();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Progress is how far this process's read counter has grown since this point, capped at
  // total_bytes: 48 MiB read out of 64 MiB shows 48 of 64 MiB (75%). total_bytes is at least 32
  // MiB here, so the percentage never divides by zero.
  uint64_t start = BytesReadSoFar();
  std::thread shower([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is checked under the lock, so a done flag set before the wait begins ends the
    // loop at once.
    while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
      uint64_t read = BytesReadSoFar() - start;
      if (read > total_bytes) read = total_bytes;
      std::fprintf(stderr, "\r%s: %llu of %llu MiB (%u%%)", what,
                   static_cast<unsigned long long>(read >> 20),
                   static_cast<unsigned long long>(total_bytes >> 20),
                   static_cast<unsigned>(read * 100 / total_bytes));
    }
    // Erases the progress line so that later output starts on a clean line.
    std::fprintf(stderr, "\r\033[K");
  });
  // work runs on this thread. done is set under the lock so the other thread sees it, and that
  // thread is joined before the result is returned.
  int32_t rc = work();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  shower.join();
  return rc;
}

std::string Base64(const std::string& der) { return b64::EncodeString(der); }

// Wraps the Base64 of der in BEGIN and END lines carrying label, with 64 characters per line: 100
// characters give lines of 64 and 36.
std::string ToPem(const std::string& der, const char* label) {
  std::string b64 = Base64(der);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// Decodes bytes with certs::Decode and re-encodes the certificate as DER. i2d_X509 allocates the
// output, which owner frees on every path. Returns false when either step fails.
bool CertificateDer(const std::string& bytes, std::string* der_out) {
  const SslPtr<X509> cert =
      certs::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char* out = nullptr;
  const int n = cert ? i2d_X509(cert.get(), &out) : -1;
  const SslPtr<unsigned char> owner(out);
  if (n <= 0) return false;
  der_out->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  return true;
}

bool FromBase64(const std::string& bytes, std::string* out) {
  return b64::DecodeString(bytes, out);
}

bool CertificateBase64(const std::string& bytes, std::string* b64) {
  std::string der;
  if (!CertificateDer(bytes, &der)) return false;
  *b64 = Base64(der);
  return true;
}

// A write error found here turns status 0 into kToolError and keeps any other status. The error is
// reported unless StdoutFailure has already reported one.
int FinishOutput(const char* prog, int status) {
  errno = 0;
  bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int saved = errno;
  // EBADF means standard output was already closed, which is not counted as a write failure.
  if (std::fclose(stdout) != 0 && ok && errno != EBADF) {
    ok = false;
    saved = errno;
  }
  if (ok) return status;
  if (!stdout_failure_told) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", prog,
                 std::strerror(saved != 0 ? saved : EIO));
  }
  return status == 0 ? kToolError : status;
}

int RunTool(const char* prog, int argc, char** argv, const std::vector<Command>& commands,
            void (*main_help)(FILE* out), const char* extra_flag, const char* extra_help) {
  std::setlocale(LC_ALL, "");
  // A reader that went away is a failed write (EPIPE, status 2), told as
  // such, rather than a death by SIGPIPE, whose status the shell owns.
  std::signal(SIGPIPE, SIG_IGN);
  // With no command, the tool's help goes to standard error and the run fails.
  if (argc < 2) {
    main_help(stderr);
    return kToolError;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    main_help(stdout);
    return FinishOutput(prog, 0);
  }
  if (cmd == "--version") {
    std::printf("%s %s\n", prog, VORPIN_TOOLS_VERSION);
    return FinishOutput(prog, 0);
  }
  for (const auto& c : commands) {
    if (cmd != c.name) continue;
    // A --help or -h anywhere before "--" shows the command's help without parsing the other
    // arguments; after "--" it is positional.
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        const bool extra = extra_flag != nullptr &&
                           std::find(c.flags.begin(), c.flags.end(), extra_flag) != c.flags.end();
        std::printf("%s%s%s", c.help, c.pin ? kPinHelp : "", extra ? extra_help : "");
        return FinishOutput(prog, 0);
      }
    }
    Args args(argc - 2, argv + 2, c.value_options, c.flags);
    if (!args.ok()) return Error(prog, std::string(c.name) + ": " + args.error() + " (see --help)");
    // A value option given more than once is refused unless it is listed as repeatable, and an
    // empty value is refused unless the option is listed in may_be_empty.
    for (const auto& v : c.value_options) {
      if (args.Values(v).size() > 1 &&
          std::find(c.repeatable.begin(), c.repeatable.end(), v) == c.repeatable.end()) {
        return Error(prog, std::string(c.name) + ": " + v + " given more than once (see --help)");
      }
      const auto values = args.Values(v);
      if (std::find(values.begin(), values.end(), "") != values.end() &&
          std::find(c.may_be_empty.begin(), c.may_be_empty.end(), v) == c.may_be_empty.end()) {
        return Error(prog, std::string(c.name) + ": " + v + " needs a value (see --help)");
      }
    }
    // The command's status passes through FinishOutput, so a failed write to standard output still
    // turns into an error.
    return FinishOutput(prog, c.run(args));
  }
  return Error(prog, "unknown command '" + cmd + "' (see --help)");
}

}  // namespace cli

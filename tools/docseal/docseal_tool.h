// The docseal tool's commands and what they share: the library's codes
// and the failure messages, paths and signature files, the signer's lines.
// Each command family has its file (sign.cpp, verify.cpp, info.cpp,
// card.cpp, validate.cpp); docseal.cpp holds the command table and main.
#ifndef VORPIN_TOOLS_DOCSEAL_TOOL_H
#define VORPIN_TOOLS_DOCSEAL_TOOL_H

#include <Docseal.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "signer_check.h"

namespace docseal_tool {

extern const char* const kProg;
extern const std::vector<cli::CodeText> kCodes;

// Exit status of a signature that is intact but whose signer's certificate
// does not lead to a trusted root (or may not sign). Apart from the
// library's codes (0 to 27), the tool's own 2 and doclock's statuses.
constexpr int kUntrusted = 50;

// The most a signature file may hold: the signing library reads no larger one.
constexpr uint64_t kMaxSignatureFile = 2147483647;

using Json = nlohmann::ordered_json;

int Usage(const std::string& message);

// Set by a command given --json until it has printed its JSON answer: a
// library failure that ends the command before then is answered in JSON
// as well, so that every run of it prints one object.
extern bool json_answer_due;

// Prints the library code's message; when the card library could not
// start, also why the card's module does not load, if that is the cause.
// cause: what the tool found behind the code, for the JSON answer.
int Fail(int32_t code, const std::string& cause = "");
// Tells cause on standard error, then fails with code as Fail does.
int FailWith(int32_t code, const std::string& cause);
// The validation service's answer, with the transport error behind 21.
int FailValidation(int32_t code, const std::string& url);

bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);
// "dir/" and "dir" name the same directory; the library and the names of
// its signature files get the form without the trailing "/".
std::string TrimSlashes(std::string path);
// A name quoted for display.
std::string Quote(const std::string& s);

// Why the library cannot take a path for signing or verifying.
struct PathTrouble {
  explicit PathTrouble(std::string why, std::string below = "", bool name = false)
      : text(std::move(why)), within(std::move(below)), bad_name(name) {}
  std::string text;    // the reason, naming the path or the name below it
  std::string within;  // the name below the path (relative) where it lies,
                       // empty when it lies with the path itself
  bool bad_name;       // within is a name a file list cannot hold
  bool found = true;   // false when nothing was found to explain it
};

// What keeps path from being signed or verified: it does not exist, a file
// of it cannot be read, a directory cannot be listed or searched, or a name
// cannot be held in a file list ("\" and ";" separate its entries). The
// names and directories are looked at before any file is read whole.
PathTrouble PathProblem(const std::string& path);

// Reads a signature file, naming it when it is missing, cannot be read or
// is larger than any signature file. On failure *status is the exit status.
bool ReadSignatureFile(const std::string& path, std::string* der, int* status);
// The signer's certificate, issuer and signing time, a line each.
std::string SignerLines(const signer_check::Signer& s);
Json SignersJson(const signer_check::Facts& facts, bool trust_checked);
// The text a time-stamp signature signs: its content after the empty list.
std::string TimestampText(const signer_check::Facts& facts);
// Prints a certificate given as Base64 text, or its PEM with --pem, to
// standard output or the --output file; false when it told a failure.
bool PrintCertificate(const cli::Args& args, const std::string& b64);

struct CardCertificate {
  int32_t rc = DOCSEAL_ERR_CARD;
  std::string b64, issuer, serial, subject, email, not_before, not_after, tail;
};

// The certificate and issuer texts have no bound but the certificate's
// size, which the card library tells first.
CardCertificate ReadCardCertificate();

// The commands.
int RunSign(const cli::Args& args);
int RunVerify(const cli::Args& args);
int RunVerifyLocal(const cli::Args& args);
int RunInfo(const cli::Args& args);
int RunCert(const cli::Args& args);
int RunTimestamp(const cli::Args& args);
int RunPin(const cli::Args& args);
int RunCard(const cli::Args& args);
int RunValidate(const cli::Args& args);

}  // namespace docseal_tool

#endif  // VORPIN_TOOLS_DOCSEAL_TOOL_H

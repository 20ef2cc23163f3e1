// What the docseal commands share: the library's codes and the failure
// messages, names for display, signature files and the signer's lines.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "card_view.h"
#include "docseal_tool.h"
#include "platform/file_status.h"

namespace docseal_tool {

const char* const kProg = "docseal";

const std::vector<cli::CodeText> kCodes = {
#define DOCSEAL_CODE_ROW_(name, value, text) {value, #name, text},
    DOCSEAL_RESULT_CODES(DOCSEAL_CODE_ROW_)
#undef DOCSEAL_CODE_ROW_
};

int Usage(const std::string& message) { return cli::Error(kProg, message + " (see --help)"); }

bool json_answer_due = false;

int Fail(int32_t code, const std::string& cause, const Json& extra) {
  int status = cli::Fail(kProg, code, kCodes);
  std::string why = cause;
  if (code == DOCSEAL_ERR_START) {
    const std::string load = cli::ExplainModuleLoad(kProg);
    if (why.empty()) why = load;
  }
  if (code == DOCSEAL_ERR_PIN || code == DOCSEAL_ERR_LOGIN) cli::AfterPinRefused(kProg);
  if (json_answer_due) {
    json_answer_due = false;
    Json j = cli::JsonResult(code, kCodes);
    j["status"] = status;
    j["message"] = cli::CodeMessage(code, kCodes);
    if (!why.empty()) j["error"] = cli::Utf8(why);
    j.update(extra);
    cli::PrintJson(kProg, j);  // a failed write is told, and the status stays
  }
  return status;
}

int FailWith(int32_t code, const std::string& cause) {
  cli::Error(kProg, cause);
  return Fail(code, cause);
}

void WarnKeysContradict(int32_t code, const std::string& pin) {
  // Only a PIN the card has taken is presented again: a failure may have
  // come before the library logged in, and a wrong PIN costs a try. A card
  // failure (15) with a readable certificate came after the certificate was
  // read, from the card's own work once logged in: a refused PIN has codes
  // of its own.
  if (code == DOCSEAL_OK || (code == DOCSEAL_ERR_CARD && ReadCardCertificate().rc == DOCSEAL_OK)) {
    cli::WarnKeysContradict(kProg, pin);
  }
}

bool IsDirectory(const std::string& path) {
  return platform::QueryPath(path) == platform::PathKind::kDirectory;
}

bool Exists(const std::string& path) {
  platform::FileStatus st;
  return platform::StatLink(path, &st);
}

std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Quote(const std::string& s) { return "'" + cli::ForDisplay(s) + "'"; }

bool ReadSignatureFile(const std::string& path, std::string* der, int* status) {
  platform::FileStatus st;
  if (!platform::StatPath(path, &st)) {
    *status = FailWith(DOCSEAL_ERR_PATH, st.error == ENOENT
                                             ? "no signature file " + Quote(path)
                                             : "cannot read the signature file " + Quote(path) +
                                                   ": " + std::strerror(st.error));
    return false;
  }
  if (st.kind == platform::PathKind::kOther) {
    // Not opened: a pipe would wait for a writer, a device may never end.
    *status = FailWith(DOCSEAL_ERR_PATH,
                       Quote(path) + " is not a regular file (a pipe, device or socket)");
    return false;
  }
  if (st.kind == platform::PathKind::kFile && st.size > kMaxSignatureFile) {
    *status =
        FailWith(DOCSEAL_ERR_NOT_PKCS7,
                 Quote(path) + " holds " + std::to_string(st.size) + " bytes, more than the " +
                     std::to_string(kMaxSignatureFile) + " a signature file may hold");
    return false;
  }
  std::string error;
  if (!cli::ReadFile(path, der, &error, kMaxSignatureFile)) {
    *status = FailWith(DOCSEAL_ERR_PATH, error);
    return false;
  }
  return true;
}

std::string SignerLines(const signer_check::Signer& s) {
  std::string out;
  if (!s.subject.empty()) out += "  certificate:  " + cli::ForDisplay(s.subject) + "\n";
  if (!s.issuer.empty()) out += "  issued by:    " + cli::ForDisplay(s.issuer) + "\n";
  out += "  signing time: " + (s.signing_time.empty() ? "not recorded" : s.signing_time) + "\n";
  return out;
}

Json SignersJson(const signer_check::Facts& facts, bool trust_checked) {
  Json list = Json::array();
  for (const auto& s : facts.signers) {
    Json one = {{"subject", s.subject},
                {"issuer", s.issuer},
                {"signingTime", s.signing_time.empty() ? Json() : Json(s.signing_time)}};
    if (trust_checked) {
      one["trusted"] = s.trusted;
      if (!s.trusted) one["trustError"] = s.trust_error;
    }
    list.push_back(one);
  }
  return list;
}

std::string TimestampText(const signer_check::Facts& facts) { return facts.content.substr(4); }

}  // namespace docseal_tool

// docseal info, cert and timestamp: what a signature file holds, and the
// card's time-stamp signature.
#include <cstdio>
#include <vector>

#include "docseal_tool.h"

namespace docseal_tool {

// Reads the signature file, parses it with signer_check::Read and takes the signer text from one
// of two sources: the time-stamp content, or the library reading the same file by its name. The
// signature is never checked here.
int RunInfo(const cli::Args& args) {
  // This is set before any failure path, so failures told through ReadSignatureFile or FailWith
  // are answered in JSON as well.
  json_answer_due = args.Has("--json");
  const auto& pos = args.positional();
  if (pos.size() != 1) return Usage("info: give the signature file");
  std::string der, error;
  int status = 0;
  // On failure ReadSignatureFile has already told why and set status.
  if (!ReadSignatureFile(pos[0], &der, &status)) return status;
  signer_check::Facts facts;
  if (!signer_check::Read(der, &facts, &error)) {
    // As verify answers for the same file.
    return FailWith(DOCSEAL_ERR_NOT_PKCS7, Quote(pos[0]) + " is " + error);
  }
  std::string text;
  if (facts.timestamp) {
    // A time-stamp has no signer text, so its text is the content after the 4-byte empty list
    // (substr(4)).
    text = TimestampText(facts);
  } else {
    Pkcs7Signature s;
    // The library opens the file again by its path. An empty text from it is reported as a path
    // failure.
    s.setSigFileName(pos[0]);
    text = s.getSignInfo();
    if (text.empty()) return FailWith(DOCSEAL_ERR_PATH, Quote(pos[0]) + " holds no signer text");
  }
  if (args.Has("--json")) {
    Json j = cli::JsonResult(DOCSEAL_OK, kCodes);
    j["signer"] = cli::Utf8(text);
    j["timestamp"] = facts.timestamp;
    // Passing false leaves out the trusted and trustError fields, since no trust was checked.
    j["signers"] = SignersJson(facts, false);
    if (!cli::PrintJson(kProg, j)) return cli::kToolError;
  } else {
    std::printf("%s\n", cli::ForDisplay(text).c_str());
    for (const auto& s : facts.signers) std::printf("%s", SignerLines(s).c_str());
    std::printf("  (not verified: see docseal verify)\n");
  }
  return 0;
}

// The default output is the Base64 text plus a newline. With --pem the text is decoded to DER and
// wrapped as PEM. "-" as the --output value, which is the default, writes to standard output.
bool PrintCertificate(const cli::Args& args, const std::string& b64) {
  std::string out = b64 + "\n";
  if (args.Has("--pem")) {
    std::string der;
    if (!cli::CertificateDer(b64, &der)) {
      cli::Error(kProg, "the certificate text does not decode");
      return false;
    }
    out = cli::ToPem(der, "CERTIFICATE");
  }
  std::string error;
  if (!cli::WriteFileAtomic(args.Value("--output", "-"), out, &error)) {
    cli::Error(kProg, error);
    return false;
  }
  return true;
}

int RunCert(const cli::Args& args) {
  const auto& pos = args.positional();
  if (pos.size() != 1) return Usage("cert: give the signature file");
  std::string der;
  int status = 0;
  // The file is read first so that a missing, oversized or non-regular file is reported the way
  // ReadSignatureFile reports it, before the library opens it by name.
  if (!ReadSignatureFile(pos[0], &der, &status)) return status;
  Pkcs7Signature s;
  s.setSigFileName(pos[0]);
  // Takes the certificate at index 0. An empty string means the file holds none.
  const std::string b64 = s.getB64Cert(0);
  if (b64.empty()) return Fail(DOCSEAL_ERR_NO_CERT);
  return PrintCertificate(args, b64) ? 0 : cli::kToolError;
}

int RunTimestamp(const cli::Args& args) {
  if (!args.positional().empty()) return Usage("timestamp: takes no path");
  const std::string output = args.Value("--output", "-");
  // The output is checked before the card signs.
  const std::string problem = cli::OutputProblem(output);
  if (!problem.empty()) return cli::Error(kProg, problem);
  std::string pin, error;
  if (!cli::ReadPin(args, &pin, &error, kProg)) return cli::Error(kProg, error);
  // The buffer is zero-filled so that std::string(b64.data()) below ends at the library's text
  // within the buffer.
  std::vector<char> b64(8192, '\0');  // at most 5480 characters
  int32_t rc = SignTimestamp(pin.c_str(), b64.data());
  // The warning needs the PIN, so it comes before the wipe. The wipe comes before every later
  // return.
  WarnKeysContradict(rc, pin);
  cli::Wipe(&pin);
  if (rc != DOCSEAL_OK) return Fail(rc);
  // A file gets DER like every signature file; standard output the Base64
  // text of it.
  std::string data = std::string(b64.data()) + "\n";
  // For a file, FromBase64 replaces data with the DER bytes. Only standard output gets the
  // newline-ended text.
  if (output != "-" && !cli::FromBase64(b64.data(), &data)) {
    return cli::Error(kProg, "the card's time-stamp signature does not decode");
  }
  if (!cli::WriteFileAtomic(output, data, &error)) return cli::Error(kProg, error);
  // The message appears only for a file, so standard output otherwise carries nothing but the
  // signature.
  if (output != "-") std::printf("wrote the time-stamp signature into %s\n", Quote(output).c_str());
  return 0;
}

}  // namespace docseal_tool

// doclock cert: the signer's certificate out of a wrapped structure.
#include <vector>

#include "doclock_tool.h"

namespace doclock_tool {

int RunCert(const cli::Args& args) {
  // --json and --pem each pick the output form, so giving both is refused.
  if (args.Has("--json") && args.Has("--pem")) {
    return Usage("cert: --json carries the certificate as Base64; give --json or --pem");
  }
  int status = 0;
  // The output is checked before the input is read. binary is false because Base64 text may go to
  // a terminal.
  if (!OutputWritable(args.Value("--output", "-"), false, &status)) return status;
  std::string p12;
  // InputLimit(0) caps the input at the largest int32_t, since the size crosses the library as a
  // 32-bit count.
  if (!ReadInput(args, InputLimit(0), &p12, &status)) return status;
  // The buffer is zero-filled, so b64.data() reads as a C string that ends where the library's
  // text ends.
  std::vector<char> b64(4096, '\0');  // 2 x 1500 bytes at most
  int32_t rc = GetSignCertificateFromP12(reinterpret_cast<const unsigned char*>(p12.data()),
                                         static_cast<int32_t>(p12.size()), b64.data());
  if (rc != DOCLOCK_OK) return Report(args, rc);
  std::string text = b64.data();
  std::string out = text + "\n";
  if (args.Has("--json")) {
    nlohmann::ordered_json json = {{"code", rc},
                                   {"result", cli::CodeName(rc, Codes())},
                                   {"message", cli::CodeMessage(rc, Codes())},
                                   {"exit", 0},
                                   {"certificate", text}};
    // The JSON goes through WriteFileAtomic, not PrintJson, so --output applies to it as well.
    out = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else if (args.Has("--pem")) {
    std::string der;
    // For --pem, the Base64 text is first decoded to DER, then wrapped as PEM.
    if (!cli::CertificateDer(text, &der)) return cli::Error(kProg, "no certificate came back");
    out = cli::ToPem(der, "CERTIFICATE");
  }
  std::string error;
  if (!cli::WriteFileAtomic(args.Value("--output", "-"), out, &error)) {
    return cli::Error(kProg, error);
  }
  return 0;
}

}  // namespace doclock_tool

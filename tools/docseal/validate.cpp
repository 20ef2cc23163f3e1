// docseal validate: a certificate judged by the XKMS validation service,
// and why the service could not be reached.
#include <cstdio>
#include <cstdlib>

#include "docseal_tool.h"
#include "platform/http.h"

namespace docseal_tool {
namespace {

// Why the validation service at url could not be reached: the library
// tells only that it could not (21), so the tool looks at the URL and
// tries the connection itself.
std::string TransportProblem(const std::string& url) {
  platform::HttpTarget target;
  platform::UrlFault fault = platform::UrlFault::kNone;
  // The parse reports which part of the URL failed; kNone and kUnreadable fall out of the switch
  // to the general message below it.
  if (!platform::ParseHttpUrl(url, &target, &fault)) {
    const std::string quoted = "'" + cli::ForDisplay(url) + "'";
    switch (fault) {
      case platform::UrlFault::kNotHttp:
        return quoted + " is not an http:// URL (the service is reached over plain http)";
      case platform::UrlFault::kNoHost:
        return "the URL " + quoted + " names no host";
      case platform::UrlFault::kBadHost:
        return "the URL's host is not readable in " + quoted;
      case platform::UrlFault::kBadPort:
        return "the URL " + quoted + " names a port that is not a number from 0 to 65535";
      case platform::UrlFault::kNone:
      case platform::UrlFault::kUnreadable:
        break;
    }
    return quoted + " cannot be read as an http:// URL";
  }
  // An http_proxy that is set and non-empty is blamed directly, without probing the target host
  // itself.
  const char* proxy = std::getenv("http_proxy");
  if (proxy != nullptr && *proxy != '\0') {
    return std::string("the service could not be reached through the proxy ") + proxy;
  }
  const std::string where = "'" + target.host + "' port " + target.port;
  std::string why;
  // The tool tries host and port on its own, and why receives the reason for a failure; a
  // connection that succeeds puts the fault in the exchange rather than in reaching the host.
  switch (platform::ProbeConnection(target, &why)) {
    case platform::ProbeResult::kConnected:
      return "the connection to " + where +
             " works, but the exchange failed (no answer in time, a broken answer, or one "
             "over 16 MiB)";
    case platform::ProbeResult::kLookupFailed:
      return "cannot look up " + where + ": " + why;
    // A failed connect leaves the switch, as any unlisted result would, and ends in the connect
    // message below.
    case platform::ProbeResult::kConnectFailed:
      break;
  }
  return "cannot connect to " + where + ": " + why;
}

}  // namespace

int FailValidation(int32_t code, const std::string& url) {
  // Only the unreachable-service code gets a diagnosis of the transport; every code, that one
  // included, still ends in Fail's status.
  if (code == DOCSEAL_ERR_SERVICE) cli::Error(kProg, TransportProblem(url));
  return Fail(code);
}

int RunValidate(const cli::Args& args) {
  const auto& pos = args.positional();
  std::string url = args.Value("--url");
  if (url.empty()) return Usage("validate: give the service's --url");
  std::string b64;
  if (args.Has("--card")) {
    // The card's certificate and a certificate file exclude each other.
    if (!pos.empty()) return Usage("validate: --card or a certificate file, not both");
    CardCertificate c = ReadCardCertificate();
    if (c.rc != DOCSEAL_OK) return Fail(c.rc);
    b64 = c.b64;
  } else {
    if (pos.size() != 1) return Usage("validate: give one certificate file (PEM, DER, Base64)");
    std::string bytes, error;
    if (!cli::ReadFile(pos[0], &bytes, &error, cli::kMaxCertificateFile)) {
      return cli::Error(kProg, error);
    }
    // The file's PEM, DER or Base64 bytes become the Base64 text that the service call takes;
    // false means no certificate was found.
    if (!cli::CertificateBase64(bytes, &b64)) {
      return cli::Error(kProg, Quote(pos[0]) + " holds no certificate");
    }
  }
  int32_t rc = VerifyCertificate(url.c_str(), b64.c_str());
  // Any code other than DOCSEAL_OK goes through FailValidation, which adds the transport
  // explanation only for the service code.
  if (rc != DOCSEAL_OK) return FailValidation(rc, url);
  std::printf("valid: the service reports the certificate valid\n");
  return 0;
}

}  // namespace docseal_tool

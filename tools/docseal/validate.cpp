// docseal validate: a certificate judged by the XKMS validation service,
// and why the service could not be reached.
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "docseal_tool.h"

namespace docseal_tool {
namespace {

// Why the validation service at url could not be reached: the library
// tells only that it could not (21), so the tool looks at the URL and
// tries the connection itself.
std::string TransportProblem(const std::string& url) {
  const std::string scheme = "http://";
  if (strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return "'" + url + "' is not an http:// URL (the service is reached over plain http)";
  }
  std::string authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.find('@') + 1);
  std::string host = authority, port = "80";
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return "the URL's host is not readable";
    if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (host.find(':') != std::string::npos) {
    port = host.substr(host.find(':') + 1);
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return "the URL names no host";
  const char* proxy = std::getenv("http_proxy");
  if (proxy != nullptr && *proxy != '\0') {
    return std::string("the service could not be reached through the proxy ") + proxy;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) return "cannot look up '" + host + "' port " + port + ": " + gai_strerror(gai);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  std::string why;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    int saved = errno;
    close(fd);
    if (rc == 0) {
      return "the connection to '" + host + "' port " + port +
             " works, but the exchange failed (no answer in time, a broken answer, or one "
             "over 16 MiB)";
    }
    why = std::strerror(saved);
  }
  return "cannot connect to '" + host + "' port " + port + ": " + why;
}

}  // namespace

int FailValidation(int32_t code, const std::string& url) {
  if (code == DOCSEAL_ERR_SERVICE) cli::Error(kProg, TransportProblem(url));
  return Fail(code);
}

int RunValidate(const cli::Args& args) {
  const auto& pos = args.positional();
  std::string url = args.Value("--url");
  if (url.empty()) return Usage("validate: give the service's --url");
  std::string b64;
  if (args.Has("--card")) {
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
    if (!cli::CertificateBase64(bytes, &b64)) {
      return cli::Error(kProg, Quote(pos[0]) + " holds no certificate");
    }
  }
  int32_t rc = VerifyCertificate(url.c_str(), b64.c_str());
  if (rc != DOCSEAL_OK) return FailValidation(rc, url);
  std::printf("valid: the service reports the certificate valid\n");
  return 0;
}

}  // namespace docseal_tool

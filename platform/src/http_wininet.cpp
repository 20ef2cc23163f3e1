// HTTP POST through WinINet: a session with the user agent and the
// system's preconfigured proxy, the URL split by WinINet (http only), one
// connection, a POST request with HTTP/1.0 that may reuse a connection,
// the body sent with its total length, the answer read in 512-byte pieces,
// and the request, the connection and the session closed in that order.
#include <string.h>
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>

#include "platform/http.h"

namespace platform {
namespace {

struct InternetCloser {
  void operator()(void* h) const { InternetCloseHandle(static_cast<HINTERNET>(h)); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The parts of an http URL that the exchange needs.
struct HttpUrl {
  std::string host;
  INTERNET_PORT port = 0;
  std::string object;  // path and query
};

// What is wrong with an URL, which WinINet does not tell (and it takes some
// broken ones, such as an unclosed IPv6 address or a port over 65535): the
// scheme, then the host and port between "http://" and the path.
UrlFault FaultOf(const std::string& url) {
  if (url.size() < 7 || _strnicmp(url.c_str(), "http://", 7) != 0) return UrlFault::kNotHttp;
  std::string authority = url.substr(7, url.find_first_of("/?#", 7) - 7);
  authority =
      authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return UrlFault::kBadHost;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return UrlFault::kBadHost;
      port = authority.substr(close + 2);
    }
    authority = authority.substr(1, close - 1);
  } else if (authority.find(':') != std::string::npos) {
    port = authority.substr(authority.find(':') + 1);
    authority = authority.substr(0, authority.find(':'));
  }
  if (authority.empty()) return UrlFault::kNoHost;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      (!port.empty() && std::stoul(port) > 65535)) {
    return UrlFault::kBadPort;
  }
  return UrlFault::kNone;
}

// Splits url with WinINet's parser; false unless it is an http URL whose host
// and port read as FaultOf reads them. A user name or password in it is
// ignored: the request carries no credentials.
bool CrackHttpUrl(const std::string& url, HttpUrl* out) {
  URL_COMPONENTSA parts = {};
  parts.dwStructSize = sizeof parts;
  // Non-zero lengths with null pointers: the parser points into url.
  parts.dwSchemeLength = 1;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (url.empty() || url.size() > 0xFFFFFFFFu ||
      !InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return false;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP || parts.lpszHostName == nullptr ||
      parts.dwHostNameLength == 0 || FaultOf(url) != UrlFault::kNone) {
    return false;
  }
  out->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out->port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) out->object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    out->object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  }
  if (out->object.empty()) out->object = "/";
  return true;
}

// WinINet's time-outs in milliseconds; the longest a DWORD holds for larger ones.
DWORD Milliseconds(long ms) {
  if (ms <= 0) return 1;
  return static_cast<unsigned long>(ms) > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<DWORD>(ms);
}

bool SetTimeout(HINTERNET h, DWORD option, DWORD ms) {
  return InternetSetOptionA(h, option, &ms, sizeof ms) != FALSE;
}

// Whether the answer's headers begin with an HTTP/1.x status line.
bool HasStatusLine(HINTERNET request) {
  DWORD size = 0;
  if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return false;
  }
  std::string raw(size, '\0');
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, &raw[0], &size, nullptr)) return false;
  return raw.compare(0, 7, "HTTP/1.") == 0;
}

}  // namespace

bool ParseHttpUrl(const std::string& url, HttpTarget* target, UrlFault* fault) {
  HttpUrl parts;
  if (!CrackHttpUrl(url, &parts)) {
    if (fault != nullptr) {
      *fault = FaultOf(url);
      if (*fault == UrlFault::kNone) *fault = UrlFault::kUnreadable;
    }
    return false;
  }
  if (fault != nullptr) *fault = UrlFault::kNone;
  target->host = parts.host;
  if (target->host.size() > 2 && target->host.front() == '[' && target->host.back() == ']') {
    target->host = target->host.substr(1, target->host.size() - 2);
  }
  target->port = std::to_string(parts.port);
  return true;
}

bool HttpPost(const std::string& url, const char* user_agent, const char* body, size_t body_len,
              std::string* response, const HttpLimits& limits) noexcept {
  try {
    HttpUrl target;
    if (!CrackHttpUrl(url, &target) || body_len > 0xFFFFFFFFu) return false;
    const InternetHandle session(
        InternetOpenA(user_agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return false;
    HINTERNET s = static_cast<HINTERNET>(session.get());
    // A server that never answers or stalls ends the exchange.
    if (!SetTimeout(s, INTERNET_OPTION_CONNECT_TIMEOUT, Milliseconds(limits.connect_timeout_ms)) ||
        !SetTimeout(s, INTERNET_OPTION_SEND_TIMEOUT, Milliseconds(limits.idle_timeout_ms)) ||
        !SetTimeout(s, INTERNET_OPTION_RECEIVE_TIMEOUT, Milliseconds(limits.idle_timeout_ms))) {
      return false;
    }
    const InternetHandle connection(InternetConnectA(s, target.host.c_str(), target.port, nullptr,
                                                     nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return false;
    const InternetHandle request(HttpOpenRequestA(static_cast<HINTERNET>(connection.get()), "POST",
                                                  target.object.c_str(), "HTTP/1.0", nullptr,
                                                  nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0));
    if (!request) return false;
    HINTERNET r = static_cast<HINTERNET>(request.get());
    // The request handle gets the send and receive time-outs too: not every
    // WinINet hands them down from the session.
    if (!SetTimeout(r, INTERNET_OPTION_SEND_TIMEOUT, Milliseconds(limits.idle_timeout_ms)) ||
        !SetTimeout(r, INTERNET_OPTION_RECEIVE_TIMEOUT, Milliseconds(limits.idle_timeout_ms))) {
      return false;
    }

    INTERNET_BUFFERSA total = {};
    total.dwStructSize = sizeof total;
    total.dwBufferTotal = static_cast<DWORD>(body_len);
    if (!HttpSendRequestExA(r, &total, nullptr, 0, 0)) return false;
    size_t sent = 0;
    while (sent < body_len) {
      DWORD put = 0;
      if (!InternetWriteFile(r, body + sent, static_cast<DWORD>(body_len - sent), &put) ||
          put == 0) {
        return false;
      }
      sent += put;
    }
    if (!HttpEndRequestA(r, nullptr, 0, 0)) return false;
    // A server that closed without a status line gave no answer at all,
    // which WinINet may take for an answer without headers. (The status code
    // itself is not judged.)
    if (!HasStatusLine(r)) return false;
    // A body that ends before its announced length was cut off.
    DWORD announced = 0;
    DWORD announced_size = sizeof announced;
    const bool has_length = HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                           &announced, &announced_size, nullptr) != FALSE;

    char piece[512];
    size_t received = 0;
    for (;;) {
      DWORD got = 0;
      if (!InternetReadFile(r, piece, sizeof piece, &got)) return false;
      if (got == 0) return !has_length || received == announced;
      if (got > limits.max_body - response->size()) return false;
      response->append(piece, got);
      received += got;
    }
  } catch (...) {
    return false;
  }
}

}  // namespace platform

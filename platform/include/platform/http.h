// HTTP POST for the certificate validation service; the URL as it reads
// it, a connection probe, and the listening socket of a local service.
#ifndef PLATFORM_HTTP_H
#define PLATFORM_HTTP_H

#include <stddef.h>

#include <string>

namespace platform {

// Bounds of one exchange. The defaults are the product's; only tests pass
// shorter ones.
struct HttpLimits {
  long connect_timeout_ms = 60 * 1000;  // name lookup and connection
  long idle_timeout_ms = 60 * 1000;     // longest wait without a byte moving
  size_t max_body = size_t{16} << 20;   // largest response body kept
};

// Posts body (body_len bytes) to an http URL with HTTP/1.0 and the given
// user agent, adding no header of its own (no Content-Type, Accept or
// Expect), and appends the response body, piece by piece as it arrives, to
// *response. Proxies come from the environment settings the client reads by
// itself. Any URL that is not http (https, no scheme, unparsable) is refused
// before any traffic. The status code is not looked at: an error page is a
// body like any other.
//
// Returns true when a body was read to its end; false on a refused URL, a
// failed lookup, connection, write or read, a time-out, or a body over
// limits.max_body. Never throws.
bool HttpPost(const std::string& url, const char* user_agent, const char* body, size_t body_len,
              std::string* response, const HttpLimits& limits = HttpLimits()) noexcept;

// Where an http URL leads: its host (an IPv6 address without its brackets)
// and port ("80" when the URL gives none).
struct HttpTarget {
  std::string host;
  std::string port;
};

// What is wrong with a URL HttpPost refuses before any traffic.
enum class UrlFault {
  kNone,
  kNotHttp,     // its scheme is not http (https, another one, or none)
  kNoHost,      // it names no host
  kBadHost,     // its host cannot be read (a broken IPv6 address, a bad name)
  kBadPort,     // its port is not a number from 0 to 65535
  kUnreadable,  // it cannot be read as a URL for another reason
};

// Splits url with the parser HttpPost uses; false for any URL HttpPost
// refuses before any traffic, with *fault (when given) telling why.
bool ParseHttpUrl(const std::string& url, HttpTarget* target, UrlFault* fault = nullptr);

enum class ProbeResult {
  kConnected,      // a connection to one of the host's addresses stood
  kLookupFailed,   // the host's name was not found
  kConnectFailed,  // no address of the host took a connection
};

// Tries a TCP connection to target, to each address of the host in turn,
// and closes it at once; *why gets the system's reason for a failure.
ProbeResult ProbeConnection(const HttpTarget& target, std::string* why);

// A TCP socket listening on the loopback address 127.0.0.1 at port (0: a
// port the system chooses, told in *bound_port), not inherited by programs
// this process starts: the socket of a local test service. -1 on failure,
// with errno telling why; the caller owns the socket.
int ListenOnLoopback(int port, int* bound_port) noexcept;

}  // namespace platform

#endif

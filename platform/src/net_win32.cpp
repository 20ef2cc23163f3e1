// The connection probe of the HTTP part through Winsock: it tells why a
// service cannot be reached.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

#include "platform/http.h"
#include "system_text_win32.h"

namespace platform {
namespace {

// Winsock 2.2 is started once per process, on first use. The outcome of that single attempt is
// kept, so a failed start is not tried again.
bool WinsockReady() noexcept {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

ProbeResult ProbeConnection(const HttpTarget& target, std::string* why) {
  // Without Winsock the probe reports kConnectFailed, not a lookup failure.
  if (!WinsockReady()) {
    *why = "Winsock does not start";
    return ProbeResult::kConnectFailed;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (gai != 0) {
    *why = SystemText(static_cast<unsigned long>(gai));
    return ProbeResult::kLookupFailed;
  }
  const std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> owner(found, freeaddrinfo);
  why->clear();
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    const int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    // The error is read before closesocket can replace it. Each failed address overwrites why, so
    // the last one's reason is kept.
    const int saved = WSAGetLastError();
    closesocket(s);
    if (rc == 0) return ProbeResult::kConnected;
    *why = SystemText(static_cast<unsigned long>(saved));
  }
  return ProbeResult::kConnectFailed;
}

}  // namespace platform

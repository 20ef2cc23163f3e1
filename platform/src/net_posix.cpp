// The sockets of the HTTP part: a connection probe that tells why a
// service cannot be reached, and the listening socket of a local service.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http.h"

namespace platform {

ProbeResult ProbeConnection(const HttpTarget& target, std::string* why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // On a failed lookup, why gets gai_strerror's text and no address list is held.
  const int gai = getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (gai != 0) {
    *why = gai_strerror(gai);
    return ProbeResult::kLookupFailed;
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  // When no socket can be made for any address, the result is kConnectFailed with an empty why.
  why->clear();
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    // errno is saved before close can change it. Each failed address overwrites why, so the last
    // address's reason is the one kept.
    const int saved = errno;
    close(fd);
    if (rc == 0) return ProbeResult::kConnected;
    *why = std::strerror(saved);
  }
  return ProbeResult::kConnectFailed;
}

// A port of 0 lets the system choose one, and getsockname then reports the port actually bound
// through bound_port.
int ListenOnLoopback(int port, int* bound_port) noexcept {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  // SO_REUSEADDR lets the port be bound again while old connections from an earlier run are still
  // in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is carried across close so that the caller sees the error of the call that failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  *bound_port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace platform

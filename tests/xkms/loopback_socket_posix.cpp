// The loopback server's sockets on POSIX, with poll for the waits; the
// listening socket is the platform layer's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback_socket.h"
#include "platform/http.h"

namespace loopback {

int Listen(uint16_t* port) {
  int bound = 0;
  const int fd = platform::ListenOnLoopback(0, &bound);
  if (fd < 0) throw std::runtime_error("bind/listen");
  *port = static_cast<uint16_t>(bound);
  return fd;
}

void Close(int fd) { close(fd); }

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

int Accept(int listen_fd) { return accept(listen_fd, nullptr, nullptr); }

long Receive(int fd, char* buf, size_t size) { return recv(fd, buf, size, 0); }

bool Send(int fd, const char* data, size_t size) { return send(fd, data, size, MSG_NOSIGNAL) >= 0; }

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace loopback

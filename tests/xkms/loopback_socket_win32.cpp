// The loopback server's sockets on Winsock, with select for the waits.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "loopback_socket.h"

namespace loopback {
namespace {

// Winsock is started once per process and left running.
void StartWinsock() {
  // The local static starts Winsock 2.2 once per process; a failed start throws on every call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
}

// SOCKET handles travel as int through the loopback interface and come back through unsigned.
SOCKET Socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

int Listen(uint16_t* port) {
  // Winsock must be started before the first socket call, and Listen is the first call any server
  // makes.
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname reads it back.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    throw std::runtime_error("bind/listen");
  }
  *port = ntohs(addr.sin_port);
  return static_cast<int>(s);
}

void Close(int fd) { closesocket(Socket(fd)); }

bool Readable(int fd, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Socket(fd), &set);
  // 10 ms becomes {0, 10000}; a timeout or SOCKET_ERROR both give false.
  timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
}

int Accept(int listen_fd) {
  const SOCKET s = accept(Socket(listen_fd), nullptr, nullptr);
  // INVALID_SOCKET is mapped to -1, the failure value the header promises.
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

long Receive(int fd, char* buf, size_t size) {
  return recv(Socket(fd), buf, static_cast<int>(size), 0);
}

bool Send(int fd, const char* data, size_t size) {
  return send(Socket(fd), data, static_cast<int>(size), 0) >= 0;
}

void NoDelay(int fd) {
  const BOOL one = TRUE;
  setsockopt(Socket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace loopback

// The loopback server of the validation tests on Winsock: the same class
// as on Linux, with select for the waits.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "loopback_server.h"

namespace {

// Winsock is started once per process and left running.
void StartWinsock() {
  // The function-local static runs WSAStartup (version 2.2) once, even with several threads; a
  // failed start is remembered and throws on every later call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
}

// SOCKET handles are kept in int fields; this turns one back through unsigned.
SOCKET Socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

int ListenOnLoopback(uint16_t* port) {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the chosen port back into addr.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The socket is closed before throwing so no handle is left open.
    closesocket(s);
    throw std::runtime_error("bind/listen");
  }
  *port = ntohs(addr.sin_port);
  return static_cast<int>(s);
}

bool Readable(int fd, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Socket(fd), &set);
  // The wait in milliseconds is split into seconds and microseconds: 10 ms gives {0, 10000}. A
  // timeout (0) and SOCKET_ERROR (-1) both yield false.
  timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
}

// Content-Length of a header block, 0 when absent.
size_t ContentLength(const std::string& head) {
  const char* key = "\r\ncontent-length:";
  for (size_t i = 0; i + std::strlen(key) <= head.size(); ++i) {
    // _strnicmp compares without case, so "Content-Length" and "content-length" both match; the
    // loop bound keeps the compared bytes inside head.
    if (_strnicmp(head.c_str() + i, key, std::strlen(key)) == 0) {
      return std::strtoul(head.c_str() + i + std::strlen(key), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

LoopbackServer::LoopbackServer(Mode mode, std::vector<std::string> pieces)
    : mode_(mode), pieces_(std::move(pieces)) {
  listen_fd_ = ListenOnLoopback(&port_);
  thread_ = std::thread([this] { Serve(); });
}

// stop_ is set before the join because the server thread polls it every 10 ms.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  closesocket(Socket(listen_fd_));
}

std::string LoopbackServer::Url(const std::string& object) const {
  return "http://127.0.0.1:" + std::to_string(port_) + object;
}

std::string LoopbackServer::request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

std::string LoopbackServer::Answer(const std::string& body, const std::string& status) {
  return "HTTP/1.0 " + status + "\r\nConnection: close\r\n\r\n" + body;
}

// One connection at a time: each is read, answered and closed before the next accept, and every
// accepted one is counted.
void LoopbackServer::Serve() {
  while (!stop_) {
    if (!Readable(listen_fd_, 10)) continue;
    const SOCKET s = accept(Socket(listen_fd_), nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    ++connections_;
    Handle(static_cast<int>(s));
    closesocket(s);
  }
}

void LoopbackServer::Handle(int fd) {
  // The request: headers up to the blank line, then Content-Length bytes.
  std::string raw;
  // want is header length plus 4 plus the body length once the blank line is seen: end at 40 and
  // Content-Length 12 give 56.
  size_t want = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop_ && (want == std::string::npos || raw.size() < want) &&
         std::chrono::steady_clock::now() < deadline) {
    if (!Readable(fd, 10)) continue;
    char buf[4096];
    // recv gives 0 when the peer closes and SOCKET_ERROR on failure; both end the reading.
    const int n = recv(Socket(fd), buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    const size_t end = raw.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      want = end + 4 + ContentLength(raw.substr(0, end + 2));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first request is kept for request().
    if (request_.empty()) request_ = raw;
  }
  if (mode_ == Mode::kClose) return;
  const BOOL one = TRUE;
  // With Nagle's delay off and a pause between writes, each piece arrives in its own read.
  setsockopt(Socket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  for (const std::string& piece : pieces_) {
    if (send(Socket(fd), piece.data(), static_cast<int>(piece.size()), 0) < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (mode_ == Mode::kStall) {
    while (!stop_) Readable(fd, 10);
  }
}

// A port the system chose and then freed, on which connections are refused.
uint16_t ClosedPort() {
  uint16_t port = 0;
  closesocket(Socket(ListenOnLoopback(&port)));
  return port;
}

// The loopback server, written once over the sockets of loopback_socket.h.
#include "loopback_server.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "loopback_socket.h"

namespace {

// Content-Length of a header block, 0 when absent.
size_t ContentLength(const std::string& head) {
  // The key begins with CRLF so it matches only a header at the start of a line, and it is
  // lowercase because each head byte is lowered before the compare. For "POST /x
  // HTTP/1.0\r\nContent-Length: 12\r\n" it matches at 16, and strtoul skips the space and stops at
  // the CR, giving 12.
  const std::string key = "\r\ncontent-length:";
  for (size_t i = 0; i + key.size() <= head.size(); ++i) {
    size_t k = 0;
    while (k < key.size() && std::tolower(static_cast<unsigned char>(head[i + k])) ==
                                 static_cast<unsigned char>(key[k])) {
      ++k;
    }
    if (k == key.size()) return std::strtoul(head.c_str() + i + key.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

// The socket is bound before the thread starts, so port_ is set and Url usable when the
// constructor returns; a throw from Listen leaves no thread behind.
LoopbackServer::LoopbackServer(Mode mode, std::vector<std::string> pieces)
    : mode_(mode), pieces_(std::move(pieces)) {
  listen_fd_ = loopback::Listen(&port_);
  thread_ = std::thread([this] { Serve(); });
}

// Serve and Handle check stop_ every 10 ms, so the join returns soon after; the listening socket
// is closed only once the thread no longer waits on it.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  loopback::Close(listen_fd_);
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

// Connections are served one at a time: each is read, answered and closed before the next accept.
// connections_ counts every accepted connection, even one that sends nothing.
void LoopbackServer::Serve() {
  while (!stop_) {
    if (!loopback::Readable(listen_fd_, 10)) continue;
    const int fd = loopback::Accept(listen_fd_);
    if (fd < 0) continue;
    ++connections_;
    Handle(fd);
    loopback::Close(fd);
  }
}

void LoopbackServer::Handle(int fd) {
  // The request: headers up to the blank line, then Content-Length bytes.
  std::string raw;
  // want stays npos until the blank line arrives, then becomes header length plus 4 plus the body
  // length: end at 40 and Content-Length 12 give 56. Reading also stops on the peer's close, stop_
  // or the 10-second deadline.
  size_t want = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop_ && (want == std::string::npos || raw.size() < want) &&
         std::chrono::steady_clock::now() < deadline) {
    if (!loopback::Readable(fd, 10)) continue;
    char buf[4096];
    const long n = loopback::Receive(fd, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    const size_t end = raw.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      want = end + 4 + ContentLength(raw.substr(0, end + 2));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first request is kept, so later connections never change what request() returns.
    if (request_.empty()) request_ = raw;
  }
  if (mode_ == Mode::kClose) return;
  // With the delay off and 30 ms between writes, each piece reaches the client in its own read.
  loopback::NoDelay(fd);
  for (const std::string& piece : pieces_) {
    if (!loopback::Send(fd, piece.data(), piece.size())) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (mode_ == Mode::kStall) {
    while (!stop_) loopback::Readable(fd, 10);
  }
}

// The system picks a free port, which is closed at once, so a connection to it is refused.
uint16_t ClosedPort() {
  uint16_t port = 0;
  loopback::Close(loopback::Listen(&port));
  return port;
}

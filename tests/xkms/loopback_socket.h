// The sockets under the loopback server: one file for each system
// (loopback_socket_posix.cpp, loopback_socket_win32.cpp), so that the server
// itself (loopback_server.cpp) is written once.
#ifndef TESTS_XKMS_LOOPBACK_SOCKET_H
#define TESTS_XKMS_LOOPBACK_SOCKET_H

#include <stddef.h>
#include <stdint.h>

namespace loopback {

// A listening socket on 127.0.0.1 and a port the system chose; throws when
// there is none.
int Listen(uint16_t* port);

void Close(int fd);

// Whether fd has bytes (or a connection) to take within timeout_ms.
bool Readable(int fd, int timeout_ms);

// An accepted connection, or -1.
int Accept(int listen_fd);

// Bytes received into buf: 0 at the end, negative on failure.
long Receive(int fd, char* buf, size_t size);

// Sends size bytes; false on failure (a closed peer raises no signal).
bool Send(int fd, const char* data, size_t size);

// Turns off the delay of small writes.
void NoDelay(int fd);

}  // namespace loopback

#endif

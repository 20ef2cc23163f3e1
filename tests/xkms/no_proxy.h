// The HTTP clients (curl, WinINet) honour the proxy settings of the
// environment. A test whose service runs on 127.0.0.1, or that counts on a
// refused connection there, drops them first, so that it reaches the address
// directly also on a machine whose environment names a proxy.
#ifndef TESTS_XKMS_NO_PROXY_H
#define TESTS_XKMS_NO_PROXY_H

#include <stdlib.h>

inline void DropProxySettings() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
  }
}

#endif

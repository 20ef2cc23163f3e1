#!/bin/sh
# The folders a DLL's OpenSSL looks in for its configuration, engines and
# providers are Windows' usual ones for OpenSSL, which only an administrator
# can write, never the build tree's (on a host's machine a folder at the
# root of a drive that any user may create).
# usage: check_openssl_dirs.sh BUILD_DIR DLL...
set -eu
build=$1
shift
status=0
for dll in "$@"; do
  if ! grep -a -q -F 'C:/Program Files/Common Files/SSL' "$dll"; then
    echo "$dll: no OpenSSL folder under C:/Program Files/Common Files/SSL" >&2
    status=1
  fi
  for dir in "$build/openssl/ssl" "$build/openssl/lib/engines" "$build/openssl/lib/ossl-modules"; do
    if grep -a -q -F "$dir" "$dll"; then
      echo "$dll: names the build tree's $dir" >&2
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "OpenSSL folders of $# DLLs: the system's"
exit "$status"

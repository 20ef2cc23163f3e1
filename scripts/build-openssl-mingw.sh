#!/bin/sh
# Cross-builds OpenSSL's libcrypto for 32-bit Windows from Debian's source
# package, once per build tree: the version pinned in deps/openssl-windows.txt
# is fetched with apt-get source, configured for mingw without shared
# libraries, tests or assembler, and its headers and static libraries are
# installed into BUILD/openssl. A second run finds the stamp and does nothing.
# usage: build-openssl-mingw.sh BUILD [JOBS]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-2}
version=$(grep -v '^#' "$top/deps/openssl-windows.txt" | head -n 1)
prefix=$build/openssl
stamp=$prefix/built-$version
[ -f "$stamp" ] && exit 0

src=$build/openssl-src
rm -rf "$src" "$prefix"
mkdir -p "$src"
cd "$src"
if ! apt-get source -qq "openssl=$version" >/dev/null; then
  echo "OpenSSL source package $version is not available from the archive;" >&2
  echo "update deps/openssl-windows.txt (apt-cache showsrc openssl) and run scripts/install-deps.sh --windows" >&2
  exit 1
fi
cd "$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
# The compiler's chatter goes to a log of its own; a failure shows its end.
log=$build/openssl-build.log
if ! { ./Configure mingw --cross-compile-prefix=i686-w64-mingw32- no-shared no-tests no-asm \
         --prefix="$prefix" --libdir=lib &&
       make -j"$jobs" build_libs && make install_dev; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "the OpenSSL build failed; its log: $log" >&2
  exit 1
fi
touch "$stamp"
echo "OpenSSL $version for mingw in $prefix"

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
# OpenSSL looks for its configuration (and engines and providers) in the
# folders it was built for. Built for the build tree, the DLLs would carry
# its path, which on a host's machine names a folder at the root of a drive
# that any user may create: a configuration there could load any DLL as a
# provider. So the folders are Windows' usual ones for OpenSSL, which only
# an administrator can write, and the headers and static libraries are
# copied into the build tree by hand. no-autoload-config: OpenSSL does not
# load its configuration for the calls that would otherwise do so first.
# The stamp names the options, so that a change of them builds anew.
win_dir="C:/Program Files/Common Files/SSL"
options="no-shared no-tests no-asm no-autoload-config"
prefix=$build/openssl
stamp=$prefix/built-$version-$(echo "$options" | tr ' ' '_')-system-dirs
[ -f "$stamp" ] && exit 0

src=$build/openssl-src
rm -rf "$src" "$prefix"
mkdir -p "$src"
cd "$src"
# The pinned version leaves the archive at its next point release; then the
# newest source the archive lists and still serves is built instead, and
# said.
fetched=""
for v in "$version" $(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
  if apt-get source -qq "openssl=$v" >/dev/null 2>&1; then
    fetched=$v
    break
  fi
  rm -rf ./*
done
if [ -z "$fetched" ]; then
  echo "no OpenSSL source package is available: run scripts/install-deps.sh --windows" >&2
  exit 1
fi
if [ "$fetched" != "$version" ]; then
  echo "OpenSSL source package $version is no longer in the archive; building $fetched" >&2
  echo "(update deps/openssl-windows.txt)" >&2
fi
cd "$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
# The compiler's chatter goes to a log of its own; a failure shows its end.
log=$build/openssl-build.log
if ! { ./Configure mingw --cross-compile-prefix=i686-w64-mingw32- $options \
         --prefix="$win_dir" --openssldir="$win_dir" --libdir=lib &&
       make -j"$jobs" build_libs &&
       mkdir -p "$prefix/include" "$prefix/lib" &&
       cp -R include/openssl "$prefix/include/" &&
       cp libcrypto.a libssl.a "$prefix/lib/"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "the OpenSSL build failed; its log: $log" >&2
  exit 1
fi
touch "$stamp"
echo "OpenSSL $fetched for mingw in $prefix"

#!/bin/sh
# Installs the Debian packages of deps/debian-packages.txt that are not installed yet.
# usage: install-deps.sh [--windows]
# The packages after the line "# [windows]" are installed only with --windows,
# which also adds the i386 architecture (for wine32:i386) and a deb-src entry
# for the Debian archive apt already uses (for OpenSSL's source package).
set -eu
list="$(dirname "$0")/../deps/debian-packages.txt"
windows=no
[ "${1:-}" = "--windows" ] && windows=yes
if [ "$windows" = yes ]; then
  wanted=$(grep -v '^#' "$list")
else
  wanted=$(sed '/^# \[windows\]/,$d' "$list" | grep -v '^#')
fi
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
APT="$SUDO apt-get -o DPkg::Lock::Timeout=900"

update=no
if [ "$windows" = yes ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    update=yes
  fi
  # deb-src for the same archive and suites as the deb entries.
  if ! grep -rqs '^deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      grep -q '^URIs:.*debian' "$f" || continue
      sed 's/^Types: deb$/Types: deb-src/' "$f" |
        $SUDO tee "/etc/apt/sources.list.d/vorpin-src-$(basename "$f")" >/dev/null
      update=yes
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/vorpin-src.list >/dev/null
      update=yes
    fi
  fi
fi

missing=""
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ] || [ "$update" = yes ]; then
  $APT update -qq
fi
[ -z "$missing" ] && exit 0
echo "installing:$missing"
DEBIAN_FRONTEND=noninteractive $APT install -y -qq --no-install-recommends $missing

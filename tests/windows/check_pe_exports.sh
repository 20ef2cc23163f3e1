#!/bin/sh
# Compares the export table of a 32-bit Windows DLL with a list, as
# tests/check_exports.sh does for the ELF libraries: the names of the PE
# export directory, C++ names demangled by the cross toolchain's c++filt.
# usage: check_pe_exports.sh DLL LIST
set -eu
dll=$1
list=$2
prefix=${MINGW_PREFIX:-i686-w64-mingw32}
actual=$("$prefix-objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\][[:space:]]*\(+base\[ *[0-9]*\] [0-9a-f]* \)\{0,1\}//p' |
  "$prefix-c++filt" --no-strip-underscore | sort -u)
expected=$(grep -v '^#' "$list" | sed '/^$/d' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "export table of $dll differs from $list:"
  work=$(mktemp -d)
  printf '%s\n' "$expected" > "$work/expected"
  printf '%s\n' "$actual" > "$work/actual"
  diff "$work/expected" "$work/actual" || true
  rm -rf "$work"
  exit 1
fi
echo "exports of $(basename "$dll") match ($(printf '%s\n' "$expected" | wc -l) names)"

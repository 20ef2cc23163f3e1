#!/bin/sh
# scripts/check-structure.sh on a copy of the tree that is no git checkout
# (as a source archive is unpacked): the sources are still found, and a POSIX
# header or a POSIX-only call outside platform/ is reported with its file.
# usage: check_structure_test.sh SOURCE_DIR
set -u
# A checkout owned by another user (the tree copied to a CI account) is
# read all the same: git refuses such a checkout by default, and the check
# would be skipped as if there were no checkout.
export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'
src=$1
command -v git >/dev/null && [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ] ||
  { echo "not a git checkout: no archive to check"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$src" archive HEAD | tar -x -C "$work" || exit 1
failures=0
fail() { echo "FAIL $*"; sed 's/^/     /' "$work.out"; failures=$((failures + 1)); }

sh "$work/scripts/check-structure.sh" "$work" > "$work.out" 2>&1
rc=$?
[ $rc = 0 ] && echo "ok   the tree as archived passes" || fail "the archived tree: status $rc"

mkdir -p "$work/tools/common"
cat > "$work/tools/common/offender.cpp" <<'CODE'
#include <linux/openat2.h>
#include <sys/un.h>
#include <cstdio>
// fork() in a comment is no call
int Offend() { return fileno(stdin); }
CODE
sh "$work/scripts/check-structure.sh" "$work" > "$work.out" 2>&1
rc=$?
[ $rc = 1 ] || fail "an offending file: status $rc, expected 1"
for row in "offender.cpp:1: <linux/openat2.h>" "offender.cpp:2: <sys/un.h>" \
  "offender.cpp:5:int Offend() { return fileno(stdin); }"; do
  grep -qF "tools/common/$row" "$work.out" && echo "ok   reported: $row" || fail "not reported: $row"
done
grep -q "offender.cpp:4:" "$work.out" && fail "a comment was taken for a call"
rm -f "$work.out"
[ $failures = 0 ]

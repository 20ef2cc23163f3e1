#!/bin/sh
# Runs the hostile signed lists under strace: the library may open no file
# outside the signed directory, with openat2 and on the way that serves
# kernels without it. The canary beside the directory is only ever written
# (by the test itself), never opened for reading.
# usage: opens_beneath.sh TEST_BINARY REFUSE_CALL
set -eu
test_binary=$1
refuse_call=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for way in "" "$refuse_call openat2"; do
  # LeakSanitizer cannot run under ptrace; leaks are the plain run's concern.
  # shellcheck disable=SC2086
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -e trace=open,openat,openat2 -o "$log" \
    $way "$test_binary" --gtest_filter='Verify/HostileListTest.*' >/dev/null
  label=${way:+ without openat2}
  if ! grep -q 'canary\.txt.*O_WRONLY' "$log"; then
    echo "the trace did not see the canary being made$label" >&2
    exit 1
  fi
  if grep 'canary\.txt' "$log" | grep -v 'O_WRONLY'; then
    echo "a file outside the signed directory was opened$label" >&2
    exit 1
  fi
  if [ -n "$way" ] && grep -q 'openat2(' "$log" && ! grep -q 'openat2(.*ENOSYS' "$log"; then
    echo "openat2 was not hidden" >&2
    exit 1
  fi
done

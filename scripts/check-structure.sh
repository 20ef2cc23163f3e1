#!/bin/sh
# Prints and checks the shape of the tree that the code relies on to stay
# portable and readable:
#   - the five public headers compile together in one translation unit
#     (tests/headers: as C++, and the C ones as C);
#   - system headers of POSIX (unistd.h, sys/*.h, linux/*.h, ...) are
#     included, and POSIX-only functions (fileno, isatty, fork, ...) called,
#     only in platform/, and in the test-only trees (tests/, fuzz/, bench/,
#     emucard/);
#   - no source file of a library or a tool is over 600 lines.
# Each check prints "ok" or "FAIL" with its offenders; the status is 1 when
# any check fails. Usage: scripts/check-structure.sh [SOURCE_DIR]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2
CXX=${CXX:-c++}
CC=${CC:-cc}
max_lines=600
libraries="cardcrypto Docseal Doclock sigenv exchpack asn1 common rawdata platform cardlock"
failed=0

report() {  # report NAME OFFENDERS
  if [ -z "$2" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1"
    echo "$2" | sed 's/^/        /'
    failed=1
  fi
}

# The C and C++ sources below the given folders: the tracked ones in a git
# checkout of this tree, else every one found (build folders left out).
sources() {
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    git ls-files -- "$@" | grep -E '\.(c|cpp|h)$'
  else
    find "$@" -type d \( -name 'build*' -o -name '.*' \) ! -name . -prune -o \
      -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
  fi
}

# 1. The public headers together.
includes=""
for d in cardcrypto/include Docseal/include Doclock/include sigenv/include exchpack/include \
         rawdata/include; do
  [ -d "$d" ] && includes="$includes -I$d"
done
# shellcheck disable=SC2086
out=$({ $CXX -std=c++17 -fsyntax-only -Wall -Werror $includes tests/headers/all_headers.cpp &&
        $CC -std=c99 -fsyntax-only -Wall -Werror $includes tests/headers/all_headers.c; } 2>&1)
report "the five public headers compile together (tests/headers, as C++ and as C)" "$out"

# 2. POSIX headers only in platform/ and the test-only trees.
posix='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|termios|fcntl|dlfcn|netdb|strings|langinfo|iconv|pthread|signal|dirent|poll|pwd|grp|spawn|syslog|libgen|fnmatch|glob|semaphore|sched|malloc|mntent|pty|utmp|ifaddrs|err|wordexp|(sys|arpa|netinet|net|linux|asm|bits)/[a-z0-9_/]+)\.h>'
out=$(sources . | grep -Ev '^(platform|tests|fuzz|bench|emucard)/' |
      while read -r f; do
        grep -EHn "$posix" "$f" 2>/dev/null | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/: /'
      done)
report "POSIX headers are included only in platform/ (and tests/, fuzz/, bench/, emucard/)" "$out"

# 2b. Calls that exist only on POSIX systems, outside comments, in the same
# places: they belong behind platform/ as their headers do.
calls='fileno|isatty|getpid|getppid|getuid|geteuid|fork|popen|pclose|fdopen|mkstemp|realpath|sysconf|usleep|setsid'
out=$(sources . | grep -Ev '^(platform|tests|fuzz|bench|emucard)/' |
      while read -r f; do
        grep -EHn "(^|[^[:alnum:]_.>])($calls)[[:space:]]*\(" "$f" 2>/dev/null |
          grep -Ev '^[^:]*:[0-9]+:[[:space:]]*(//|/?\*)'
      done)
report "POSIX-only calls ($calls) are made only in platform/ (and the test-only trees)" "$out"

# 3. File sizes of the libraries and the tools.
# shellcheck disable=SC2086
out=$(for d in $libraries tools; do [ -d "$d" ] && sources "$d"; done |
      grep -E '\.(c|cpp|h)$' |
      while read -r f; do
        n=$(wc -l < "$f")
        [ "$n" -gt "$max_lines" ] && echo "$f: $n lines"
      done)
report "no source file of a library or tool is over $max_lines lines" "$out"

exit "$failed"

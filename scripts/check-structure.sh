#!/bin/sh
# Prints and checks the shape of the tree that the code relies on to stay
# portable and readable:
#   - the five public headers compile together in one translation unit
#     (tests/headers: as C++, and the C ones as C);
#   - system headers of POSIX (unistd.h, sys/*.h, ...) are included only in
#     platform/, and in the test-only trees (tests/, fuzz/, bench/,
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

# Tracked files, or every file when this is no git checkout.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "$@"
  else
    for d in "$@"; do find "$d" -type f; done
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
posix='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|termios|fcntl|dlfcn|netdb|strings|langinfo|iconv|pthread|signal|dirent|poll|pwd|grp|spawn|syslog|libgen|fnmatch|glob|semaphore|sys/[a-z_/]+|arpa/[a-z_]+|netinet/[a-z_]+|net/[a-z_]+)\.h>'
out=$(sources '*.c' '*.cpp' '*.h' | grep -Ev '^(platform|tests|fuzz|bench|emucard)/' |
      while read -r f; do
        grep -EHn "$posix" "$f" 2>/dev/null | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/: /'
      done)
report "POSIX headers are included only in platform/ (and tests/, fuzz/, bench/, emucard/)" "$out"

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

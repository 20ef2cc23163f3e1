#!/bin/sh
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -eu
# A checkout owned by another user (the tree copied to a CI account) is
# read all the same: git refuses such a checkout by default, and the check
# would be skipped as if there were no checkout.
export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'
cd "$1"
command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: format not checked"; exit 0; }
bad=$(git ls-files '*.c' '*.cpp' '*.h' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$bad" ]; then
  echo "not clang-format clean (run make format):"
  echo "$bad"
  exit 1
fi
echo "all C and C++ files are clang-format clean"

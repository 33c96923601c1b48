#!/usr/bin/env bash
# usage: check_windows_compile.sh <include dir> <source>...
set -euo pipefail
cxx=x86_64-w64-mingw32-g++
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "$cxx is not installed: the Windows compile check cannot run" >&2
  exit 1
fi
inc="$1"
shift
for src in "$@"; do
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$inc" "$src"
  echo "compiles for Windows: $src"
done

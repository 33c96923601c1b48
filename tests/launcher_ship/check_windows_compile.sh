#!/usr/bin/env bash
# Compiles Qt-free sources for Windows with the mingw-w64 cross compiler (syntax only), so the
# Windows branches keep compiling although these machines are Linux. A missing cross compiler
# fails the check.
# usage: check_windows_compile.sh <include dir>... -- <source>...
set -euo pipefail
cxx=""
# The posix thread model gives std::mutex and std::thread, as a Windows build of ours needs.
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$c"; break; fi
done
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++ is not installed: the Windows compile check cannot run" >&2
  exit 1
fi
incs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do incs+=(-I "$1"); shift; done
[ "${1:-}" = "--" ] && shift

# Header-only or portable headers of the libraries we use, without the rest of Linux's
# /usr/include (whose C library headers would shadow the Windows ones).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
ln -s /usr/include/nlohmann "$stage/nlohmann"
for d in /usr/include/x86_64-linux-gnu/curl /usr/include/curl; do
  [ -d "$d" ] && { ln -s "$d" "$stage/curl"; break; }
done
mkdir "$stage/openssl"
for f in /usr/include/openssl/* /usr/include/x86_64-linux-gnu/openssl/*; do
  [ -e "$f" ] && ln -sf "$f" "$stage/openssl/"
done

status=0
for src in "$@"; do
  if "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only "${incs[@]}" -I "$stage" "$src"; then
    echo "compiles for Windows: $src"
  else
    status=1
  fi
done
exit $status

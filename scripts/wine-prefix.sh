#!/usr/bin/env bash
# Makes a Wine prefix for 32-bit programs in the folder given (once; a prefix
# that exists is kept) and prints nothing else. Usage: wine-prefix.sh DIR
set -euo pipefail
prefix=$(realpath -m "${1:?usage: wine-prefix.sh DIR}")
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot -i >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w
fi

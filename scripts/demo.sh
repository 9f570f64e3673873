#!/usr/bin/env bash
# The main job, shown end to end: builds the stub and sfxmake (not the
# tests: scripts/test.sh builds and runs those), packs examples/ into a
# self-extractor build/demo/setup.exe with sfxmake, lists the archive inside it
# with Info-ZIP unzip, runs it under Wine on a private X screen in automatic
# mode into build/demo/out, and lists what it extracted.
# Installs what it needs first when run as root.
# Usage: scripts/demo.sh [BUILD_DIR]   (default: build, or $BUILD_DIR)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-${BUILD_DIR:-$repo/build}}")
demo=$build/demo
prefix=$build/wineprefix

if [ "$(id -u)" -eq 0 ]; then
  "$repo/scripts/install-deps.sh"
else
  echo "demo.sh: not root, so scripts/install-deps.sh is skipped"
fi

echo "== building into $build"
cmake -S "$repo" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target sfxmake korvel-stub

if [ -z "$(ls -A "$repo/examples" 2>/dev/null)" ]; then
  echo "examples/ is empty: nothing to pack" >&2
  exit 1
fi

echo "== packing examples/ into $demo/setup.exe"
rm -rf "$demo"
mkdir -p "$demo/out"
(cd "$repo/examples" && "$build/builder/sfxmake" --info "Korvel Self-Extractor demo: the files of examples/" \
   -o "$demo/setup.exe" -- *)

echo "== the archive inside it (unzip -l)"
unzip -l "$demo/setup.exe"

echo "== running it under Wine: setup.exe /auto <out>"
"$repo/scripts/wine-prefix.sh" "$prefix"
windows_out="Z:$(echo "$demo/out" | tr / '\\')"
export WINEPREFIX=$prefix WINEDEBUG=-all
# No window manager runs on the private screen: unmanaged windows hide at once
# instead of waiting for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The server started without a screen must be gone before the program runs on one.
wineserver -w
# Automatic mode unpacks and closes without a question; a message box would
# wait for an answer, so the run is bounded and the prefix ended on a hang.
# The Wine server is let go before the screen closes.
if ! timeout 120 xvfb-run -a sh -c 'wine "$0" /auto "$1"; wineserver -w' \
     "$demo/setup.exe" "$windows_out"; then
  echo "setup.exe did not finish within 120 s" >&2
  wineserver -k || true
  exit 1
fi

echo "== extracted into $demo/out"
(cd "$demo/out" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %P\n' | sort -k4)
if [ -z "$(ls -A "$demo/out")" ]; then
  echo "nothing was extracted" >&2
  exit 1
fi

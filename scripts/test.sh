#!/usr/bin/env bash
# The project's test command. On a fresh Debian 12 machine, as root: installs
# what the build and the tests need, configures (Ninja), builds everything and
# runs every test (native unit, Windows unit under Wine, end-to-end, the
# bounded fuzz run). Exits nonzero on any failure.
# Usage: scripts/test.sh [BUILD_DIR]   (default: build, or $BUILD_DIR)
set -euo pipefail
started=$SECONDS
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-${BUILD_DIR:-$repo/build}}")

report_time() {
  local seconds=$((SECONDS - started))
  echo "test.sh: the whole run took $((seconds / 60)) min $((seconds % 60)) s"
}
trap report_time EXIT

if [ "$(id -u)" -eq 0 ]; then
  "$repo/scripts/install-deps.sh"
else
  echo "test.sh: not root, so scripts/install-deps.sh is skipped"
fi

cmake -S "$repo" -B "$build" -G Ninja
cmake --build "$build" -j2
# One test at a time unless CTEST_PARALLEL_LEVEL says otherwise: the Wine
# tests share one prefix and the fuzz run wants the cores to itself.
ctest --test-dir "$build" --output-on-failure

#!/usr/bin/env bash
# The whole mutation sweep (tests/stub/e2e/mutation_sweep.py; the tests run its
# first 160 mutants): self-extractors without a self-check, damaged byte by
# byte in every region of their archive and cut short, each run under Wine in
# automatic mode. Builds the stub, the driver and sfxmake first, runs at low
# priority, prints the counts (also in WORK_DIR/counts.json, every outcome in
# WORK_DIR/outcomes.jsonl) and fails when a mutant crashed, hung, wrote
# outside its folder or finished with wrong data; those mutants are kept in
# WORK_DIR/runs. A quarter to half a second per mutant.
# Usage: scripts/mutation-sweep.sh [COUNT] [WORK_DIR]   (default 3000, BUILD_DIR/mutation-sweep)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$repo/build}")
count=${1:-3000}
work=$(realpath -m "${2:-$build/mutation-sweep}")

cmake -S "$repo" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target windows sfxmake
KORVEL_BUILD_DIR=$build nice -n 10 /usr/bin/python3 "$repo/tests/stub/e2e/mutation_sweep.py" \
  --count "$count" --work "$work"

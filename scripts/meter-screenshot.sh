#!/usr/bin/env bash
# Takes a screenshot of the main dialog during a run with the progress meter
# shown: a large self-extractor (the meter shows at once) is held half way at
# an overwrite question, the question is moved off the dialog, and the
# dialog's part of the private Xvfb screen is saved as a PNG: once on a screen
# of 96 pixels per inch (100 %) and once on one of 144 (150 %), each in the
# Wine prefix of the test sessions at that scale.
# Usage: scripts/meter-screenshot.sh [BUILD_DIR [OUTPUT_DIR]]
# (defaults: build and BUILD_DIR; the build must be complete). Writes
# OUTPUT_DIR/meter-96dpi.png and OUTPUT_DIR/meter-144dpi.png.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$repo/build}")
output_dir=$(realpath -m "${2:-$build}")
work=$(mktemp -d "$build/meter-screenshot.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$output_dir"

for dpi in 96 144; do
mkdir -p "$work/$dpi"
KORVEL_BUILD_DIR="$build" KORVEL_E2E_DPI="$dpi" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 - "$repo/tests/support" "$work/$dpi" "$output_dir/meter-${dpi}dpi.png" <<'PYTHON'
import random
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, sys.argv[1])
from harness import Run, WineSession, make_sfx, winpath  # noqa: E402

work, output = Path(sys.argv[2]), Path(sys.argv[3])
IDC_FOLDER, IDC_METER = 106, 201
SWP_NOSIZE, SWP_NOZORDER = 0x1, 0x4

# Incompressible data: about 1.2 MB of archive, so the meter shows at once.
noise = random.Random(7)
exe = make_sfx(work, {"first-half.bin": noise.randbytes(600000), "readme.txt": "held here\n",
                      "second-half.bin": noise.randbytes(600000)}, out="demo.exe")
out = work / "out"
out.mkdir()
(out / "readme.txt").write_text("already here\n")

with WineSession() as session:
    with Run(session, exe, log_dir=work) as run:
        dialog = run.expect_window(caption="Korvel Self-Extractor - demo.exe")
        dialog.set_text(IDC_FOLDER, winpath(out))
        dialog.press("Unzip")
        question = run.expect_window(caption="Korvel Self-Extractor",
                                     text=re.compile("already exists"))
        dialog.wait_for(lambda d: d.refresh().control(IDC_METER).visible, what="the meter")
        # The question stands in front of the dialog: move it to the top left
        # corner of the screen and let the uncovered part repaint.
        left, top, right, bottom = dialog.refresh().rect
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Korvel Self-Extractor$",
                        "windowmove", "--sync", "0", "0"], env=session.env, check=True,
                       timeout=30, capture_output=True)
        time.sleep(0.5)
        subprocess.run(["import", "-display", session.display, "-window", "root",
                        "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", str(output)], check=True, timeout=60)
        question.press("Cancel")
        dialog.wait_closed()
        run.expect_exit(0)
print(output)
PYTHON
done

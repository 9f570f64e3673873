#!/usr/bin/env python3
"""Benchmark (not a test) of the cost of the progress meter and the message
pump during extraction: the stub under Wine in automatic mode unpacks the
same large archive twice, once with the meter shown from the start (the
archive is large, so the dialog shows it at once and repaints it every
64 KiB) and once with it never shown (the same file with the end-record
check switched off and the total size set below 3, so the dialog takes the
timer path and the timer never shows the meter). The message pump runs after
every write in both. The result is a ratio of wall times,
measured in the same session: each round runs both, back to back, and the
median of the rounds' ratios is reported with their spread.

Usage: pump_bench.py [--build BUILD] [--stub STUB] [--display :79] [--repeat 5] [--megabytes 96]"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))
from harness import SfxFile, winpath  # noqa: E402


def make_inputs(folder: Path, megabytes: int):
    """Three files from a fixed seed: text-like (compresses about 3:1), random
    bytes (stored), text-like again."""
    rng = random.Random(1234)
    words = ("meter pump window message paint timer status line archive entry "
             "buffer output input the of and to in").split()
    text = " ".join(rng.choice(words) for _ in range(200000)).encode()
    third = megabytes * 1024 * 1024 // 3
    folder.mkdir(parents=True)
    (folder / "one.txt").write_bytes((text * (third // len(text) + 1))[:third])
    (folder / "two.bin").write_bytes(rng.randbytes(third))
    (folder / "three.txt").write_bytes((text[::-1] * (third // len(text) + 1))[:third])
    return [folder / "one.txt", folder / "two.bin", folder / "three.txt"]


def timed_run(exe: Path, out: Path, env) -> float:
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    subprocess.run(["wine", str(exe), "/auto", winpath(out)], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - start


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--stub", type=Path, help="the stub to pack (default: sfxmake's own)")
    parser.add_argument("--display", default=":79")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=96)
    options = parser.parse_args()
    build = options.build.resolve()
    sfxmake = build / "builder" / "sfxmake"
    prefix = build / "wineprefix"

    work = Path(tempfile.mkdtemp(prefix="pump-bench.", dir=build))
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=options.display,
               WINEDLLOVERRIDES="mscoree,mshtml=")
    xvfb = None
    try:
        inputs = make_inputs(work / "input", options.megabytes)
        shown = work / "shown.exe"
        stub = ["--stub", str(options.stub.resolve())] if options.stub else []
        subprocess.run([str(sfxmake), "-q", *stub, "-o", str(shown), *map(str, inputs)], check=True)
        sfx = SfxFile(shown)
        assert sfx.end_record_offset >= 0x80000, "the archive is too small to show the meter at once"
        sfx.end_record_offset = 0      # no end-record check: the dialog takes the timer path
        sfx.total_size = 2             # a third of it is 0: the timer never shows the meter
        sfx.update_self_crc()
        hidden = sfx.save(work / "hidden.exe")

        subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(prefix)], check=True)
        xvfb = subprocess.Popen(["Xvfb", options.display, "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        times = {"shown": [], "hidden": []}
        ratios = []
        # One round first that is not counted: Wine starts its services once.
        # Each round runs both kinds back to back, in turns of order, so that
        # a change in the machine's load touches both alike.
        for round_number in range(options.repeat + 1):
            kinds = [("shown", shown), ("hidden", hidden)]
            walls = {}
            for kind, exe in (kinds if round_number % 2 else kinds[::-1]):
                out = work / ("out-" + kind)
                walls[kind] = timed_run(exe, out, env)
                for source in inputs:
                    if (out / source.name).read_bytes() != source.read_bytes():
                        print("%s: %s extracted wrongly" % (kind, source.name), file=sys.stderr)
                        return 1
            if round_number:
                for kind, wall in walls.items():
                    times[kind].append(wall)
                ratios.append(walls["shown"] / walls["hidden"])
    finally:
        if xvfb is not None:
            subprocess.run(["wineserver", "-k"], env=env)
            xvfb.terminate()
            xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)

    print("%d MB unpacked, %d rounds" % (options.megabytes, options.repeat))
    print("median wall time: meter shown %.2f s, meter hidden %.2f s"
          % (statistics.median(times["shown"]), statistics.median(times["hidden"])))
    print("ratio shown/hidden per round: median %.3f (lowest %.3f, highest %.3f)"
          % (statistics.median(ratios), min(ratios), max(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

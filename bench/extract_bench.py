#!/usr/bin/env python3
"""Extraction benchmark: the stub under Wine in automatic mode against two
peers on the same files, in the same run, as ratios of wall times (median of
the repeats): an NSIS installer (zlib) installing silently under the same Wine,
and Info-ZIP unzip run natively on the same archive. It prints them in stable
forms, one line per archive ("large: stub/nsis 1.10 stub/unzip 26.6") and
net of each program's time for the empty archive ("large over empty: stub/nsis
1.05"), and the stub's peak memory for archives of three sizes.

Peak memory is the peak resident set (VmHWM, what GNU time reports as %M) of
the Wine process that is the stub: the Wine loader turns into the Windows
process itself, so this is the figure Windows would call PeakWorkingSetSize
plus Wine's own libraries. That part does not depend on the archive; the
empty archive measures it, and the stub's own share is what the larger
archives add to it.

Usage: extract_bench.py DATA [--build BUILD] [--display :75] [--repeat 3]
DATA is the folder that scripts/make-extract-bench.sh filled."""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def winpath(path: Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\")


def timed(command, env=None, rss=False):
    """(wall seconds, peak RSS in KiB or None) of one command."""
    report = None
    if rss:
        report = tempfile.NamedTemporaryFile(suffix=".rss", delete=False)
        report.close()
        command = ["/usr/bin/time", "-f", "%M", "-o", report.name] + command
    start = time.monotonic()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    peak = None
    if report:
        peak = int(Path(report.name).read_text().split()[-1])
        os.unlink(report.name)
    return wall, peak


def same_tree(left: Path, right: Path) -> bool:
    compare = filecmp.dircmp(left, right)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, compare.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(left / d, right / d) for d in compare.common_dirs)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("data", type=Path)
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--display", default=":75")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    data = options.data.resolve()
    prefix = (options.build / "wineprefix").resolve()
    work = data / "runs"

    subprocess.run([str(REPO / "scripts" / "wine-prefix.sh"), str(prefix)], check=True)
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=options.display,
               WINEDLLOVERRIDES="mscoree,mshtml=")
    xvfb = subprocess.Popen(["Xvfb", options.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        results = {}
        for name in ("empty", "small", "large"):
            exe, archive, installer = data / (name + ".exe"), data / (name + ".zip"), data / (name + "-nsis.exe")
            if not installer.is_file():
                print("%s is missing: make the data again with scripts/make-extract-bench.sh" % installer,
                      file=sys.stderr)
                return 1
            stub_runs, nsis_runs, unzip_runs, peaks = [], [], [], []
            # One run first that is not counted: Wine starts its services once.
            for attempt in range(options.repeat + 1):
                for folder in ("stub", "nsis", "unzip"):
                    shutil.rmtree(work / folder, ignore_errors=True)
                wall, peak = timed(["wine", str(exe), "/auto", winpath(work / "stub")], env, rss=True)
                # /D= must come last and takes the rest of the line, unquoted.
                nsis_wall, _ = timed(["wine", str(installer), "/S", "/D=" + winpath(work / "nsis")], env)
                unzip_wall, _ = timed(["unzip", "-q", "-o", str(archive), "-d", str(work / "unzip")])
                for peer in ("stub", "nsis"):
                    if not same_tree(work / peer, work / "unzip"):
                        print("%s: the tree of %s differs from unzip's" % (name, peer), file=sys.stderr)
                        return 1
                if attempt:
                    stub_runs.append(wall)
                    nsis_runs.append(nsis_wall)
                    unzip_runs.append(unzip_wall)
                    peaks.append(peak)
            results[name] = (statistics.median(stub_runs), statistics.median(nsis_runs),
                             statistics.median(unzip_runs), max(peaks))
        shutil.rmtree(work, ignore_errors=True)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        xvfb.terminate()
        xvfb.wait(10)

    unpacked = {name: sum(f.stat().st_size for f in (data / ("tree-" + name)).rglob("*") if f.is_file())
                for name in results}
    base_peak = results["empty"][3]
    print("%-6s %10s %9s %9s %10s %10s %11s %15s %17s" % (
        "", "unpacked", "stub (s)", "nsis (s)", "unzip (s)", "stub/nsis", "stub/unzip",
        "stub peak (KiB)", "over empty (KiB)"))
    for name, (stub_wall, nsis_wall, unzip_wall, peak) in results.items():
        print("%-6s %7.1f MB %9.2f %9.2f %10.2f %10.2f %11.1f %15d %17d" % (
            name, unpacked[name] / 1e6, stub_wall, nsis_wall, unzip_wall, stub_wall / nsis_wall,
            stub_wall / unzip_wall, peak, peak - base_peak))
    for name, (stub_wall, nsis_wall, unzip_wall, _) in results.items():
        print("%s: stub/nsis %.2f stub/unzip %.1f" % (name, stub_wall / nsis_wall, stub_wall / unzip_wall))
    # The empty archive holds each program's fixed cost: Wine's start, and for
    # the stub its dialog (hiding a window on an X screen without a window
    # manager can make Wine wait up to 2 s; NSIS with /S shows none); what
    # the others add is unpacking.
    empty_stub, empty_nsis = results["empty"][0], results["empty"][1]
    for name in ("small", "large"):
        stub_wall, nsis_wall = results[name][0], results[name][1]
        if nsis_wall > empty_nsis:
            print("%s over empty: stub/nsis %.2f" % (name, (stub_wall - empty_stub) / (nsis_wall - empty_nsis)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

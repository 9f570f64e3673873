#!/usr/bin/env python3
"""Benchmark (not a test) of what a password costs at extraction: the stub
under Wine in automatic mode unpacks the same files packed by sfxmake twice,
once without a password and once with AES-256 entries (every entry derives
its keys with 1,000 iterations of PBKDF2-HMAC-SHA1, then deciphers and
authenticates its data). Both run through the test driver, which types the
password into the dialog, so that both pay for the same harness. Each round
runs both back to back, in turns of order; the result is the ratio of the
median wall times, printed as "encrypted/plain 1.05", and beside it the ratio
of the median CPU times of the stub's process, which other programs on a busy
machine do not change.

The files are the first N (default 2,000) of the extraction benchmark's large
tree, which scripts/make-extract-bench.sh makes.

Usage: aes_extract_bench.py DATA [--build BUILD] [--stub STUB] [--files 2000] [--repeat 3]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))
from extract_bench import same_tree  # noqa: E402
from fixtures.extract_sfx import EXIT_DONE, dialog_caption  # noqa: E402
from harness import Run, WineSession, winpath  # noqa: E402

PASSWORD = "bench-Passw0rd"
PASSWORD_CAPTION = "Korvel Self-Extractor - Password"
IDC_PASSWORD = 402
RUN_TIMEOUT = 900


def link_files(tree: Path, count: int, folder: Path):
    """The first `count` files of the tree, by path, hard-linked into folder
    under the same relative paths; returns the top-level names to pack."""
    files = sorted(f.relative_to(tree) for f in tree.rglob("*") if f.is_file())[:count]
    for relative in files:
        (folder / relative).parent.mkdir(parents=True, exist_ok=True)
        os.link(tree / relative, folder / relative)
    return sorted(folder.iterdir()), len(files)


class CpuWatch(threading.Thread):
    """Follows the CPU time (user and system) of the Wine process whose
    command line names `exe` while it runs: the Wine loader becomes the
    Windows process itself, so /proc shows it. Read every 10 ms, the last
    reading before the process ends is its CPU time within a clock tick."""

    def __init__(self, exe: Path):
        super().__init__(daemon=True)
        self.name_bytes = exe.name.encode()
        self.seconds = 0.0
        self.stopped = threading.Event()

    def find(self):
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if self.name_bytes in (entry / "cmdline").read_bytes():
                        return entry
                except OSError:
                    pass
        return None

    def run(self):
        process = None
        while not self.stopped.wait(0.01):
            try:
                process = process or self.find()
                if process:
                    fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
                    self.seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except (OSError, IndexError, ValueError):
                process = None if self.seconds == 0 else process


def timed_run(run: Run, exe: Path, out: Path, encrypted: bool):
    """(wall seconds, CPU seconds) of one run."""
    shutil.rmtree(out, ignore_errors=True)
    watch = CpuWatch(exe)
    watch.start()
    start = time.monotonic()
    run.start_next(exe, " /auto " + winpath(out))
    run.allow_windows(caption=dialog_caption(exe))
    if encrypted:
        box = run.expect_window(caption=PASSWORD_CAPTION, timeout=60)
        box.set_text(IDC_PASSWORD, PASSWORD)
        box.press("OK")
    run.expect_exit(EXIT_DONE, timeout=RUN_TIMEOUT)
    wall = time.monotonic() - start
    watch.stopped.set()
    watch.join()
    return wall, watch.seconds


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("data", type=Path)
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--stub", type=Path, help="the stub to pack (default: sfxmake's own)")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    build = options.build.resolve()
    os.environ["KORVEL_BUILD_DIR"] = str(build)
    tree = options.data.resolve() / "tree-large"
    if not tree.is_dir():
        print("%s is missing: make the data with scripts/make-extract-bench.sh" % tree, file=sys.stderr)
        return 1

    work = Path(tempfile.mkdtemp(prefix="aes-extract-bench.", dir=build))
    try:
        inputs, count = link_files(tree, options.files, work / "input")
        (work / "password").write_text(PASSWORD + "\n")
        stub = ["--stub", str(options.stub.resolve())] if options.stub else []
        exes = {"plain": work / "plain.exe", "encrypted": work / "encrypted.exe"}
        for kind, exe in exes.items():
            password = ["--password-file", str(work / "password")] if kind == "encrypted" else []
            subprocess.run([str(build / "builder" / "sfxmake"), "-q", *stub, *password, "-o", str(exe),
                            *map(str, inputs)], check=True)
        packed = exes["encrypted"].stat().st_size

        times = {kind: [] for kind in exes}
        cpu = {kind: [] for kind in exes}
        with WineSession() as session:
            # The driver's first program is not counted: Wine starts its
            # services once. Then each round runs both kinds, in turns of
            # order, so that a change in the machine's load touches both alike.
            run = Run(session, exes["plain"], " /auto " + winpath(work / "out-warm"), log_dir=work)
            try:
                run.allow_windows(caption=dialog_caption(exes["plain"]))
                run.expect_exit(EXIT_DONE, timeout=RUN_TIMEOUT)
                for round_number in range(options.repeat):
                    kinds = list(exes) if round_number % 2 else list(exes)[::-1]
                    for kind in kinds:
                        out = work / ("out-" + kind)
                        wall, seconds = timed_run(run, exes[kind], out, kind == "encrypted")
                        times[kind].append(wall)
                        cpu[kind].append(seconds)
                        if not same_tree(out, work / "input"):
                            print("%s: the unpacked tree differs from the input" % kind, file=sys.stderr)
                            return 1
            finally:
                run.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d files, %.1f MB packed with a password; %d rounds" % (count, packed / 1e6, options.repeat))
    for name, figures in (("wall", times), ("CPU", cpu)):
        plain, encrypted = statistics.median(figures["plain"]), statistics.median(figures["encrypted"])
        print("median %s time: plain %.2f s, encrypted %.2f s (rounds: plain %s, encrypted %s)" % (
            name, plain, encrypted, " ".join("%.2f" % t for t in figures["plain"]),
            " ".join("%.2f" % t for t in figures["encrypted"])))
    # On a busy machine the wall times measure the other programs as much as
    # the stub; the stub's own CPU time does not.
    print("encrypted/plain %.2f (wall time), %.2f (CPU time)" % (
        statistics.median(times["encrypted"]) / statistics.median(times["plain"]),
        statistics.median(cpu["encrypted"]) / statistics.median(cpu["plain"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())

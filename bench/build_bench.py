#!/usr/bin/env python3
"""Builder benchmark: sfxmake packing a folder with 1 and with 2 threads at
its default level, against Info-ZIP zip -9 on the same folder, in the same
run. Prints wall times (median of the rounds, the runs of one round taken in
turn so that a change in the machine's load touches all of them), CPU times,
peak memory, and the ratios in stable forms:

    threads2/threads1 0.55      wall time with 2 threads over 1 thread
    sfxmake/zip-9 size 0.99     archive bytes of sfxmake over zip -9's
    sfxmake/zip-9 data 0.99     compressed data bytes only (no headers)

The archives with 1 and 2 threads must be byte for byte the same; the
benchmark stops otherwise.

Usage: build_bench.py [TREE] [--build BUILD] [--rounds 3]
TREE defaults to BUILD/bench/tree-large, the large set that
scripts/make-extract-bench.sh makes."""
import argparse
import filecmp
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def children_cpu():
    """CPU seconds of the children waited for so far, user and system."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measured(command, cwd=None):
    """(wall seconds, CPU seconds, standard output) of one command."""
    cpu_before = children_cpu()
    start = time.monotonic()
    process = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if process.returncode != 0:
        sys.exit("%s failed: %s" % (command[0], process.stderr.decode(errors="replace")))
    return wall, children_cpu() - cpu_before, process.stdout.decode()


def peak_rss(command):
    """Peak resident set of one run, in KiB (GNU time's %M)."""
    with tempfile.NamedTemporaryFile(suffix=".rss") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(Path(report.name).read_text().split()[-1])


def data_bytes(archive: Path) -> int:
    with zipfile.ZipFile(archive) as z:
        return sum(info.compress_size for info in z.infolist())


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("tree", type=Path, nargs="?")
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    tree = (options.tree or options.build / "bench" / "tree-large").resolve()
    sfxmake = (options.build / "builder" / "sfxmake").resolve()
    if not tree.is_dir():
        sys.exit("no folder %s: make it with scripts/make-extract-bench.sh %s" % (tree, options.build / "bench"))

    files = [f for f in tree.rglob("*") if f.is_file()]
    unpacked = sum(f.stat().st_size for f in files)
    walls = {1: [], 2: [], "zip": []}
    cpus = {1: [], 2: [], "zip": []}
    with tempfile.TemporaryDirectory(prefix="build-bench-") as work:
        work = Path(work)
        outputs = {1: work / "threads1.exe", 2: work / "threads2.exe"}
        zipped = work / "zip9.zip"
        for _ in range(options.rounds):
            for threads in (1, 2):
                wall, cpu, _ = measured([str(sfxmake), "-q", "--threads", str(threads), "-o", str(outputs[threads]),
                                         str(tree)])
                walls[threads].append(wall)
                cpus[threads].append(cpu)
            zipped.unlink(missing_ok=True)
            # Relative names, as sfxmake stores them: the folder's name first.
            wall, cpu, _ = measured(["zip", "-q", "-r", "-9", "-X", str(zipped), tree.name], cwd=tree.parent)
            walls["zip"].append(wall)
            cpus["zip"].append(cpu)
            if not filecmp.cmp(outputs[1], outputs[2], shallow=False):
                sys.exit("the archives made with 1 and 2 threads differ")
        _, _, summary = measured([str(sfxmake), "--threads", "1", "-o", str(outputs[1]), str(tree)])
        archive_size = int(summary.split("-byte archive")[0].rsplit(" ", 1)[1])
        ours_data = data_bytes(outputs[1])
        rss = {threads: peak_rss([str(sfxmake), "-q", "--threads", str(threads), "-o", str(outputs[threads]),
                                  str(tree)]) for threads in (1, 2)}
        zip_size = zipped.stat().st_size
        zip_data = data_bytes(zipped)

    wall = {key: statistics.median(values) for key, values in walls.items()}
    cpu = {key: statistics.median(values) for key, values in cpus.items()}
    print("%s: %.1f MB in %d files, sfxmake at its default level, median of %d rounds" % (
        tree.name, unpacked / 1e6, len(files), options.rounds))
    print("%-10s %10s %10s %14s %16s" % ("", "wall (s)", "CPU (s)", "peak RSS (KiB)", "archive (bytes)"))
    for key, label in ((1, "threads 1"), (2, "threads 2"), ("zip", "zip -9")):
        print("%-10s %10.2f %10.2f %14s %16d" % (label, wall[key], cpu[key], rss.get(key, "-"),
                                                 zip_size if key == "zip" else archive_size))
    print("threads2/threads1 %.2f" % (wall[2] / wall[1]))
    print("cpu threads2/threads1 %.2f" % (cpu[2] / cpu[1]))
    print("sfxmake/zip-9 size %.3f" % (archive_size / zip_size))
    print("sfxmake/zip-9 data %.3f" % (ours_data / zip_data))
    print("sfxmake-threads1/zip-9 time %.2f" % (wall[1] / wall["zip"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Builder benchmark: sfxmake packing a folder with 1 and with 2 threads at
its default level, against Info-ZIP zip -9 on the same folder, in the same
run. Prints wall times (median of the rounds, the runs of one round taken in
turn so that a change in the machine's load touches all of them), CPU times,
peak memory, and the ratios in stable forms:

    threads2/threads1 0.55      wall time with 2 threads over 1 thread
    sfxmake/zip-9 size 0.99     archive bytes of sfxmake over zip -9's
    sfxmake/zip-9 data 0.99     compressed data bytes only (no headers)
    sfxmake/whole-file size 1.0010   archive bytes over the same archive with
                                every file compressed whole (libdeflate at
                                the same level, through ctypes), which shows
                                what compressing large files in chunks costs

The archives with 1 and 2 threads must be byte for byte the same; the
benchmark stops otherwise.

Usage: build_bench.py [TREE...] [--build BUILD] [--rounds 3]
Without TREE it runs two sets, one after the other: BUILD/bench/tree-large,
the large set that scripts/make-extract-bench.sh makes (many files, none
large), and BUILD/bench/tree-installer, made here on first use from a fixed
seed, shaped like an installer: four files of 9 to 14 MB hold more than half
of its 85 MB."""
import argparse
import ctypes
import ctypes.util
import filecmp
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
DEFAULT_LEVEL = 9       # sfxmake's
CHUNK = 4 << 20         # sfxmake compresses a file larger than this in chunks of it
WORDS = ("archive folder entry window stream header record deflate window buffer output input offset "
         "length signature central local data extract the of and to in is for with on by at").split()


def make_installer_tree(root: Path):
    """About 85 MB: four large files (text, text with runs of random bytes
    as in a program's data, and two of text) of 9 to 14 MB, more than half of
    the whole, and 700 small files as in tree-large."""
    rng = random.Random(3)
    corpus = " ".join(rng.choice(WORDS) + ("\n" if rng.random() < 0.1 else "")
                      for _ in range(400000)).encode()

    def text(size):
        start = rng.randrange(len(corpus))
        data = bytearray()
        while len(data) < size:
            data += corpus[start:start + size - len(data)]
            start = 0
        return bytes(data)

    large = {"data/core.pak": text(14_000_000),
             "data/assets.pak": b"".join(text(700_000) + rng.randbytes(300_000) for _ in range(12)),
             "docs/manual.txt": text(10_500_000),
             "bin/program.dat": text(9_000_000)}
    for name, data in large.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    for n in range(700):
        size = int(rng.expovariate(1 / 55000))
        data = rng.randbytes(size) if n % 3 == 2 else text(size)
        path = root / ("d%02d" % (n % 23)) / ("file%04d.%s" % (n, "bin" if n % 3 == 2 else "txt"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def whole_file_data(files, level: int) -> int:
    """Data bytes of the archive if every file were compressed whole by the
    same libdeflate at the same level (stored when not smaller)."""
    lib = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
    lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
    lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                ctypes.c_void_p, ctypes.c_size_t]
    lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    compressor = lib.libdeflate_alloc_compressor(level)
    total = 0
    try:
        for path in files:
            data = path.read_bytes()
            out = ctypes.create_string_buffer(max(len(data), 1))
            size = lib.libdeflate_deflate_compress(compressor, data, len(data), out, max(len(data) - 1, 0))
            total += size if size else len(data)
    finally:
        lib.libdeflate_free_compressor(compressor)
    return total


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


def bench_tree(tree: Path, sfxmake: Path, rounds: int):
    files = [f for f in tree.rglob("*") if f.is_file()]
    unpacked = sum(f.stat().st_size for f in files)
    walls = {1: [], 2: [], "zip": []}
    cpus = {1: [], 2: [], "zip": []}
    with tempfile.TemporaryDirectory(prefix="build-bench-") as work:
        work = Path(work)
        outputs = {1: work / "threads1.exe", 2: work / "threads2.exe"}
        zipped = work / "zip9.zip"
        for _ in range(rounds):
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
    whole_data = whole_file_data(files, DEFAULT_LEVEL)
    large = sum(f.stat().st_size for f in files if f.stat().st_size > CHUNK)

    wall = {key: statistics.median(values) for key, values in walls.items()}
    cpu = {key: statistics.median(values) for key, values in cpus.items()}
    print("%s: %.1f MB in %d files (%.0f %% in files larger than a chunk), sfxmake at its default level, "
          "median of %d rounds" % (tree.name, unpacked / 1e6, len(files), 100 * large / unpacked, rounds))
    print("%-10s %10s %10s %14s %16s" % ("", "wall (s)", "CPU (s)", "peak RSS (KiB)", "archive (bytes)"))
    for key, label in ((1, "threads 1"), (2, "threads 2"), ("zip", "zip -9")):
        print("%-10s %10.2f %10.2f %14s %16d" % (label, wall[key], cpu[key], rss.get(key, "-"),
                                                 zip_size if key == "zip" else archive_size))
    print("threads2/threads1 %.2f" % (wall[2] / wall[1]))
    print("cpu threads2/threads1 %.2f" % (cpu[2] / cpu[1]))
    print("sfxmake/zip-9 size %.3f" % (archive_size / zip_size))
    print("sfxmake/zip-9 data %.3f" % (ours_data / zip_data))
    print("sfxmake-threads1/zip-9 time %.2f" % (wall[1] / wall["zip"]))
    print("sfxmake/whole-file size %.4f" % (archive_size / (archive_size - ours_data + whole_data)))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("trees", type=Path, nargs="*")
    parser.add_argument("--build", type=Path, default=REPO / "build")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    sfxmake = (options.build / "builder" / "sfxmake").resolve()
    trees = [tree.resolve() for tree in options.trees]
    if not trees:
        large = (options.build / "bench" / "tree-large").resolve()
        if not large.is_dir():
            sys.exit("no folder %s: make it with scripts/make-extract-bench.sh %s" % (large, large.parent))
        installer = (options.build / "bench" / "tree-installer").resolve()
        if not installer.is_dir():
            partial = installer.with_name(installer.name + ".partial")
            if partial.is_dir():
                shutil.rmtree(partial)
            make_installer_tree(partial)
            partial.rename(installer)
        trees = [large, installer]
    for n, tree in enumerate(trees):
        if not tree.is_dir():
            sys.exit("no folder %s" % tree)
        if n:
            print()
        bench_tree(tree, sfxmake, options.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())

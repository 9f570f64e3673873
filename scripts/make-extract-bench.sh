#!/usr/bin/env bash
# Makes the archives of the extraction benchmark (bench/extract_bench.py) in
# the folder given: tree-large (about 200 MB in a few thousand files), tree-small
# (ten times smaller) and tree-empty (one empty file), each zipped with Info-ZIP
# zip and wrapped as a self-extractor with sfxmake --zip, and each made into an
# NSIS installer (zlib, one stream per file as in a ZIP archive) as the peer.
# The content is generated from a fixed seed, so every run makes the same bytes.
# Usage: make-extract-bench.sh OUTDIR [SFXMAKE]
set -euo pipefail
out=$(realpath -m "${1:?usage: make-extract-bench.sh OUTDIR [SFXMAKE]}")
here=$(cd "$(dirname "$0")/.." && pwd)
sfxmake=${2:-${KORVEL_SFXMAKE:-$here/build/builder/sfxmake}}
mkdir -p "$out"

/usr/bin/python3 - "$out" <<'PY'
import os, random, shutil, sys
out = sys.argv[1]
words = ("archive folder entry window stream header record deflate window "
         "buffer output input offset length signature central local data "
         "extract the of and to in is for with on by at").split()

def make_tree(root, files, mean_size, seed):
    """files of mixed kind and size: two thirds text-like (compresses about
    3:1), one third random bytes (does not compress), in nested folders."""
    if os.path.isdir(root):
        shutil.rmtree(root)
    rng = random.Random(seed)
    corpus = " ".join(rng.choice(words) + ("\n" if rng.random() < 0.1 else "")
                      for _ in range(400000)).encode()
    for n in range(files):
        folder = os.path.join(root, "d%02d" % (n % 37), "s%d" % (n % 5))
        os.makedirs(folder, exist_ok=True)
        size = int(rng.expovariate(1 / mean_size))
        if n % 3 == 2:
            data = rng.randbytes(size)
        else:
            start = rng.randrange(len(corpus) - min(size, len(corpus) - 1))
            data = (corpus[start:] + corpus) [:size]
        with open(os.path.join(folder, "file%05d.%s" % (n, "bin" if n % 3 == 2 else "txt")), "wb") as f:
            f.write(data)
        os.utime(os.path.join(folder, "file%05d.%s" % (n, "bin" if n % 3 == 2 else "txt")),
                 (1600000000 + 2 * n, 1600000000 + 2 * n))

make_tree(os.path.join(out, "tree-large"), 3000, 70000, 1)
make_tree(os.path.join(out, "tree-small"), 300, 70000, 2)
empty = os.path.join(out, "tree-empty")
if os.path.isdir(empty):
    shutil.rmtree(empty)
os.makedirs(empty)
open(os.path.join(empty, "empty.txt"), "wb").close()
PY

for name in large small empty; do
  rm -f "$out/$name.zip" "$out/$name.exe" "$out/$name-nsis.exe"
  (cd "$out/tree-$name" && TZ=UTC zip -q -X -r "$out/$name.zip" .)
  "$sfxmake" -q --zip "$out/$name.zip" -o "$out/$name.exe"
  # The installer unpacks into the folder given by /D=, silently with /S.
  cat > "$out/$name.nsi" <<NSI
Unicode true
SetCompressor zlib
Name "Korvel benchmark $name"
OutFile "$out/$name-nsis.exe"
InstallDir "\$TEMP\korvel-bench"
RequestExecutionLevel user
Section
  SetOutPath "\$INSTDIR"
  File /r "$out/tree-$name/*"
SectionEnd
NSI
  makensis -V2 "$out/$name.nsi"
done
ls -l "$out"/*.zip "$out"/*.exe

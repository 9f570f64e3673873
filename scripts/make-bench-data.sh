#!/usr/bin/env bash
# Makes the decoder benchmark's input, deterministically, in the folder given:
#   mixed.bin   about 50 MB: text, binary records and incompressible bytes in
#               alternating stretches
#   files/      3,000 small files (200 bytes to 30 KB) of the same kinds
# The benchmark compresses them itself. Usage: make-bench-data.sh DIR
set -euo pipefail
out=$(realpath -m "${1:?usage: make-bench-data.sh DIR}")
stamp="$out/.complete-v1"
[ -f "$stamp" ] && exit 0
mkdir -p "$out/files"
/usr/bin/python3 - "$out" <<'PY'
import array, os, random, sys

out = sys.argv[1]
rng = random.Random(20240601)
words = ("the of and to in archive entry window deflate block stored fixed dynamic "
         "Korvel extract folder file name size time date value count length distance "
         "table code bit byte buffer staging output input 0 1 2 16 32 256 1024 2048 "
         "32768 error message dialog meter cancel unzip password disk label").split()
weights = [1.0 / (i + 1) for i in range(len(words))]    # Zipf-like word use

def text(n):
    parts, size = [], 0
    while size < n:
        line = " ".join(rng.choices(words, weights, k=rng.randint(4, 14)))
        line = line[0].upper() + line[1:] + ".\r\n"
        parts.append(line)
        size += len(line)
    return "".join(parts).encode()[:n]

def records(n):
    # Little-endian records: a counter, a slowly drifting value, a small
    # enumeration and a float, as in tables of measurements.
    ints = array.array("i")
    value = 1000
    for i in range(n // 16 + 1):
        value += rng.randint(-8, 8)
        ints.extend((i, value, rng.choice((0, 1, 2, 3, 255)),
                     int(1e6 * (1 + (i % 97) / 97.0))))
    if sys.byteorder != "little":
        ints.byteswap()
    return ints.tobytes()[:n]

def noise(n):
    return rng.randbytes(n)

kinds = (text, records, noise)
with open(os.path.join(out, "mixed.bin"), "wb") as f:
    total = 50 * 1024 * 1024
    written, turn = 0, 0
    while written < total:
        kind = kinds[turn % 3] if turn % 6 < 5 else text   # noise is one stretch in six
        n = min(total - written, rng.randint(64 * 1024, 1024 * 1024))
        f.write(kind(n))
        written += n
        turn += 1

for i in range(3000):
    size = int(200 * (150 ** rng.random()))           # 200 bytes .. 30 KB, log-uniform
    kind = rng.choices(kinds, (6, 3, 1))[0]
    with open(os.path.join(out, "files", "f%04d.dat" % i), "wb") as f:
        f.write(kind(size))
PY
touch "$stamp"

#!/usr/bin/env bash
# A bounded run of the decoder's fuzz target: makes a seed corpus of raw
# DEFLATE streams (zlib at several levels and strategies over several kinds
# of data, plus a few streams written by hand), then fuzzes for the given
# number of seconds. Fails when the fuzzer finds anything; the input that
# did it is left in WORK_DIR. Usage: fuzz.sh FUZZER WORK_DIR [SECONDS]
set -euo pipefail
fuzzer=$(realpath "${1:?usage: fuzz.sh FUZZER WORK_DIR [SECONDS]}")
work=$(realpath -m "${2:?usage: fuzz.sh FUZZER WORK_DIR [SECONDS]}")
seconds=${3:-60}
mkdir -p "$work/seeds" "$work/corpus"

/usr/bin/python3 - "$work/seeds" <<'PY'
import os, random, sys, zlib

out = sys.argv[1]
rng = random.Random(1951)

def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()

words = b"the window of the stored block and the fixed code of the dynamic block ".split()
kinds = {
    "empty": b"",
    "byte": b"a",
    "text": b" ".join(rng.choice(words) for _ in range(900)),
    "noise": bytes(rng.getrandbits(8) for _ in range(3000)),
    "runs": b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 300) for _ in range(40)),
    "window": bytes(rng.getrandbits(8) for _ in range(600)) * 60,   # matches across 32 KiB
}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE}
for name, data in kinds.items():
    for level in (0, 1, 6, 9):
        for sname, strategy in strategies.items():
            stream = raw(data, level, strategy)
            if len(stream) <= 8192:
                with open(os.path.join(out, f"{name}-{level}-{sname}"), "wb") as f:
                    f.write(stream)

# By hand: a final stored block of length 0, a fixed block with only its end
# code, block type 3, and a stored block whose NLEN is wrong.
for name, data in {"stored-empty": b"\x01\x00\x00\xff\xff", "fixed-empty": b"\x03\x00",
                   "type3": b"\x07", "stored-bad-nlen": b"\x01\x03\x00\xfc\xfeabc"}.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY

cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" corpus seeds

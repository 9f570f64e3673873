"""Whole trees under Wine against Info-ZIP unzip as the oracle: archives made
by sfxmake and by other tools (Info-ZIP zip, Python's zipfile, 7-Zip,
bsdtar) wrapped with sfxmake --zip, at every DEFLATE level, extract to the
same names, bytes and modification times as unzip gives natively from the
same archive (7-Zip's: the input's own times), in UTC and in a time zone
with summer time."""
import os
import random
import subprocess
from datetime import datetime, timezone
from pathlib import Path

import pytest

from fixtures.archive_tools import TOOLS, make_self_extractor
from fixtures.extract_sfx import extract, tree
from harness import make_sfx

SUMMER = datetime(2021, 7, 15, 12, 34, 56, tzinfo=timezone.utc).timestamp()
WINTER = datetime(2021, 1, 10, 8, 0, 0, tzinfo=timezone.utc).timestamp()


def text(rng, size) -> bytes:
    words = [b"zip", b"entry", b"folder", b"stream", b"window", b"header", b"\n"]
    return b" ".join(rng.choice(words) for _ in range(size // 4))[:size]


def make_input(root: Path):
    """Stored and compressible data, empty files and folders, deep folders,
    names with blanks and with letters of code page 1252 (the euro sign is
    0x80 there). Times fall in summer and in winter, on even seconds, which
    the DOS format keeps exactly."""
    rng = random.Random(7)
    files = {
        "readme.txt": text(rng, 12000),
        "empty.txt": b"",
        "big.bin": text(rng, 150000) + rng.randbytes(150000),
        "exact.bin": rng.randbytes(2048),
        "folder with spaces/file name with spaces.txt": text(rng, 3000),
        "caf\u00e9/\u00dcbersicht \u00f1 \u20ac.txt": text(rng, 500),
        "deep/a/b/c/d/e/f/g/h/i/deep.txt": b"deep",
    }
    for n, (name, data) in enumerate(sorted(files.items())):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        stamp = SUMMER if n % 2 else WINTER
        os.utime(path, (stamp, stamp))
    (root / "empty folder").mkdir()
    return files


BERLIN = "Europe/Berlin"
CASES = ([("UTC", "sfxmake-%d" % level) for level in range(10)]
         + [("UTC", tool) for tool in TOOLS]
         + [(BERLIN, tool) for tool in ("sfxmake-6", "zip-6", "python-9", "7zz-5", "bsdtar-deflate")])


@pytest.mark.parametrize("tz, maker", CASES, ids=["%s-%s" % c for c in CASES])
def test_tree_matches_unzip(stub, tmp_path, tz, maker):
    source = tmp_path / "input"
    source.mkdir()
    files = make_input(source)
    exe = tmp_path / "setup.exe"
    archive = make_self_extractor(maker, source, exe, tz)

    oracle = tmp_path / "unzip"
    # unzip warns (code 1) about the program in front of a self-extractor's archive
    result = subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(oracle)],
                            env=dict(os.environ, TZ=tz, LC_ALL="C.UTF-8"),
                            capture_output=True, timeout=120)
    assert result.returncode <= 1, result.stderr
    expected = tree(oracle)
    # The oracle itself must hold the input, or the comparison proves nothing.
    assert {name: entry[0] for name, entry in expected.items() if entry} == \
        {name.replace("/", os.sep): data for name, data in files.items()}

    if maker.startswith("7zz-"):
        # 7-Zip records the exact times in the central directory alone, which
        # unzip does not read, and its DOS times in summer time are an hour
        # off; the stub gets the NTFS times that sfxmake --zip carries into
        # the local headers, so the input's own times are the oracle here.
        expected = {name: entry and (entry[0], int((source / name).stat().st_mtime))
                    for name, entry in expected.items()}
    out = tmp_path / "stub"
    assert extract(stub, exe, out, env={"TZ": tz}) == len(files)
    assert tree(out) == expected


CHUNK = 4 << 20     # sfxmake compresses a file larger than this in chunks of it


def test_large_files_in_chunks(stub, tmp_path):
    """Files of several chunks, one ending on a chunk boundary and one a byte
    past it, with text and random bytes in turn, are one DEFLATE stream each
    for the stub: it extracts them as unzip -t tests them."""
    rng = random.Random(17)
    part = text(rng, CHUNK // 2)
    mixed = b"".join(part if n % 2 else rng.randbytes(CHUNK // 2) for n in range(4))
    files = {"exact.txt": text(rng, 2 * CHUNK), "over.bin": mixed + b"!"}
    exe = make_sfx(tmp_path, files, ["--threads", "4"])
    result = subprocess.run(["unzip", "-t", str(exe)], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = tmp_path / "stub"
    assert extract(stub, exe, out) == len(files)
    assert {name: entry[0] for name, entry in tree(out).items()} == files

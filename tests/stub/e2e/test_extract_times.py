"""File times across time zones: an archive made in one zone and unpacked in
another gives every file the instant the archive records (the extended
timestamp of Info-ZIP zip, bsdtar and sfxmake, the NTFS times of 7-Zip, which
sfxmake --zip carries from the central directory into the local headers).
An archive that records only the DOS time gives the local reading of it, as
Info-ZIP unzip does in the same zone."""
import os
import subprocess
from datetime import datetime, timezone

import pytest

from fixtures.archive_tools import make_self_extractor
from fixtures.extract_sfx import extract, tree

BERLIN = "Europe/Berlin"
# Summer and winter in Berlin, and an odd second, which a DOS time cannot hold.
TIMES = {
    "summer.txt": datetime(2021, 7, 15, 12, 34, 56, tzinfo=timezone.utc).timestamp(),
    "winter.txt": datetime(2021, 1, 10, 8, 0, 0, tzinfo=timezone.utc).timestamp(),
    "sub/odd second.txt": datetime(2019, 3, 31, 0, 30, 1, tzinfo=timezone.utc).timestamp(),
}
RECORDS_INSTANT = {"sfxmake", "zip-6", "bsdtar-deflate", "7zz-5"}
CASES = [("UTC", BERLIN, maker) for maker in ("sfxmake", "zip-6", "bsdtar-deflate", "7zz-5", "python-9")] \
    + [(BERLIN, "UTC", maker) for maker in ("sfxmake", "zip-6", "7zz-5")]


def make_input(root):
    for name, stamp in TIMES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode() * 50)
        os.utime(path, (stamp, stamp))


def unzip_times(archive, out, tz):
    result = subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(out)],
                            env=dict(os.environ, TZ=tz, LC_ALL="C.UTF-8"), capture_output=True, timeout=120)
    assert result.returncode <= 1, result.stderr
    return {name: entry[1] for name, entry in tree(out).items() if entry}


@pytest.mark.parametrize("made_in, run_in, maker", CASES, ids=["%s-to-%s-%s" % c for c in CASES])
def test_times_survive_the_zone_change(stub, tmp_path, made_in, run_in, maker):
    source = tmp_path / "input"
    source.mkdir()
    make_input(source)
    exe = tmp_path / "setup.exe"
    archive = make_self_extractor(maker, source, exe, made_in)

    out = tmp_path / "stub"
    assert extract(stub, exe, out, env={"TZ": run_in}) == len(TIMES)
    got = {name: entry[1] for name, entry in tree(out).items() if entry}
    if maker in RECORDS_INSTANT:
        assert got == {name.replace("/", os.sep): int(stamp) for name, stamp in TIMES.items()}
    else:
        # Only the DOS time: wall-clock time of the zone it was made in, read
        # in the zone of the run, exactly as unzip reads it there.
        assert got == unzip_times(archive, tmp_path / "unzip", run_in)
        assert got != {name.replace("/", os.sep): int(stamp) for name, stamp in TIMES.items()}


def test_sfxmake_records_the_instant_for_zip_tools(tmp_path):
    """unzip, in another zone than the build's, gives sfxmake's files their
    exact times too: the field is in the local and the central headers."""
    source = tmp_path / "input"
    source.mkdir()
    make_input(source)
    exe = tmp_path / "setup.exe"
    make_self_extractor("sfxmake", source, exe, "UTC")
    assert unzip_times(exe, tmp_path / "unzip", BERLIN) == \
        {name.replace("/", os.sep): int(stamp) for name, stamp in TIMES.items()}

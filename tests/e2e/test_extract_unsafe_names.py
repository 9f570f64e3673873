"""Entry names that would write outside the destination folder or open a
device end the run with a message that names them; nothing is written
outside the destination. (The full table of names is in
tests/win/archive_paths_test.cpp; here a few of each kind run for real.)"""
import os

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import expect_failure, wrap_archive

MARK = "escaped"        # every hostile name carries it; no test path does

HOSTILE = [
    "../escaped.txt",
    "..\\escaped.txt",
    "docs/../../escaped.txt",
    "/../escaped.txt",
    ".. /escaped.txt",
    "../escaped-folder/",
    "//server/share/escaped.txt",
    "C:/escaped.txt",
    "Z:/tmp/escaped.txt",
    "escaped.txt:stream",
    "CON",
    "nul .txt",
    "escaped/AUX/x.txt",
    "COM1.log",
]


def listing(root):
    return {os.path.join(folder, name) for folder, folders, files in os.walk(root)
            for name in folders + files}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_name_ends_the_run(stub, tmp_path, wine_session, name):
    first = z.Entry("first.txt", b"kept")
    archive, _ = z.build([first, z.Entry(name, b"must not be written"), z.Entry("last.txt", b"x")])
    exe = wrap_archive(tmp_path, archive)
    out = tmp_path / "out"
    around = tmp_path.parent
    before = listing(around)
    expect_failure(stub, exe, out,
                   "The file name %s in this Zip file points outside the destination folder "
                   "or names a device; unzip operation cancelled." % name)
    assert sorted(os.listdir(out)) == ["first.txt"]
    made = listing(around) - before
    assert not [p for p in made if MARK in os.path.relpath(p, around)], made
    assert not list((wine_session.prefix / "drive_c").glob(MARK + "*"))
    assert not os.path.exists("/tmp/escaped.txt")

"""The mark of the web, under Wine: a self-extractor whose own file carries an
Internet or Restricted zone gives every file it writes, overwritten ones too,
the Zone.Identifier stream that Windows' unzip writes; without such a mark
nothing changes, and a stream that cannot be written never fails the run.
Wine keeps a stream "name:Zone.Identifier" as a file of that name beside the
file, so the tests prepare the mark and read the results as plain files."""
import os
import re

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import EXIT_DONE, dialog_caption, expect_failure_automatic, wrap_archive
from harness import winpath

STREAM = ":Zone.Identifier"
FILES = {
    "setup/tool.exe": b"MZ a program",
    "setup/docs/report.doc": b"a document",
    "setup/docs/deep/notes.txt": b"notes",
    "readme.txt": b"new readme",
}
OLD_STREAM = b"[ZoneTransfer]\r\nZoneId=1\r\n"     # an overwritten file's mark before the run


def stream_of(path):
    return path.parent / (path.name + STREAM)


def expected_mark(zone, exe) -> bytes:
    return ("[ZoneTransfer]\r\nZoneId=%d\r\nReferrerUrl=%s\r\n" % (zone, winpath(exe))).encode()


def marks(out) -> dict:
    """{relative path of a file: its stream's bytes, or None} for every
    extracted file (not the streams themselves, not folders)."""
    found = {}
    for folder, _, files in os.walk(out):
        for name in files:
            if name.endswith(STREAM):
                continue
            path = os.path.join(folder, name)
            stream = path + STREAM
            found[os.path.relpath(path, out).replace(os.sep, "/")] = (
                open(stream, "rb").read() if os.path.isfile(stream) else None)
    return found


def streams(out) -> set:
    return {os.path.relpath(os.path.join(folder, name), out).replace(os.sep, "/")
            for folder, folders, files in os.walk(out) for name in folders + files
            if name.endswith(STREAM)}


def run_automatic(stub, exe, out):
    with stub(exe, " /auto %s" % winpath(out)) as run:
        run.allow_windows(caption=re.compile("^" + re.escape(dialog_caption(exe)) + "$"))
        run.expect_exit(EXIT_DONE)


@pytest.fixture
def prepared(tmp_path):
    """A self-extractor of FILES that overwrites without asking, and a
    destination that already holds readme.txt with a mark of its own."""
    archive, _ = z.build([z.Entry(name, data) for name, data in FILES.items()])
    exe = wrap_archive(tmp_path, archive, ["--overwrite"])
    out = tmp_path / "out"
    out.mkdir()
    (out / "readme.txt").write_bytes(b"old readme")
    stream_of(out / "readme.txt").write_bytes(OLD_STREAM)
    return exe, out


@pytest.mark.parametrize("zone", [3, 4])
def test_marked_program_marks_every_file_it_writes(stub, prepared, zone):
    exe, out = prepared
    # As a browser writes it: the URLs after the zone are not needed.
    stream_of(exe).write_bytes(b"[ZoneTransfer]\r\nZoneId=%d\r\nReferrerUrl=https://example.test/\r\n"
                               b"HostUrl=https://example.test/setup.exe?" % zone + b"x" * 900 + b"\r\n")
    run_automatic(stub, exe, out)
    assert (out / "readme.txt").read_bytes() == b"new readme"
    mark = expected_mark(zone, exe)
    assert marks(out) == {name: mark for name in FILES}
    # Folders get no mark.
    assert streams(out) == {name + STREAM for name in FILES}


@pytest.mark.parametrize("mark", [
    None,                                                   # not from the Internet
    b"[ZoneTransfer]\r\nZoneId=2\r\n",                      # the Trusted sites zone
    b"[ZoneTransfer]\r\nZoneId=0\r\n",                      # this computer
    b"[ZoneTransfer]\r\nZoneId=3x\r\n",                     # malformed value
    b"ZoneId=3\r\n[ZoneTransfer]\r\n",                      # outside its section
    b"[ZoneTransfer]\r\n" + b"HostUrl=" + b"x" * 600 + b"\r\nZoneId=3\r\n",  # beyond what is read
], ids=["unmarked", "zone2", "zone0", "malformed", "outside-section", "zone-too-far"])
def test_no_usable_mark_changes_nothing(stub, prepared, mark):
    exe, out = prepared
    if mark is not None:
        stream_of(exe).write_bytes(mark)
    run_automatic(stub, exe, out)
    assert (out / "readme.txt").read_bytes() == b"new readme"
    # The overwritten file keeps the mark it had; no other file gets one.
    assert marks(out) == {name: (OLD_STREAM if name == "readme.txt" else None) for name in FILES}


def test_a_stream_that_cannot_be_written_fails_nothing(stub, prepared):
    exe, out = prepared
    stream_of(exe).write_bytes(b"[ZoneTransfer]\r\nZoneId=3\r\n")
    # Under Wine a folder of the stream's name stands where the stream would
    # go, as a file system without streams refuses it.
    blocked = stream_of(out / "setup" / "tool.exe")
    blocked.mkdir(parents=True)
    run_automatic(stub, exe, out)
    assert (out / "setup" / "tool.exe").read_bytes() == FILES["setup/tool.exe"]
    assert blocked.is_dir() and not os.listdir(blocked)
    mark = expected_mark(3, exe)
    assert marks(out) == {name: (None if name == "setup/tool.exe" else mark) for name in FILES}


def test_an_entry_cannot_name_the_mark_itself(stub, tmp_path):
    archive, _ = z.build([z.Entry("first.txt", b"kept"),
                          z.Entry("first.txt" + STREAM, b"[ZoneTransfer]\r\nZoneId=0\r\n")])
    exe = wrap_archive(tmp_path, archive)
    stream_of(exe).write_bytes(b"[ZoneTransfer]\r\nZoneId=3\r\n")
    out = tmp_path / "out"
    expect_failure_automatic(
        stub, exe, out,
        "The file name first.txt%s in this Zip file points outside the destination folder, "
        "names a device or holds a character that Windows does not allow; unzip "
        "operation cancelled." % STREAM)
    assert marks(out) == {"first.txt": expected_mark(3, exe)}


def test_a_name_that_windows_trims_is_marked_under_the_trimmed_name(stub, tmp_path):
    # Windows drops the dots and blanks at the end of a path, so these
    # entries become tool.exe and report.doc; the mark must go there, not to
    # a stream of some other file "tool.exe.".
    archive, _ = z.build([z.Entry("tool.exe.", b"MZ"), z.Entry("docs/report.doc . ", b"doc")])
    exe = wrap_archive(tmp_path, archive)
    stream_of(exe).write_bytes(b"[ZoneTransfer]\r\nZoneId=3\r\n")
    out = tmp_path / "out"
    run_automatic(stub, exe, out)
    mark = expected_mark(3, exe)
    assert marks(out) == {"tool.exe": mark, "docs/report.doc": mark}
    assert streams(out) == {"tool.exe" + STREAM, "docs/report.doc" + STREAM}

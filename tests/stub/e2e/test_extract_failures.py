"""Every way a run can fail under Wine, with its exact message: the files
written before stay, the one being written stays as it is, the dialog ends
and the process exits with 0."""
import os
import subprocess
import zlib
from datetime import datetime

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_FAILED, dialog_caption, expect_failure,
                                  expect_failure_automatic, read_error, wrap_archive)
from harness import SfxFile, winpath

FIRST = z.Entry("first.txt", b"the first file is complete", when=datetime(2020, 5, 6, 7, 8, 10))
SECOND_DATA = bytes(range(256)) * 20          # 5,120 bytes: two full buffers and a part


def second(**fields):
    return z.Entry("second.bin", SECOND_DATA, **{"method": 0, **fields})


def assert_first_file_kept(out):
    path = out / "first.txt"
    assert path.read_bytes() == FIRST.data
    assert int(path.stat().st_mtime) == int(FIRST.when.timestamp())


def cut(archive_and_layout, where):
    archive, layout = archive_and_layout
    return archive[:where(layout)]


# (what is cut, where the archive ends, read error code)
CUTS = [
    ("between two records", lambda l: l.locals[1], 9),
    ("in a local header", lambda l: l.locals[1] + 4 + 10, 4),
    ("in an entry name", lambda l: l.locals[1] + 30 + 3, 1),
    ("in a central header", lambda l: l.central[0] + 4 + 20, 6),
    ("in the end record", lambda l: l.end + 4 + 10, 7),
]


@pytest.mark.parametrize("what, where, code", CUTS, ids=[c[0] for c in CUTS])
def test_cut_archive_is_a_read_error(stub, tmp_path, what, where, code):
    exe = wrap_archive(tmp_path, cut(z.build([FIRST, second()]), where))
    out = tmp_path / "out"
    expect_failure(stub, exe, out, read_error(exe, code))
    assert_first_file_kept(out)


def test_cut_inside_skipped_data_shows_at_the_next_signature(stub, tmp_path):
    # A folder entry's data is skipped with a seek; past the end of the file
    # the next signature comes up short.
    built = z.build([FIRST, z.Entry("folder/", method=0, payload=b"x" * 100, uncompressed_size=0)])
    exe = wrap_archive(tmp_path, cut(built, lambda l: l.data[1] + 50))
    expect_failure(stub, exe, tmp_path / "out", read_error(exe, 9))
    assert_first_file_kept(tmp_path / "out")


def test_cut_in_the_data_of_an_entry_leaves_the_part_written(stub, tmp_path):
    exe = wrap_archive(tmp_path, cut(z.build([FIRST, second()]), lambda l: l.data[1] + 3000))
    out = tmp_path / "out"
    expect_failure(stub, exe, out, read_error(exe, 2))
    assert_first_file_kept(out)
    # One full buffer went out before the data ran short; the file has no
    # time of its own (the recorded one is from 2021).
    partial = out / "second.bin"
    assert partial.read_bytes() == SECOND_DATA[:2048]
    assert partial.stat().st_mtime > datetime(2022, 1, 1).timestamp()


def test_bad_crc_names_both_values_and_keeps_the_file(stub, tmp_path):
    recorded = 0x0BADC0DE
    archive, _ = z.build([FIRST, second(crc=recorded)])
    out = tmp_path / "out"
    computed = zlib.crc32(SECOND_DATA)
    expect_failure(stub, wrap_archive(tmp_path, archive), out,
                   "ZIP damaged: file %s: Bad CRC %08x (should be %08x).  "
                   "Possible cause: file transfer error." % (winpath(out / "second.bin"),
                                                              computed, recorded))
    assert_first_file_kept(out)
    # Complete, and with its time.
    assert (out / "second.bin").read_bytes() == SECOND_DATA
    assert int((out / "second.bin").stat().st_mtime) == int(second().when.timestamp())


@pytest.mark.parametrize("existing", [None, b"an existing file, kept whole"], ids=["new", "existing"])
def test_unsupported_method_is_refused_before_its_file_is_made(stub, tmp_path, existing):
    # With overwriting on, the file of that name was once made empty before
    # the method was looked at.
    out = tmp_path / "out"
    if existing is not None:
        out.mkdir()
        (out / "second.bin").write_bytes(existing)
    archive, _ = z.build([FIRST, second(method=12, payload=b"BZh91AY&SY")])
    exe = wrap_archive(tmp_path, archive, options=["--overwrite"])
    expect_failure(stub, exe, out, "Unsupported compression method")
    assert_first_file_kept(out)
    if existing is None:
        assert not (out / "second.bin").exists()
    else:
        assert (out / "second.bin").read_bytes() == existing


def test_unknown_signature_is_a_bad_header(stub, tmp_path):
    archive, layout = z.build([FIRST, second()])
    damaged = archive[:layout.locals[1]] + b"PK\x09\x09" + archive[layout.locals[1] + 4:]
    out = tmp_path / "out"
    expect_failure(stub, wrap_archive(tmp_path, damaged), out,
                   "Invalid ZIP header.  Possible cause: file transfer error.")
    assert_first_file_kept(out)
    assert not (out / "second.bin").exists()


def test_folder_that_cannot_be_made(stub, tmp_path):
    # The destination runs through a file: the folder below it cannot exist.
    (tmp_path / "plain-file").write_bytes(b"")
    out = tmp_path / "plain-file" / "sub"
    archive, _ = z.build([FIRST])
    expect_failure(stub, wrap_archive(tmp_path, archive), out,
                   'Could not create "%s" - unzip operation cancelled.' % winpath(out))


def test_output_file_that_cannot_be_made(stub, tmp_path):
    out = tmp_path / "out"
    (out / "second.bin").mkdir(parents=True)     # a folder holds the file's name
    archive, _ = z.build([FIRST, second()])
    exe = wrap_archive(tmp_path, archive, options=["--overwrite"])
    expect_failure(stub, exe, out, "Can't create output file: %s" % winpath(out / "second.bin"))
    assert_first_file_kept(out)


def test_output_path_too_long_is_refused_whole(stub, tmp_path):
    # The folder and the name fit their own limits, but joined they exceed
    # the 263 characters of an output path: never cut into another name.
    out = tmp_path / "out"
    name = "d" * 90 + "/" + "f" * 100 + ".txt"
    joined = winpath(out) + "\\" + name.replace("/", "\\")
    assert len(joined) > 263 and len(winpath(out)) <= 260
    archive, _ = z.build([FIRST, z.Entry(name, b"too deep")])
    expect_failure(stub, wrap_archive(tmp_path, archive), out,
                   "Can't create output file: %s" % joined)
    assert_first_file_kept(out)
    assert sorted(os.listdir(out)) == ["first.txt"]


def test_drive_that_does_not_exist_is_named_by_its_letter(stub, tmp_path, wine_session):
    assert not (wine_session.prefix / "dosdevices" / "q:").exists()
    archive, _ = z.build([FIRST])
    expect_failure(stub, wrap_archive(tmp_path, archive), "Q:\\out",
                   "Drive Q is not a valid drive, unzip operation cancelled.")


def test_archive_offset_that_cannot_be_reached(stub, tmp_path):
    archive, _ = z.build([FIRST])
    exe = wrap_archive(tmp_path, archive)
    sfx = SfxFile(exe)
    # Past 2 GB the seek fails. Without settings, end-record check and
    # self-check, start-up does not read there before the run does.
    sfx.archive_offset = 0x80000000
    sfx.settings_offset = 0
    sfx.end_record_offset = 0
    sfx.self_crc = 0
    sfx.save()
    expect_failure(stub, exe, tmp_path / "out",
                   "I/O error on file.  Possible cause: file transfer error.")
    assert not (tmp_path / "out").exists()


def test_failure_in_automatic_mode_ends_after_its_message(stub, tmp_path):
    archive, layout = z.build([FIRST, second()])
    out = tmp_path / "out"
    exe = wrap_archive(tmp_path, archive[:layout.locals[1]], options=["--auto", "--folder", winpath(out)])
    with stub(exe) as run:
        run.allow_windows(caption=dialog_caption(exe))
        box = run.expect_window(caption=CAPTION, text=read_error(exe, 9))
        box.press("OK")
        run.expect_exit(EXIT_FAILED)
    assert_first_file_kept(out)


def listing(root):
    """Every path under root, except the harness's own driver logs."""
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, folders, files in os.walk(root) for name in folders + files
            if not name.startswith("driver-")}


@pytest.fixture
def small_disk(tmp_path):
    """mount(name, size, folders=(), read_only=False) -> a tmpfs of that size
    under tmp_path, with those folders made on it, then made read-only if
    asked. Every disk is unmounted at the end of the test."""
    mounted = []

    def mount(name, size, folders=(), read_only=False):
        if os.geteuid() != 0:
            pytest.skip("mounting a tmpfs needs root")
        where = tmp_path / name
        where.mkdir()
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size,
                               "tmpfs", str(where)], capture_output=True, text=True)
        if made.returncode != 0:
            pytest.skip("cannot mount a tmpfs here: %s" % made.stderr.strip())
        mounted.append(where)
        for folder in folders:
            (where / folder).mkdir(parents=True)
        if read_only:
            subprocess.run(["mount", "-o", "remount,ro", str(where)], check=True)
        return where

    yield mount
    for where in reversed(mounted):
        # A Wine server that still holds the folder makes it busy: then it
        # goes as soon as it is let go.
        if subprocess.run(["umount", str(where)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(where)], check=True)


def test_disk_full_names_the_file_and_keeps_those_before(stub, tmp_path, small_disk):
    disk = small_disk("disk", "64k")
    out = disk / "out"
    big = bytes(range(256)) * 1024                  # 256 KiB, four times the disk
    archive, _ = z.build([FIRST, second(), z.Entry("big.bin", big), z.Entry("last.txt", b"never")])
    exe = wrap_archive(tmp_path, archive)
    around = listing(tmp_path.parent)
    expect_failure_automatic(stub, exe, out,
                             "Error writing to %s.  Possible cause: disk full." % winpath(out / "big.bin"))
    assert_first_file_kept(out)
    assert (out / "second.bin").read_bytes() == SECOND_DATA
    written = (out / "big.bin").read_bytes()
    assert 0 < len(written) < len(big) and written == big[:len(written)]
    assert listing(disk) == {"out", "out/first.txt", "out/second.bin", "out/big.bin"}
    assert listing(tmp_path.parent) - around == {
        os.path.relpath(disk / p, tmp_path.parent) for p in listing(disk)}


# (what the destination is, folders on the read-only disk, destination, entry
# name, message given the destination)
READ_ONLY = [
    ("existing folder", ["out"], "out", "first.txt",
     lambda out: "Can't create output file: %s" % winpath(out / "first.txt")),
    ("the disk's root", [], "", "first.txt",
     lambda out: "Can't create output file: %s" % winpath(out / "first.txt")),
    ("folder to be made", [], "new", "first.txt",
     lambda out: 'Could not create "%s" - unzip operation cancelled.' % winpath(out)),
    ("folder of the entry to be made", ["out"], "out", "docs/first.txt",
     lambda out: 'Could not create "%s" - unzip operation cancelled.' % winpath(out / "docs")),
]


@pytest.mark.parametrize("what, folders, destination, name, message", READ_ONLY,
                         ids=[c[0] for c in READ_ONLY])
def test_read_only_destination_writes_nothing(stub, tmp_path, small_disk,
                                              what, folders, destination, name, message):
    disk = small_disk("disk", "64k", folders, read_only=True)
    out = disk / destination if destination else disk
    archive, _ = z.build([z.Entry(name, FIRST.data), second()])
    exe = wrap_archive(tmp_path, archive)
    before = listing(tmp_path.parent)
    expect_failure_automatic(stub, exe, out, message(out))
    assert listing(tmp_path.parent) == before

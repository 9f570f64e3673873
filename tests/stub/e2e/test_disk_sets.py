"""Disk sets under Wine: a set made with sfxmake --span, started as
A:\\SETUP.EXE from a removable drive A: that holds one disk folder at a time.
The test changes the disk while a prompt is open (Wine's mount manager
defines the drive anew) and then presses the prompt's button. Every prompt
is read with its exact text, caption and buttons."""
import io
import os
import random
import re
import struct
import subprocess
import zipfile
from datetime import datetime, timezone

import pytest

from fixtures.disk_set import DRIVE, FloppyDrive, disk_label, make_set
from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, EXIT_FAILED, expect_success,
                                  open_dialog, press_unzip, tree)
from harness import winpath

PROGRAM = DRIVE + "\\SETUP.EXE"
MAIN_DIALOG = re.compile("^Korvel Self-Extractor - ")
SPAN_SIZE = "48k"                # disk 1 holds the 30 KB program and the start of the archive
STAMP = datetime(2020, 5, 17, 9, 41, 30, tzinfo=timezone.utc).timestamp()
HEADER_CORRUPT = ("Korvel Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")


def insert_text(number: int) -> str:
    return "Please insert disk %d in drive %s." % (number, DRIVE)


def label_text(number: int) -> str:
    return ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            "Insert disk number %d." % number)


@pytest.fixture
def floppy(wine_session):
    drive = FloppyDrive(wine_session)
    yield drive
    drive.eject()


def make_input(root):
    """A compressible text whose DEFLATE data crosses from disk 1 to disk 2,
    random bytes (stored) that cross from disk 2 to disk 3, small files
    around them."""
    rng = random.Random(8)
    words = [b"disk", b"label", b"segment", b"drive", b"prompt", b"\r\n"]
    files = {
        "a first.txt": b"on the first disk\r\n",
        "b text.txt": b" ".join(rng.choice(words) for _ in range(45000)),
        "c random.bin": rng.randbytes(52000),
        "docs/d last.txt": b"on the last disk\r\n",
    }
    root.mkdir(parents=True)
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (STAMP, STAMP))
    return files


def joined(disks, segment: str) -> bytes:
    return b"".join((disk / segment).read_bytes() for disk in disks)


def data_ranges(archive: bytes):
    """(name, first data byte, end of data) of every entry, from the central
    directory and each local header."""
    ranges = []
    with zipfile.ZipFile(io.BytesIO(archive)) as zf:
        for info in zf.infolist():
            name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            ranges.append((info.filename, start, start + info.compress_size))
    return ranges


def disk_ends(disks, segment: str):
    ends, total = [], 0
    for disk in disks:
        total += (disk / segment).stat().st_size
        ends.append(total)
    return ends


def unzip_tree(tmp_path, archive: bytes):
    path = tmp_path / "joined.zip"
    path.write_bytes(archive)
    oracle = tmp_path / "unzip"
    result = subprocess.run(["unzip", "-q", "-o", str(path), "-d", str(oracle)],
                            capture_output=True, timeout=120)
    assert result.returncode <= 1, result.stderr     # 1: the program in front of the archive
    return tree(oracle)


@pytest.fixture(params=["exe", "zip"])
def three_disks(request, tmp_path):
    """A 3-disk set in either segment mode, with the tree that unzip makes of
    its joined segments; entries' data cross both disk changes."""
    first = request.param
    files = make_input(tmp_path / "input")
    disks = make_set(tmp_path / "input", tmp_path / "set", ["--span", SPAN_SIZE, "--first-segment", first])
    segment = "setup.exe" if first == "exe" else "setup.zip"
    archive = joined(disks, segment)
    assert len(disks) == 3
    ranges = data_ranges(archive)
    for end in disk_ends(disks, segment)[:-1]:
        assert any(start < end < stop for _, start, stop in ranges), "no entry crosses %d" % end
    expected = unzip_tree(tmp_path, archive)
    assert {name: entry[0] for name, entry in expected.items() if entry} == \
        {name.replace("/", os.sep): data for name, data in files.items()}
    return disks, expected


def change_disk(run, floppy, disks, number):
    """Takes the prompt for disk `number` (the drive holds the disk before
    it), puts that disk in and presses OK."""
    box = run.expect_window(caption=CAPTION, text=insert_text(number))
    assert box.buttons == ["OK", "Cancel"]
    assert not box.has_icon()
    floppy.insert(disks[number - 1], disk_label(number))
    box.press("OK")
    box.wait_closed()


def test_three_disks_unzip_like_unzip(stub, floppy, tmp_path, three_disks):
    disks, expected = three_disks
    floppy.insert(disks[0], disk_label(1))
    out = tmp_path / "out"
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        # Disk 1 is in the drive: start-up and the run's start ask nothing.
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        for number in (2, 3):
            change_disk(run, floppy, disks, number)
        assert expect_success(run) == 4
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert tree(out) == expected


def test_automatic_mode_still_asks_for_each_disk(stub, floppy, tmp_path, three_disks):
    disks, expected = three_disks
    floppy.insert(disks[0], disk_label(1))
    out = tmp_path / "out"
    with stub(disks[0] / "setup.exe", " /auto " + winpath(out), program=PROGRAM) as run:
        run.allow_windows(caption=MAIN_DIALOG)
        for number in (2, 3):
            change_disk(run, floppy, disks, number)
        run.expect_exit(EXIT_DONE)
    assert tree(out) == expected


@pytest.fixture
def set_of_three(tmp_path):
    make_input(tmp_path / "input")
    return make_set(tmp_path / "input", tmp_path / "set", ["--span", SPAN_SIZE])


def test_wrong_disk_asks_again_and_cancel_ends_the_run(stub, floppy, tmp_path, set_of_three):
    disks = set_of_three
    floppy.insert(disks[0], disk_label(1))
    out = tmp_path / "out"
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text=insert_text(2))
        assert box.owner == dialog.hwnd
        floppy.insert(disks[2], disk_label(3))         # the wrong one: asked again
        box.press("OK")
        change_disk(run, floppy, disks, 2)
        change_disk(run, floppy, disks, 3)
        assert expect_success(run) == 4
        # Every run starts at disk 1, and disk 3 is in the drive.
        press_unzip(dialog, out, overwrite=1)
        box = run.expect_window(caption=CAPTION, text=insert_text(1))
        box.press("Cancel")
        # "Unzip Aborted": the dialog ends, and so does the program.
        dialog.wait_closed()
        run.expect_exit(EXIT_DECLINED)
    assert (out / "docs" / "d last.txt").read_bytes() == b"on the last disk\r\n"


def test_unlabelled_disk_asks_abort_retry_ignore(stub, floppy, tmp_path, set_of_three):
    disks = set_of_three
    blank = tmp_path / "blank"
    blank.mkdir()
    floppy.insert(disks[0], "")
    out = tmp_path / "out"

    def expect_label_box(number):
        box = run.expect_window(caption=CAPTION, text=label_text(number))
        assert box.buttons == ["Abort", "Retry", "Ignore"]
        assert box.has_icon()
        return box

    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        box = expect_label_box(1)
        box.press("Retry")                      # still no label: asked again
        box = expect_label_box(1)
        floppy.insert(disks[0], disk_label(1))
        box.press("Retry")
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text=insert_text(2))
        floppy.insert(blank, "")
        box.press("OK")
        box = expect_label_box(2)
        floppy.insert(disks[1], disk_label(2))
        box.press("Retry")
        box = run.expect_window(caption=CAPTION, text=insert_text(3))
        floppy.eject()                          # no disk at all reads as no label
        box.press("OK")
        expect_label_box(3).press("Abort")
        dialog.wait_closed()
        run.expect_exit(EXIT_DECLINED)
    assert (out / "b text.txt").is_file()
    assert not (out / "docs").exists()


def test_started_from_a_hard_disk_ignore_takes_the_segment_there(stub, tmp_path):
    # The whole set fits on one disk; the hard disk's label names none.
    files = make_input(tmp_path / "input")
    disks = make_set(tmp_path / "input", tmp_path / "set", ["--span", "1.44M"])
    assert len(disks) == 1
    exe = disks[0] / "setup.exe"
    out = tmp_path / "out"
    with stub(exe) as run:
        # Start-up asks for disk 1 twice: once to open it, once for the settings.
        for _ in range(2):
            box = run.expect_window(caption=CAPTION, text=label_text(1))
            assert box.buttons == ["Abort", "Retry", "Ignore"]
            box.press("Ignore")
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text=label_text(1))
        box.press("Ignore")
        assert expect_success(run) == len(files)
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert {name: entry[0] for name, entry in tree(out).items() if entry} == \
        {name.replace("/", os.sep): data for name, data in files.items()}


def test_labelled_disk_without_its_segment_is_header_corrupt(stub, floppy, tmp_path, set_of_three):
    disks = set_of_three
    empty = tmp_path / "empty"
    empty.mkdir()
    floppy.insert(disks[0], disk_label(1))
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, tmp_path / "out")
        box = run.expect_window(caption=CAPTION, text=insert_text(2))
        floppy.insert(empty, disk_label(2))
        box.press("OK")
        box = run.expect_window(caption=CAPTION, text=HEADER_CORRUPT)
        assert box.buttons == ["OK"]
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)


def test_skipped_entries_that_cross_disks_leave_the_next_ones_found(stub, floppy, tmp_path, set_of_three):
    # Kept files are skipped by seeking: what lies past the end of a disk is
    # skipped on the next one, up to the next local header.
    disks = set_of_three
    out = tmp_path / "out"
    out.mkdir()
    for name in ("b text.txt", "c random.bin"):
        (out / name).write_bytes(b"kept")
    floppy.insert(disks[0], disk_label(1))
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        for name, number in (("b text.txt", 2), ("c random.bin", 3)):
            question = "File %s already exists.  Overwrite file?" % winpath(out / name)
            run.expect_window(caption=CAPTION, text=question).press("No")
            change_disk(run, floppy, disks, number)
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "b text.txt").read_bytes() == b"kept"
    assert (out / "c random.bin").read_bytes() == b"kept"
    assert (out / "docs" / "d last.txt").read_bytes() == b"on the last disk\r\n"


def move_cut(disks, segment: str, shift: int):
    """Moves the cut between disk 1 and disk 2 by `shift` bytes: the first
    bytes of disk 2's segment go to the end of disk 1's."""
    first, second = disks[0] / segment, disks[1] / segment
    moved = second.read_bytes()
    first.write_bytes(first.read_bytes() + moved[:shift])
    second.write_bytes(moved[shift:])


def test_kept_file_whose_rest_on_the_next_disk_is_not_a_multiple_of_4(stub, floppy, tmp_path,
                                                                      set_of_three):
    # sfxmake cuts so that 4-byte steps would meet the next header; another
    # writer's cut need not. The rest of the kept file is still skipped
    # exactly, and every later entry is unzipped.
    disks = set_of_three
    archive = joined(disks, "setup.exe")
    start, stop = next((b, e) for name, b, e in data_ranges(archive) if name == "b text.txt")
    assert start < disk_ends(disks, "setup.exe")[0] < stop - 3
    move_cut(disks, "setup.exe", 1)
    out = tmp_path / "out"
    out.mkdir()
    (out / "b text.txt").write_bytes(b"kept")
    floppy.insert(disks[0], disk_label(1))
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        question = "File %s already exists.  Overwrite file?" % winpath(out / "b text.txt")
        run.expect_window(caption=CAPTION, text=question).press("No")
        for number in (2, 3):
            change_disk(run, floppy, disks, number)
        assert expect_success(run) == 3
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "b text.txt").read_bytes() == b"kept"
    assert (out / "c random.bin").stat().st_size == 52000
    assert (out / "docs" / "d last.txt").read_bytes() == b"on the last disk\r\n"


def test_damaged_signature_between_entries_ends_the_run(stub, floppy, tmp_path, set_of_three):
    # Stepping over unknown data would pass over the damaged entry and the
    # run would still report success: it is a damaged archive instead.
    disks = set_of_three
    segment = disks[2] / "setup.exe"
    data = bytearray(segment.read_bytes())
    at = data.index(b"PK\x03\x04")              # "docs/d last.txt", the last entry
    data[at + 2] ^= 0xFF
    segment.write_bytes(bytes(data))
    out = tmp_path / "out"
    floppy.insert(disks[0], disk_label(1))
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        for number in (2, 3):
            change_disk(run, floppy, disks, number)
        box = run.expect_window(caption=CAPTION,
                                text="Invalid ZIP header.  Possible cause: file transfer error.")
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)
    assert not (out / "docs" / "d last.txt").exists()

"""The archive walk under Wine: folder entries, data descriptors, spanning
markers, empty archives and the sizes at the edges of the 2,048-byte
buffers. Archives are written field by field (fixtures/extract_zip.py)."""
import os
from datetime import datetime

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_DONE, expect_failure, expect_success, extract,
                                  open_dialog, press_unzip, wrap_archive)


def local_mtime(when: datetime) -> int:
    """The Unix time of a local date and time of the test's time zone."""
    return int(when.timestamp())


def test_folder_entries_with_and_without_data(stub, tmp_path):
    archive, _ = z.build([
        z.Entry("empty/", method=0),
        # A folder entry that carries data: its two bytes are passed over.
        z.Entry("carrying/", method=0, payload=b"xy", uncompressed_size=0),
        z.Entry("nested/deeper/", method=0),
        z.Entry("after.txt", b"read right after the folders"),
    ])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 1
    assert sorted(os.listdir(out)) == ["after.txt", "carrying", "empty", "nested"]
    assert os.listdir(out / "carrying") == []
    assert os.listdir(out / "nested") == ["deeper"]
    assert (out / "after.txt").read_bytes() == b"read right after the folders"


def test_data_descriptors_are_skipped_whatever_they_hold(stub, tmp_path):
    first = os.urandom(5000)
    archive, _ = z.build([
        z.Entry("one.bin", first, flags=z.FLAG_DESCRIPTOR),
        # 16 bytes that look like nothing: they are skipped, not read.
        z.Entry("two.txt", b"two" * 1000, flags=z.FLAG_DESCRIPTOR, method=0,
                descriptor=b"\xAA" * 16),
        z.Entry("three.txt", b"three"),
    ])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 3
    assert (out / "one.bin").read_bytes() == first
    assert (out / "two.txt").read_bytes() == b"two" * 1000
    assert (out / "three.txt").read_bytes() == b"three"


def test_archive_that_opens_with_the_one_disk_spanning_marker(stub, tmp_path):
    archive, _ = z.build([z.Entry("a.txt", b"alpha")], lead=z.SIG_SPAN_ONE)
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 1
    assert (out / "a.txt").read_bytes() == b"alpha"


def test_spanning_marker_is_a_bad_header_in_a_single_archive(stub, tmp_path):
    archive, _ = z.build([z.Entry("a.txt", b"alpha")], lead=z.SIG_SPAN)
    expect_failure(stub, wrap_archive(tmp_path, archive), tmp_path / "out",
                   "Invalid ZIP header.  Possible cause: file transfer error.")
    assert not (tmp_path / "out" / "a.txt").exists()


def test_archive_without_entries_unzips_nothing(stub, tmp_path):
    archive, _ = z.build([])
    assert extract(stub, wrap_archive(tmp_path, archive), tmp_path / "out") == 0
    # The destination is made only for an entry that needs it.
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("size", [2047, 2048, 2049, 65536 + 2049])
@pytest.mark.parametrize("method", [0, 8])
def test_sizes_around_the_buffer_edges(stub, tmp_path, size, method):
    data = os.urandom(size)
    archive, _ = z.build([z.Entry("edge.bin", data, method=method)])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 1
    assert (out / "edge.bin").read_bytes() == data


def test_empty_entries_get_their_time_and_count(stub, tmp_path):
    when = datetime(2019, 11, 3, 4, 5, 6)
    archive, _ = z.build([
        z.Entry("stored-empty.txt", b"", method=0, when=when),
        z.Entry("deflated-empty.txt", b"", method=8, payload=b"", when=when),
        # No data to decode, so the unknown method is never looked at.
        z.Entry("unknown-method.txt", b"", method=99, when=when),
    ])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 3
    for name in ["stored-empty.txt", "deflated-empty.txt", "unknown-method.txt"]:
        assert (out / name).read_bytes() == b""
        assert int((out / name).stat().st_mtime) == local_mtime(when), name


@pytest.mark.parametrize("time, date, expected", [
    # Each field is clamped on its own: 0xFFFF is 23:59:58, a date of 0 is
    # 1 January 1980.
    (0xFFFF, 0x0000, datetime(1980, 1, 1, 23, 59, 58)),
    # Month 13 is December, day 0 is the 1st.
    (0x0000, (40 << 9) | (13 << 5) | 0, datetime(2020, 12, 1)),
    # 30 February counts on into March, as mktime does for other unzippers.
    (6 << 11, (41 << 9) | (2 << 5) | 30, datetime(2021, 3, 2, 6)),
])
def test_dos_times_are_clamped_and_counted_on(stub, tmp_path, time, date, expected):
    archive, _ = z.build([z.Entry("t.txt", b"t", time=time, date=date)])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 1
    assert int((out / "t.txt").stat().st_mtime) == local_mtime(expected)


def test_name_of_200_bytes_is_accepted(stub, tmp_path):
    name = "n" * 95 + "/" + "m" * 100 + ".txt"
    assert len(name) == 200
    archive, _ = z.build([z.Entry(name, b"long")])
    exe = wrap_archive(tmp_path, archive)
    # A relative folder, under the program's folder, leaves room in the
    # 263-character output path for the whole name.
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, "o")
        assert expect_success(run) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (tmp_path / "o" / name).read_bytes() == b"long"


@pytest.mark.parametrize("where", ["local", "central"])
def test_name_of_201_bytes_is_refused(stub, tmp_path, where):
    long_name = "x" * 197 + ".txt"
    entry = (z.Entry(long_name, b"data") if where == "local"
             else z.Entry("short.txt", b"data", central_name=long_name))
    archive, _ = z.build([entry])
    expect_failure(stub, wrap_archive(tmp_path, archive), tmp_path / "out",
                   "Zip contains filenames longer than are allowed by\nWindows. "
                   "Korvel Self-Extractor cannot process this\nZip file.")
    if where == "central":
        # The entry itself came first and was extracted.
        assert (tmp_path / "out" / "short.txt").read_bytes() == b"data"


def test_nameless_entry_is_passed_over(stub, tmp_path):
    archive, _ = z.build([z.Entry(b"", b"nowhere to go"), z.Entry("kept.txt", b"kept")])
    out = tmp_path / "out"
    assert extract(stub, wrap_archive(tmp_path, archive), out) == 1
    assert os.listdir(out) == ["kept.txt"]


def test_success_box_and_status_line_report_the_count(stub, tmp_path):
    archive, _ = z.build([z.Entry("a.txt", b"a"), z.Entry("b.txt", b"b")])
    exe = wrap_archive(tmp_path, archive)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, tmp_path / "out")
        box = run.expect_window(caption=CAPTION, text="2 file(s) unzipped successfully")
        assert box.owner == dialog.hwnd
        box.press("OK")
        box.wait_closed()
        dialog.wait_for(lambda d: d.control(109).text == "2 file(s) unzipped successfully")
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)

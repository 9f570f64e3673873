"""The progress meter and the status line during a run. Runs are held at an
overwrite question (the run waits inside the box), so what the dialog shows
can be read at a known point of the run; the meter timer is driven by
posting its message, so that nothing depends on how fast the run goes."""
import random
import re

from fixtures.extract_sfx import (CAPTION, EXIT_DONE, IDC_STATUS, SUCCESS, expect_success,
                                  open_dialog, press_unzip)
from harness import SfxFile, make_sfx

IDC_OVERWRITE = 102
IDC_METER = 201
MTR_GETRANGE = 0x0401
MTR_GETPOS = 0x0403
WM_TIMER = 0x0113
BM_SETCHECK = 0x00F1
IDT_METER = 69
OVERWRITE_QUESTION = "already exists.  Overwrite file?"
PIPE_BUFFER = 2048
METER_STEP = 65536


def noise(size: int, seed: int) -> bytes:
    """Bytes that do not compress: the archive is as large as the data."""
    return random.Random(seed).randbytes(size)


def meter_shown(dialog) -> bool:
    dialog.refresh()
    return dialog.control(IDC_METER).visible


def status_of(dialog):
    dialog.refresh()
    status = dialog.control(IDC_STATUS)
    return status.visible, status.text


def overwrite_question(run, name):
    box = run.expect_window(caption=CAPTION, text=re.compile(
        r"^File .*\\%s %s$" % (re.escape(name), re.escape(OVERWRITE_QUESTION))))
    assert box.buttons == ["Yes", "No", "Cancel"]
    return box


def flushed(size: int) -> int:
    """Bytes of an entry that count as written: full 2,048-byte buffers only."""
    return size // PIPE_BUFFER * PIPE_BUFFER


def test_large_archive_shows_the_meter_at_once_with_the_position_before_the_question(
        stub, tmp_path):
    # 600 KiB and a bit before the held file: the meter's last regular update
    # was at a multiple of 64 KiB, so only the update sent with the question
    # gives the position of everything written so far.
    first, held, last = noise(615400, 1), b"held\n", noise(615400, 2)
    exe = make_sfx(tmp_path, {"first.bin": first, "held.txt": held, "last.bin": last})
    sfx = SfxFile(exe)
    assert sfx.end_record_offset >= 0x80000
    total = sfx.total_size
    assert total == len(first) + len(held) + len(last)
    out = tmp_path / "out"
    out.mkdir()
    (out / "held.txt").write_bytes(b"old")

    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        assert not meter_shown(dialog)
        press_unzip(dialog, out)
        box = overwrite_question(run, "held.txt")
        written = flushed(len(first))
        regular = written // METER_STEP * METER_STEP
        assert regular * 100 // total != written * 100 // total
        assert meter_shown(dialog)
        assert status_of(dialog)[0] is False
        meter = dialog.control(IDC_METER)
        assert run.send(meter.hwnd, MTR_GETRANGE) == 100
        assert run.send(meter.hwnd, MTR_GETPOS) == written * 100 // total
        box.press("Yes")
        assert expect_success(run) == 3
        # After the run the status line takes the strip back.
        assert not meter_shown(dialog)
        assert status_of(dialog) == (True, "3 file(s) unzipped successfully")
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "first.bin").read_bytes() == first
    assert (out / "held.txt").read_bytes() == held
    assert (out / "last.bin").read_bytes() == last


def small_held_archive(tmp_path, total_size=None):
    """A small archive whose first and third files already exist at the
    destination, so the run stops at two questions."""
    files = {"first.txt": b"first\n" * 50, "middle.bin": noise(9000, 3),
             "second.txt": b"second\n", "tail.bin": noise(3000, 4)}
    exe = make_sfx(tmp_path, files)
    sfx = SfxFile(exe)
    assert sfx.end_record_offset < 0x80000
    if total_size is not None:
        sfx.total_size = total_size
        sfx.update_self_crc()
        sfx.save()
    out = tmp_path / "out"
    out.mkdir()
    (out / "first.txt").write_bytes(b"old")
    (out / "second.txt").write_bytes(b"old")
    return exe, out, files


def hold_past_the_timer(run, dialog, box):
    """With the question open, the meter's timer message comes and must be
    ignored: the box, not the dialog, is the dialog's last active pop-up. A
    check mark posted behind the timer message shows that the box's loop has
    taken both."""
    overwrite = dialog.control(IDC_OVERWRITE)
    dialog.post(WM_TIMER, IDT_METER, 0)
    run.post(overwrite.hwnd, BM_SETCHECK, 1, 0)
    dialog.wait_for(lambda d: d.refresh().control(IDC_OVERWRITE).check == 1,
                    what="the posted messages to be taken")
    assert not meter_shown(dialog)


def answer_and_fire_timer(dialog, box):
    """Yes ends the box's loop; the timer message posted behind the click is
    then taken by the run's own message pump at its next write."""
    box.press("Yes")
    dialog.post(WM_TIMER, IDT_METER, 0)


def test_small_archive_shows_the_meter_when_the_timer_finds_the_run_in_its_first_third(
        stub, tmp_path):
    exe, out, files = small_held_archive(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = overwrite_question(run, "first.txt")
        assert not meter_shown(dialog)
        assert status_of(dialog) == (True, "")
        hold_past_the_timer(run, dialog, box)
        answer_and_fire_timer(dialog, box)
        box = overwrite_question(run, "second.txt")
        assert meter_shown(dialog)
        assert status_of(dialog)[0] is False
        box.press("Yes")
        assert expect_success(run) == 4
        assert not meter_shown(dialog)
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    for name, content in files.items():
        assert (out / name).read_bytes() == content


def test_timer_keeps_the_status_line_when_a_third_is_written(stub, tmp_path):
    # A total size below 3 makes its third 0: whatever has been written is a
    # third or more, so the timer never shows the meter.
    exe, out, files = small_held_archive(tmp_path, total_size=2)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = overwrite_question(run, "first.txt")
        hold_past_the_timer(run, dialog, box)
        answer_and_fire_timer(dialog, box)
        box = overwrite_question(run, "second.txt")
        assert not meter_shown(dialog)
        # The status line names the last file that had data to write.
        assert status_of(dialog) == (True, "Unzipping middle.bin")
        box.press("Yes")
        assert expect_success(run) == 4
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    for name, content in files.items():
        assert (out / name).read_bytes() == content

"""Cancelling a run: a left click or a key on the dialog or any of its
controls asks "Abort unzip operation?" (No is the default). Yes ends the run
and the dialog, leaving the file being written as far as it got; No lets
the run finish with every file correct. The run is held at an overwrite
question; the input message is posted behind the click that answers it, so
the run's own message pump takes it at its next write."""
import os
import random
import re
from datetime import datetime

import pytest

from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, IDC_FOLDER, expect_success,
                                  open_dialog, press_unzip)
from harness import make_sfx

WM_KEYDOWN = 0x0100
WM_CHAR = 0x0102
WM_NCLBUTTONDOWN = 0x00A1
WM_LBUTTONDOWN = 0x0201
WM_LBUTTONDBLCLK = 0x0203
WM_RBUTTONDOWN = 0x0204
HTCAPTION = 2
VK_RETURN, VK_ESCAPE, VK_SHIFT = 0x0D, 0x1B, 0x10
MK_LBUTTON, MK_RBUTTON = 0x1, 0x2
KEY_RELEASED = 0xC0000001      # lParam of a character whose key is going up (bit 31)
BS_DEFPUSHBUTTON = 1
IDCANCEL = 2
IDC_METER = 201
ENTRY_TIME = datetime(2009, 7, 4, 10, 30, 20)
PIPE_BUFFER = 2048


@pytest.fixture
def held_run(tmp_path):
    """A self-extractor of a 60 KB file that exists already at the
    destination (the run stops at its question) and a second file."""
    inputs = tmp_path / "input"
    inputs.mkdir()
    held = random.Random(11).randbytes(60000)
    (inputs / "held.bin").write_bytes(held)
    (inputs / "after.txt").write_bytes(b"after the held file\n")
    stamp = ENTRY_TIME.timestamp()
    for name in ("held.bin", "after.txt"):
        os.utime(inputs / name, (stamp, stamp))
    exe = make_sfx(tmp_path, [inputs / "held.bin", inputs / "after.txt"])
    out = tmp_path / "out"
    out.mkdir()
    (out / "held.bin").write_bytes(b"old content")
    return exe, out, held


def start_held(stub, exe, out):
    """Starts the run, answers Yes to the question and returns at once."""
    run = stub(exe)
    dialog = open_dialog(run, exe)
    press_unzip(dialog, out)
    question = run.expect_window(caption=CAPTION, text=re.compile("held.bin already exists"))
    question.press("Yes")
    return run, dialog


def target_of(dialog, which):
    return {"dialog": dialog.hwnd,
            "Close button": dialog.control(IDCANCEL).hwnd,
            "meter": dialog.control(IDC_METER).hwnd,
            "folder field": dialog.control(IDC_FOLDER).hwnd}[which]


def expect_abort_question(run):
    box = run.expect_window(caption=CAPTION, text="Abort unzip operation?")
    assert box.buttons == ["Yes", "No"]
    assert box.control("No").style & 0xF == BS_DEFPUSHBUTTON, "No must be the default"
    assert box.owner == run.windows[0]["hwnd"]
    return box


def expect_complete(run, dialog, out, held):
    assert expect_success(run) == 2
    dialog.press("Close")
    run.expect_exit(EXIT_DONE)
    assert (out / "held.bin").read_bytes() == held
    assert (out / "after.txt").read_bytes() == b"after the held file\n"
    assert int((out / "held.bin").stat().st_mtime) == int(ENTRY_TIME.timestamp())


@pytest.mark.parametrize("which, message, wparam, lparam", [
    ("dialog", WM_LBUTTONDOWN, MK_LBUTTON, 0x00200020),
    ("Close button", WM_LBUTTONDOWN, MK_LBUTTON, 0x00050005),
    ("meter", WM_LBUTTONDBLCLK, MK_LBUTTON, 0x00050005),
    ("dialog", WM_NCLBUTTONDOWN, HTCAPTION, 0),
    ("folder field", WM_KEYDOWN, VK_ESCAPE, 0x00010001),
    ("dialog", WM_KEYDOWN, VK_SHIFT, 0x002A0001),
    ("dialog", WM_CHAR, ord("x"), KEY_RELEASED),
])
def test_click_or_key_asks_and_no_lets_the_run_finish(stub, held_run, which, message, wparam,
                                                      lparam):
    exe, out, held = held_run
    run, dialog = start_held(stub, exe, out)
    with run:
        run.post(target_of(dialog, which), message, wparam, lparam)
        expect_abort_question(run).press("No")
        expect_complete(run, dialog, out, held)


@pytest.mark.parametrize("which, message, wparam", [
    ("dialog", WM_LBUTTONDOWN, MK_LBUTTON),
    ("folder field", WM_KEYDOWN, VK_RETURN),
])
def test_yes_ends_the_run_and_leaves_the_partial_file(stub, held_run, which, message, wparam):
    exe, out, held = held_run
    run, dialog = start_held(stub, exe, out)
    with run:
        run.post(target_of(dialog, which), message, wparam, 0x00010001)
        expect_abort_question(run).press("Yes")
        # No message of its own: the dialog ends ("Unzip Aborted") and so does
        # the program.
        dialog.wait_closed()
        run.expect_exit(EXIT_DECLINED)
    # The question came at the first write: one full buffer is on disk, and
    # the file never got the entry's time.
    assert (out / "held.bin").read_bytes() == held[:PIPE_BUFFER]
    assert int((out / "held.bin").stat().st_mtime) != int(ENTRY_TIME.timestamp())
    assert not (out / "after.txt").exists()


@pytest.mark.parametrize("message, wparam, lparam", [
    (WM_RBUTTONDOWN, MK_RBUTTON, 0x00200020),   # the right button is passed on
    (WM_CHAR, ord("x"), 0x00010001),            # a character of a key going down is dropped
])
def test_other_input_asks_nothing(stub, held_run, message, wparam, lparam):
    # The second file exists too: the next window after the input must be its
    # question, not the abort question. (A question for the input would also
    # take everything still queued into its own loop, so a marker click
    # behind the input could not tell.)
    exe, out, held = held_run
    (out / "after.txt").write_bytes(b"old")
    run, dialog = start_held(stub, exe, out)
    with run:
        run.post(dialog.hwnd, message, wparam, lparam)
        run.expect_window(caption=CAPTION, text=re.compile("after.txt already exists")).press("Yes")
        expect_complete(run, dialog, out, held)

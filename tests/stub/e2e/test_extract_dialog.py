"""The main dialog under Wine, driven as a user would: what it shows when it
opens, runs one after the other, an empty folder, Enter after a run, the
folder browser, About and Help, and when the meter takes the status line's
place."""
import os
import time

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, IDC_FOLDER, IDC_OVERWRITE,
                                  IDC_STATUS, expect_success, open_dialog, press_unzip,
                                  wrap_archive)
from harness import make_sfx, winpath

IDC_PROMPT = 101
IDC_OPTION = 111
IDC_BROWSE = 115
IDC_METER = 201
DM_GETDEFID = 0x0400
DC_HASDEFID = 0x534B
WM_KEYDOWN = 0x0100
VK_RETURN = 0x0D
SCREEN = (1024, 768)             # the harness's Xvfb screen
PAYLOAD = {"readme.txt": "read me", "guide.txt": "a guide"}


def build(tmp_path, *options, out="setup.exe"):
    return make_sfx(tmp_path, PAYLOAD, list(options), out)


def prompt(name) -> str:
    return "To unzip all files in %s to the specified folder press the Unzip button." % name


def default_button(dialog) -> int:
    result = dialog.send(DM_GETDEFID)
    assert result >> 16 == DC_HASDEFID
    return result & 0xFFFF


@pytest.mark.parametrize("name, shown", [
    ("setup.exe", "setup.exe"),
    ("a" * 20 + ".exe", "a" * 20 + ".exe"),            # 24 characters: named
    ("b" * 21 + ".exe", "this self-extractor file"),   # 25: too long for the prompt
])
def test_dialog_opens_naming_the_file(stub, tmp_path, name, shown):
    exe = build(tmp_path, out=name)
    with stub(exe) as run:
        dialog = run.expect_window(caption="%s - %s" % (CAPTION, name))
        assert dialog.control(IDC_PROMPT).text == prompt(shown)
        left, top, right, bottom = dialog.rect
        assert abs(left - (SCREEN[0] - (right - left)) // 2) <= 1
        assert abs(top - (SCREEN[1] - (bottom - top)) // 2) <= 1
        assert dialog.control(IDC_BROWSE).visible
        assert not dialog.control(IDC_OPTION).visible
        assert not dialog.control(IDC_METER).visible
        assert dialog.control(IDC_STATUS).visible and dialog.control(IDC_STATUS).text == ""
        assert default_button(dialog) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


@pytest.mark.parametrize("options, title", [
    ([], "Korvel Self-Extractor - setup.exe"),
    (["--caption", "My Caption"], "Korvel Self-Extractor - setup.exe"),
    (["--setup-title"], "Setup"),
    (["--setup-title", "--caption", "My Setup"], "My Setup"),
])
def test_dialog_title(stub, tmp_path, options, title):
    exe = build(tmp_path, *options)
    with stub(exe) as run:
        dialog = run.expect_window(caption=title)
        assert dialog.control(IDC_PROMPT).text == prompt("setup.exe")
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


@pytest.mark.parametrize("options, expected, check", [
    (["--folder", "C:\\setup"], "C:\\setup", 0),
    (["--folder", ".", "--overwrite"], "{exe folder}", 1),   # the program's own folder
    ([], "{temp}", 0),                                      # no folder: the temporary one
])
def test_folder_field_and_overwrite_box_as_the_dialog_opens(stub, tmp_path, options, expected, check):
    exe = build(tmp_path, *options)
    temp = tmp_path / "temp"
    temp.mkdir()
    expected = expected.format(**{"exe folder": winpath(tmp_path), "temp": winpath(temp)})
    with stub(exe, win_env={"TMP": winpath(temp) + "\\"}) as run:
        dialog = open_dialog(run, exe)
        assert dialog.control(IDC_FOLDER).text == expected
        assert dialog.control(IDC_OVERWRITE).check == check
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


def test_two_runs_then_close(stub, tmp_path):
    exe = build(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, tmp_path / "first")
        assert expect_success(run) == 2
        dialog.wait_for(lambda d: d.control(IDC_STATUS).text == "2 file(s) unzipped successfully"
                        and d.control("Unzip").enabled)
        # After the first press Enter means Close.
        assert default_button(dialog) == 2
        assert dialog.control("Close").style & 0xF == 1          # BS_DEFPUSHBUTTON
        # The same folder again: the box asks nothing when it is checked.
        press_unzip(dialog, tmp_path / "first", overwrite=1)
        assert expect_success(run) == 2
        press_unzip(dialog, tmp_path / "second", overwrite=0)
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    for folder in ("first", "second"):
        assert (tmp_path / folder / "guide.txt").read_text() == "a guide"


def test_empty_folder_is_refused_and_the_dialog_stays(stub, tmp_path):
    exe = build(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, "")
        box = run.expect_window(caption=CAPTION, text="No folder specified.")
        assert box.has_icon()
        box.press("OK")
        box.wait_closed()
        dialog.wait_for(lambda d: d.control("Unzip").enabled)
        assert default_button(dialog) == 2
        # The field can still be filled and used.
        press_unzip(dialog, tmp_path / "out")
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)


def test_enter_after_a_run_closes_the_dialog(stub, tmp_path):
    exe = build(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, tmp_path / "out")
        assert expect_success(run) == 2
        # Enter in the folder field goes to the default button.
        run.post(dialog.control(IDC_FOLDER).hwnd, WM_KEYDOWN, VK_RETURN, 0x001C0001)
        dialog.wait_closed()
        run.expect_exit(EXIT_DONE)


def test_browse_cancelled_leaves_the_field(stub, tmp_path):
    exe = build(tmp_path, "--folder", "C:\\kept")
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        dialog.press("Browse...")
        browser = run.expect_window(text="Unzip to Folder:")
        assert browser.owner == dialog.hwnd
        browser.press("Cancel")
        browser.wait_closed()
        dialog.refresh()
        assert dialog.control(IDC_FOLDER).text == "C:\\kept"
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


def test_about_and_help(stub, tmp_path):
    exe = build(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        dialog.press("About")
        about = run.expect_window(caption=CAPTION)
        assert about.text.startswith("This self-extracting Zip file was created with sfxmake")
        assert about.owner == dialog.hwnd
        about.press("OK")
        about.wait_closed()
        dialog.press("Help")
        help_box = run.expect_window(caption=CAPTION)
        assert help_box.text.startswith('To unzip all files in setup.exe press the "Unzip" button.')
        help_box.press("OK")
        help_box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


# --- the meter ----------------------------------------------------------------------
def paused_run(tmp_path, big_size, total_size=None):
    """A self-extractor whose run stops at the overwrite question of its last
    entry, which the output folder already holds; returns it and the folder."""
    data = os.urandom(big_size)
    archive, _ = z.build([z.Entry("big.bin", data, method=0), z.Entry("exists.txt", b"new")])
    exe = wrap_archive(tmp_path, archive, total_size=total_size)
    out = tmp_path / "out"
    out.mkdir()
    (out / "exists.txt").write_bytes(b"old")
    return exe, out


def test_small_archive_keeps_the_status_line_while_a_question_is_open(stub, tmp_path):
    # The meter timer fires every half second while the question is open, but
    # is ignored as long as the dialog is not its own last active pop-up.
    exe, out = paused_run(tmp_path, 10 * 1024, total_size=10 ** 9)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        question = run.expect_window(caption=CAPTION)
        time.sleep(1.6)         # three periods of the meter timer with the question open
        dialog.refresh()
        assert not dialog.control(IDC_METER).visible
        assert dialog.control(IDC_STATUS).visible
        question.press("Yes")
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)

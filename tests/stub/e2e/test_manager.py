"""The "Run Korvel" and "Help" buttons under Wine. The archive manager is a
small recording program of the tests (recorder/recorder.c): it writes the
command line it was given, and its own path, to a file. Its open command is
registered in the session's prefix for one test at a time."""
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from fixtures.extract_sfx import CAPTION, EXIT_DECLINED, EXIT_DONE, open_dialog
from harness import make_sfx, winpath

COMMAND_KEY = "HKCR\\korvel\\shell\\open\\command"
NOT_FOUND = re.compile(r"^Korvel not found on your system\.\n\n\S")
RECORDER_SOURCE = Path(__file__).resolve().parent / "recorder" / "recorder.c"


@pytest.fixture(scope="module")
def recorder(tmp_path_factory):
    """The recording program, built for Windows."""
    exe = tmp_path_factory.mktemp("recorder") / "recorder.exe"
    subprocess.run(["i686-w64-mingw32-gcc", "-mwindows", "-O2", "-o", str(exe),
                    str(RECORDER_SOURCE)], check=True, capture_output=True, timeout=120)
    return exe


@pytest.fixture
def register(wine_session):
    """register(command): makes command the manager's open command; the key
    is removed again after the test (and before, in case a test left it)."""
    def reg(*arguments):
        subprocess.run(["wine", "reg", *arguments], env=wine_session.env, check=False,
                       capture_output=True, timeout=120)

    def add(command):
        reg("add", COMMAND_KEY, "/ve", "/d", command, "/f")

    reg("delete", "HKCR\\korvel", "/f")
    yield add
    reg("delete", "HKCR\\korvel", "/f")


@pytest.fixture
def sfx(tmp_path):
    return make_sfx(tmp_path, {"a.txt": "alpha"})


def read_record(record, timeout=30):
    """The recorder's two lines: its command line and its own path."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if record.exists():
            text = record.read_text()
            if text.endswith("\n") and text.count("\n") == 2:
                return text.splitlines()
        time.sleep(0.1)
    raise AssertionError("the archive manager did not start: no record in %s" % record)


def run_manager(stub, exe, record, path=None):
    """Presses Run Korvel: the manager starts and the dialog ends. path: the
    PATH variable of the run, when given."""
    win_env = {"KORVEL_RECORD_FILE": winpath(record)}
    if path is not None:
        win_env["PATH"] = path
    with stub(exe, win_env=win_env) as run:
        dialog = open_dialog(run, exe)
        dialog.press("Run Korvel")
        dialog.wait_closed()
        run.expect_exit(EXIT_DONE)
        # The job of the run ends everything it started when the block ends.
        return read_record(record)


def test_quoted_program_path_with_a_blank_starts_that_program(stub, tmp_path, recorder, register,
                                                              sfx):
    # A program planted at the path cut at the blank must not be what runs.
    manager = tmp_path / "Program Files" / "Korvel" / "korvel.exe"
    manager.parent.mkdir(parents=True)
    shutil.copy(recorder, manager)
    shutil.copy(recorder, tmp_path / "Program.exe")
    register('"%s" "%%1"' % winpath(manager))
    record = tmp_path / "record.txt"
    command_line, started = run_manager(stub, sfx, record)
    assert command_line == '"%s" "%s"' % (winpath(manager), winpath(sfx))
    assert started.lower() == winpath(manager).lower()


@pytest.mark.parametrize("form", ["{program} %1", "{program} \"%1\" /open", "{program}"])
def test_unquoted_program_path_ends_at_its_first_blank(stub, tmp_path, recorder, register, sfx,
                                                        form):
    manager = tmp_path / "bin" / "korvel.exe"
    manager.parent.mkdir()
    shutil.copy(recorder, manager)
    register(form.format(program=winpath(manager)))
    command_line, started = run_manager(stub, sfx, tmp_path / "record.txt")
    assert command_line == '%s "%s"' % (winpath(manager), winpath(sfx))
    assert started.lower() == winpath(manager).lower()


SYSTEM_PATH = "C:\\windows\\system32;C:\\windows"


@pytest.mark.parametrize("form, where", [
    ("{folder}\\korvel %1", "bin"),         # no extension: korvel.exe
    ("korvel \"%1\"", "bin"),               # a bare name: looked for on PATH
    ("korvel.exe %1", "bin"),
])
def test_program_found_as_winexec_finds_it(stub, tmp_path, recorder, register, sfx, form, where):
    # A program of the same name beside the self-extractor (its download
    # folder, and the current folder) is never the one that runs.
    manager = tmp_path / where / "korvel.exe"
    manager.parent.mkdir()
    shutil.copy(recorder, manager)
    shutil.copy(recorder, sfx.parent / "korvel.exe")
    program = form.format(folder=winpath(manager.parent)).split(" ")[0]
    register(form.format(folder=winpath(manager.parent)))
    command_line, started = run_manager(stub, sfx, tmp_path / "record.txt",
                                        path=SYSTEM_PATH + ";" + winpath(manager.parent))
    assert command_line == '%s "%s"' % (program, winpath(sfx))
    assert started.lower() == winpath(manager).lower()


@pytest.mark.parametrize("path", ["", "."], ids=["not-on-path", "dot-on-path"])
def test_bare_name_only_beside_the_self_extractor_does_not_start(stub, tmp_path, recorder, register,
                                                                  sfx, path):
    shutil.copy(recorder, sfx.parent / "korvel.exe")
    register("korvel %1")
    record = tmp_path / "record.txt"
    entries = [SYSTEM_PATH] + ([path] if path else [])
    with stub(sfx, win_env={"KORVEL_RECORD_FILE": winpath(record), "PATH": ";".join(entries)}) as run:
        dialog = open_dialog(run, sfx)
        dialog.press("Run Korvel")
        # A failed start shows nothing, and the dialog stays.
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)
    assert not record.exists()


def test_nothing_registered_says_so_and_the_dialog_stays(stub, register, sfx):
    with stub(sfx) as run:
        dialog = open_dialog(run, sfx)
        dialog.press("Run Korvel")
        box = run.expect_window(caption=CAPTION, text=NOT_FOUND)
        assert box.buttons == ["OK"]
        assert box.owner == dialog.hwnd
        box.press("OK")
        box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


def test_program_that_cannot_start_shows_nothing(stub, tmp_path, register, sfx):
    register('"%s" "%%1"' % winpath(tmp_path / "missing" / "korvel.exe"))
    with stub(sfx) as run:
        dialog = open_dialog(run, sfx)
        dialog.press("Run Korvel")
        # Any box after the click would be a window the test does not expect.
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


def test_shift_held_says_not_found_even_when_registered(stub, tmp_path, recorder, register, sfx,
                                                        wine_session):
    manager = tmp_path / "korvel.exe"
    shutil.copy(recorder, manager)
    register('"%s" "%%1"' % winpath(manager))
    record = tmp_path / "record.txt"

    def xdotool(*arguments):
        subprocess.run(["xdotool", *arguments], env=wine_session.env, check=True, timeout=30,
                       capture_output=True)

    with stub(sfx, win_env={"KORVEL_RECORD_FILE": winpath(record)}) as run:
        dialog = open_dialog(run, sfx)
        left, top, right, bottom = dialog.control("Run Korvel").rect
        # Real input in its order: Shift goes down before the click.
        xdotool("mousemove", str((left + right) // 2), str((top + bottom) // 2))
        xdotool("keydown", "shift")
        try:
            xdotool("click", "1")
            box = run.expect_window(caption=CAPTION, text=NOT_FOUND)
        finally:
            xdotool("keyup", "shift")
        box.press("OK")
        box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)
    assert not record.exists()


def test_help_names_this_file(stub, tmp_path):
    exe = make_sfx(tmp_path, {"a.txt": "alpha"}, out="Holiday photos 2024.exe")
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        dialog.press("Help")
        box = run.expect_window(caption=CAPTION, text=re.compile(
            r'^To unzip all files in Holiday photos 2024\.exe press the "Unzip" button\. '
            r'.*\n\nYou can also unzip this file with a standard zip utility like Korvel or '
            r'PKUNZIP\.$', re.S))
        assert box.buttons == ["OK"]
        box.press("OK")
        box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)

"""The driver and the harness against korvel-probe.exe, a program of known
behaviour: windows are seen with their texts, buttons and fields act, an
unexpected window, a hang or a wrong exit code fail the test, and nothing
outlives a test."""
import os
import re
import shutil
import time

import pytest

from harness import HarnessError, probe_path, winpath

MB_OKCANCEL = 0x1
MB_YESNO = 0x4
MB_ICONERROR = 0x10
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


@pytest.fixture
def probe(tmp_path):
    """A copy of the probe under a name unique to the test, so that its
    processes can be told apart from any other."""
    path = probe_path()
    if not path.is_file():
        pytest.fail("korvel-probe.exe not found: %s (is the Windows side built?)" % path)
    copy = tmp_path / ("probe-%d-%d.exe" % (os.getpid(), time.monotonic_ns() % 10**9))
    shutil.copy(path, copy)
    return copy


def processes_running(name: str) -> list:
    """Host processes whose command line names this file (Wine shows the
    Windows path of the program there)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if name.encode() in f.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


def assert_nothing_left(name: str):
    deadline = time.monotonic() + 10
    while processes_running(name) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert processes_running(name) == [], "processes of %s outlived the test" % name


@pytest.mark.parametrize("flags, button, code", [
    (0, "OK", IDOK),
    (MB_OKCANCEL, "Cancel", IDCANCEL),
    (MB_YESNO | MB_ICONERROR, "Yes", IDYES),
    (MB_YESNO, IDNO, IDNO),
])
def test_message_box_seen_and_answered(stub, probe, flags, button, code):
    with stub(probe, " box %d Probe caption|First line\\nsecond \"quoted\" line" % flags) as run:
        box = run.expect_window(caption="Probe caption", text='First line\nsecond "quoted" line')
        assert box.cls == "#32770"
        assert box.owner == 0
        assert box.has_icon() == bool(flags & MB_ICONERROR)
        expected = {0: ["OK"], MB_OKCANCEL: ["OK", "Cancel"]}.get(flags & 0xF, ["Yes", "No"])
        assert box.buttons == expected
        box.press(button)
        run.expect_exit(code)
        assert box.closed


def test_command_tail_reaches_the_program_exactly(stub, probe):
    tail = ' cmdline  /auto "Z:\\my files\\x"  trailing '
    with stub(probe, tail) as run:
        box = run.expect_window(caption="cmdline")
        assert box.text == '"%s"%s' % (winpath(probe), tail)
        box.press("OK")
        run.expect_exit(0)


def test_fields_and_check_boxes_are_driven_with_exact_texts(stub, probe):
    # Non-ASCII text crosses the driver as UTF-8 and reaches the program in
    # its ANSI code page (1252 here) unchanged.
    with stub(probe, " form") as run:
        form = run.expect_window(caption="Probe form")
        assert form.control(11).check == 0
        form.set_text(10, "Grüße, 5 € ")
        form.check(11, 1)
        form.wait_for(lambda w: w.control(11).check == 1 and w.control(10).text == "Grüße, 5 € ",
                      what="the field and the check box to change")
        form.press("OK")
        answer = run.expect_window(caption="form", text="Grüße, 5 € |1")
        assert answer.owner == form.hwnd and not form.enabled
        with pytest.raises(HarnessError, match="hidden or disabled"):
            form.press("OK")   # the modal box in front disables the form
        answer.press("OK")
        run.expect_exit(0)


def test_windows_environment_is_set_for_the_program(stub, probe):
    with stub(probe, " env TMP", win_env={"TMP": "C:\\some where"}) as run:
        run.expect_window(caption="env", text="C:\\some where").press("OK")
        run.expect_exit(0)
    with stub(probe, " env TEMP", win_env={"TEMP": None}) as run:
        run.expect_window(caption="env", text="(unset)").press("OK")
        run.expect_exit(0)


WM_COMMAND = 0x0111
WM_GETTEXTLENGTH = 0x000E


def test_messages_posted_and_sent_reach_the_program(stub, probe):
    with stub(probe, " box 1 Ask|Twelve chars") as run:
        box = run.expect_window(caption="Ask")
        assert run.send(box.control(65535).hwnd, WM_GETTEXTLENGTH) == len("Twelve chars")
        box.post(WM_COMMAND, IDCANCEL, 0)
        run.expect_exit(IDCANCEL)


@pytest.mark.parametrize("command, error", [
    ("click 1 1", "no such window of the program under test"),
    ("click {box} 4242", "no control with that id"),
    ("check {box} 1 5", "expected: state 0, 1 or 2"),
    ("post {box} 16", "expected: window handle, message, wparam, lparam"),
    ("send {box} 0x10 zero 0", "expected: window handle, message, wparam, lparam"),
    ("start x.exe", "the program started before is still running"),
    ("explode", "unknown command"),
])
def test_driver_refuses_bad_commands(stub, probe, command, error):
    with stub(probe, " box 0 Target|target") as run:
        box = run.expect_window(caption="Target")
        with pytest.raises(HarnessError, match=re.escape(error)):
            run.command(command.format(box=box.hwnd))
        box.press("OK")
        run.expect_exit(IDOK)


def test_programs_in_turn_share_one_driver(stub, probe, tmp_path):
    # Each program's windows and exit are its own; a file that Windows
    # refuses to load fails its start and leaves the driver ready.
    not_a_program = tmp_path / "cut-in-half.exe"
    not_a_program.write_bytes(probe.read_bytes()[:probe.stat().st_size // 2])
    with stub(probe, " box 0 First|first") as run:
        run.expect_window(text="first").press("OK")
        run.expect_exit(IDOK)
        with pytest.raises(HarnessError, match="CreateProcess failed"):
            run.start_next(not_a_program)
        run.start_next(probe, " exit 5")
        assert run.await_window() is None
        assert run.exit_code == 5 and run.windows == []
        run.start_next(probe, " box 0 Second|second")
        second = run.await_window()
        assert second.text == "second" and {w["caption"] for w in run.windows} == {"Second"}
        with pytest.raises(HarnessError, match="still running"):
            run.start_next(probe, " exit 1")
        second.press("OK")
        run.expect_exit(IDOK)
    assert_nothing_left(probe.name)


def test_exit_code_without_a_window(stub, probe):
    with stub(probe, " exit 7") as run:
        assert run.expect_exit(7) == 7
    assert run.windows == []


@pytest.mark.parametrize("scenario, action, message", [
    # A second box the test did not ask for fails the wait for the exit at once.
    (" boxes 2 Step", lambda run: (run.expect_window(text="Step 1").press("OK"),
                                    run.expect_exit(0, timeout=60)), "unexpected window 'probe'"),
    # A window other than the expected one fails the wait for a window.
    (" boxes 1 Other", lambda run: run.expect_window(text="Wanted"), "unexpected window 'probe'"),
    # A program that exits instead of showing a window.
    (" exit 3", lambda run: run.expect_window(caption="any"), "exited with code 3"),
    # A wrong exit code.
    (" exit 3", lambda run: run.expect_exit(0), "exited with code 3, expected 0"),
])
def test_wrong_behaviour_fails_at_once(stub, probe, scenario, action, message):
    # Had the harness waited for its timeout instead, the message would be
    # the timeout's, not this one.
    with pytest.raises(HarnessError, match=re.escape(message)):
        with stub(probe, scenario) as run:
            action(run)
    assert_nothing_left(probe.name)


@pytest.mark.parametrize("scenario", [" sleep", " box 0 Hang|nobody answers"])
def test_hang_fails_within_its_timeout_and_leaves_nothing(stub, probe, scenario):
    with pytest.raises(HarnessError, match="did not exit within 2 s"):
        with stub(probe, scenario) as run:
            if "box" in scenario:
                run.expect_window(text="nobody answers")
            run.expect_exit(0, timeout=2)
    assert_nothing_left(probe.name)


def test_processes_started_by_the_program_end_with_the_run(stub, probe):
    with stub(probe, " spawn") as run:
        run.expect_window(text="spawned")
        # the program and its child "probe sleep"
        run.wait_until(lambda: len(processes_running(probe.name)) >= 2, 15, "the child to start")
        run.open_windows[0].press("OK")
        run.expect_exit(0)
    assert_nothing_left(probe.name)


def test_unconsumed_window_fails_at_the_end_of_the_run(stub, probe):
    with pytest.raises(HarnessError, match="did not expect"):
        with stub(probe, " boxes 1 Ignored") as run:
            run.wait_until(lambda: run.windows, 15, "a window")  # and never expects it
            run.kill()
    assert_nothing_left(probe.name)

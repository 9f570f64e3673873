"""setup.exe sets up: a self-extractor built with --run starts a program of
its archive once every file is unzipped and ends with that program's exit
code; with --temp it unpacks into a new private folder under TEMP and removes
it once the program and everything the program started have ended; /quiet
shows no window at all. The program is korvel-setup-probe.exe, which reports
how and where it was started (tests/support/driver/setup_probe.c)."""
import os
import re
import time
from pathlib import Path

import pytest

from fixtures.extract_sfx import (CAPTION, EXIT_DONE, EXIT_FAILED, dialog_caption, open_dialog,
                                  press_unzip)
from harness import SfxFile, make_sfx, setup_probe_path, timeout_scale, winpath

PAYLOAD = "the files that the program needs"
PRIVATE_NAME = re.compile(r"^sfx-[0-9a-f]{16}$")
CHILD_DELAY_MS = 2000            # the child outlives the program by this much


def temp_env(folder: Path) -> dict:
    """TMP and TEMP of the program: the private folders go under `folder`."""
    folder.mkdir(exist_ok=True)
    return {"TMP": winpath(folder), "TEMP": winpath(folder)}


def probe_sfx(tmp_path, command, options=(), program="setup.exe"):
    """A self-extractor of the probe, packed as `program` (a path, its folders
    made), with payload.txt beside it, that runs `command` after unpacking."""
    source = tmp_path / "input"
    (source / program).parent.mkdir(parents=True, exist_ok=True)
    (source / program).write_bytes(setup_probe_path().read_bytes())
    (source / program).with_name("payload.txt").write_text(PAYLOAD)
    inputs = sorted(source.iterdir())
    return make_sfx(tmp_path, inputs, ["--run", command, "-l", "0", *options])


def read_report(path: Path) -> dict:
    return dict(line.split("=", 1) for line in path.read_text(encoding="utf-8").splitlines())


def wait_for_file(path: Path, timeout: float = 30):
    deadline = time.monotonic() + timeout * timeout_scale()
    while not path.exists():
        assert time.monotonic() < deadline, "%s did not appear within %.0f s" % (path, timeout)
        time.sleep(0.05)


def only_the_three_sids(report: dict):
    """The private folder's DACL as the program reads it back names no SID
    but the user's, SYSTEM's and the Administrators', each with full
    control. (Wine keeps no security descriptor of a file: it reads one back
    from the Unix mode bits, which the descriptor set when the folder was
    made; the unit tests read the descriptor itself.)"""
    sddl = report["folder_sddl"]
    aces = re.findall(r"\(([^)]*)\)", sddl)
    assert aces and sddl.startswith("D:"), sddl
    for ace in aces:
        kind, flags, rights, _, _, sid = ace.split(";")
        assert (kind, rights) == ("A", "FA") and sid in (report["user_sid"], "SY", "BA"), sddl


@pytest.mark.parametrize("quiet", [False, True], ids=["dialog", "quiet"])
def test_temp_runs_in_a_private_folder_waits_for_the_child_and_removes_it(stub, tmp_path, quiet):
    temp = tmp_path / "temp"
    report = tmp_path / "report.txt"
    command = "setup.exe %s exit=7 child=%d" % (winpath(report), CHILD_DELAY_MS)
    exe = probe_sfx(tmp_path, command, ["--temp"])
    with stub(exe, " /quiet" if quiet else "", win_env=temp_env(temp)) as run:
        if not quiet:
            run.allow_windows(caption=dialog_caption(exe))
        run.expect_exit(7, timeout=60)
        # The child ended after the program, and the stub waited for it:
        # its report is there, and it found its files.
        child = read_report(tmp_path / "report.txt.child")
        assert child["payload"] == PAYLOAD
        assert list(temp.iterdir()) == []
    # With /quiet no window at all; else the dialog of an automatic run and
    # nothing more: no success box, no other window of the stub's.
    assert {w["caption"] for w in run.windows} <= (set() if quiet else {dialog_caption(exe)})

    started = read_report(report)
    folder = Path(started["current_folder"].replace("\\", "/"))
    assert PRIVATE_NAME.match(folder.name), started
    assert started["current_folder"] == "%s\\%s" % (winpath(temp), folder.name)
    assert started["module"] == started["current_folder"] + "\\setup.exe"
    assert started["command_line"] == '"%s" %s' % (started["module"], command[len("setup.exe "):])
    assert started["payload"] == PAYLOAD
    only_the_three_sids(started)
    assert child["module"] == started["module"]


def test_run_without_temp_starts_the_program_in_the_chosen_folder_and_keeps_the_files(stub, tmp_path):
    report = tmp_path / "report.txt"
    out = tmp_path / "out"
    exe = probe_sfx(tmp_path, '"bin/my setup.exe" %s "two words" exit=3' % winpath(report),
                    program="bin/my setup.exe")
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        # No success box: the program takes over, and the dialog closes first.
        dialog.wait_closed(timeout=30)
        run.expect_exit(3, timeout=60)
    started = read_report(report)
    assert started["current_folder"] == winpath(out)
    assert started["module"] == winpath(out) + "\\bin\\my setup.exe"
    assert started["command_line"] == '"%s" %s "two words" exit=3' % (started["module"], winpath(report))
    assert (out / "bin" / "payload.txt").read_text() == PAYLOAD
    assert (out / "bin" / "my setup.exe").is_file()


def test_temp_with_a_folder_on_the_command_line_runs_there_and_keeps_it(stub, tmp_path):
    temp = tmp_path / "temp"
    report = tmp_path / "report.txt"
    out = tmp_path / "out"
    exe = probe_sfx(tmp_path, "setup.exe %s exit=0" % winpath(report), ["--temp"])
    with stub(exe, " /quiet /auto %s" % winpath(out), win_env=temp_env(temp)) as run:
        run.expect_exit(EXIT_DONE, timeout=60)
    assert run.windows == []
    assert read_report(report)["current_folder"] == winpath(out)
    assert (out / "payload.txt").read_text() == PAYLOAD
    assert list(temp.iterdir()) == []


def damage_payload(exe: Path):
    """Flips a byte of payload.txt's stored data: its CRC no longer matches."""
    sfx = SfxFile(exe)
    at = sfx.data.index(PAYLOAD.encode(), sfx.archive_offset)
    sfx.flip(at + 3, 0x01)
    sfx.save()


def test_quiet_damaged_archive_ends_with_1_runs_nothing_and_leaves_no_folder(stub, tmp_path):
    temp = tmp_path / "temp"
    report = tmp_path / "report.txt"
    exe = probe_sfx(tmp_path, "setup.exe %s" % winpath(report), ["--temp"])
    damage_payload(exe)
    with stub(exe, " /quiet", win_env=temp_env(temp)) as run:
        run.expect_exit(EXIT_FAILED, timeout=60)
    assert run.windows == []
    assert not report.exists()
    assert list(temp.iterdir()) == []


def test_quiet_encrypted_archive_ends_with_1_before_anything_is_written(stub, tmp_path):
    temp = tmp_path / "temp"
    out = tmp_path / "out"
    (tmp_path / "pw").write_text("secret\n")
    exe = probe_sfx(tmp_path, "setup.exe x", ["--temp", "--password-file", tmp_path / "pw"])
    for tail in (" /quiet", " /auto %s /quiet" % winpath(out)):
        with stub(exe, tail, win_env=temp_env(temp)) as run:
            run.expect_exit(EXIT_FAILED, timeout=60)
        assert run.windows == []
        assert list(temp.iterdir()) == []
        assert not out.exists()


def test_program_that_cannot_start_is_an_error_that_names_it(stub, tmp_path):
    temp = tmp_path / "temp"
    exe = make_sfx(tmp_path, {"setup.exe": "this is text, not a program\n"},
                   ["--temp", "--run", "setup.exe /S"])
    with stub(exe, win_env=temp_env(temp)) as run:
        run.allow_windows(caption=dialog_caption(exe))
        box = run.expect_window(caption=CAPTION, text=re.compile(r"^Error \d+ running command setup\.exe$"),
                                timeout=60)
        box.press("OK")
        run.expect_exit(EXIT_FAILED)
    assert list(temp.iterdir()) == []
    with stub(exe, " /quiet", win_env=temp_env(temp)) as run:
        run.expect_exit(EXIT_FAILED, timeout=60)
    assert run.windows == []
    assert list(temp.iterdir()) == []


def test_removal_does_not_follow_a_link_planted_in_the_folder(stub, tmp_path):
    """A Unix symbolic link to a folder shows to Windows programs as a folder
    that is a reparse point (attributes 0x410): the removal does not go
    into it, and the folder it points to keeps all it holds."""
    temp = tmp_path / "temp"
    report = tmp_path / "report.txt"
    go = tmp_path / "go"
    outside = tmp_path / "outside"
    (outside / "deeper").mkdir(parents=True)
    (outside / "keep.txt").write_text("keep")
    (outside / "deeper" / "keep.txt").write_text("keep too")
    exe = probe_sfx(tmp_path, "setup.exe %s wait=%s" % (winpath(report), winpath(go)), ["--temp"])
    with stub(exe, " /quiet", win_env=temp_env(temp)) as run:
        wait_for_file(report)
        folder = temp / Path(read_report(report)["current_folder"].replace("\\", "/")).name
        assert folder.stat().st_mode & 0o007 == 0, "other users are let into the private folder"
        os.symlink(outside, folder / "link")
        go.write_text("")
        run.expect_exit(EXIT_DONE, timeout=60)
    assert (outside / "keep.txt").read_text() == "keep"
    assert (outside / "deeper" / "keep.txt").read_text() == "keep too"
    # Everything else went. Wine cannot remove a Unix link to a folder (its
    # RemoveDirectoryW and DeleteFileW both refuse one), so there the link
    # is left, and with it the folder that holds it; Windows removes a
    # junction or a symbolic link itself.
    assert [sorted(os.listdir(left)) for left in temp.iterdir()] in ([], [["link"]])

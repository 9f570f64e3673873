"""How a run ends: the exit code for each way (scripts that run
"setup.exe /auto folder" read it), entries that the walk must not lose, and
commands that arrive while a run is in progress. Cancel during a run, disk
prompts, passwords and the archive manager have the same codes in their own
files."""
import re

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, EXIT_FAILED, dialog_caption,
                                  expect_failure_automatic, expect_success, open_dialog,
                                  press_unzip, tree, wrap_archive)
from harness import SfxFile, make_sfx, winpath

PAYLOAD = {"a.txt": "first\n", "b.txt": "second\n"}
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
PIPE_BUFFER = 2048               # the stub reads entry data in blocks of this size
WM_COMMAND = 0x0111
IDOK = 1


def unzipped_unattended(run, exe, out):
    run.allow_windows(caption=dialog_caption(exe))


def info_shown(run, exe, out):
    run.expect_window(caption=CAPTION, text="about").press("OK")


def startup_failure(run, exe, out):
    run.expect_window(caption=CAPTION, text=INCOMPLETE).press("OK")


def error_in_the_run(run, exe, out):
    run.allow_windows(caption=dialog_caption(exe))
    run.expect_window(caption=CAPTION, text=re.compile("^ZIP damaged: ")).press("OK")


def message_declined(run, exe, out):
    run.expect_window(caption=CAPTION, text="Unzip now?").press("No")


def overwrite_cancelled(run, exe, out):
    press_unzip(open_dialog(run, exe), out)
    run.expect_window(caption=CAPTION, text=re.compile("Overwrite file")).press("Cancel")


def files_kept(run, exe, out):
    dialog = open_dialog(run, exe)
    press_unzip(dialog, out)
    run.expect_window(caption=CAPTION, text=re.compile("Overwrite file")).press("No")
    assert expect_success(run) == 1
    dialog.press("Close")


def closed_without_unzipping(run, exe, out):
    open_dialog(run, exe).press("Close")


def build_plain(tmp_path, out):
    return make_sfx(tmp_path, PAYLOAD, ["--info", "about"])


def build_auto(tmp_path, out):
    return make_sfx(tmp_path, PAYLOAD, ["--auto", "--folder", winpath(out)])


def build_incomplete(tmp_path, out):
    exe = make_sfx(tmp_path, PAYLOAD, ["--self-check", "none"])
    sfx = SfxFile(exe)
    sfx.complete_mark = 0
    sfx.save()
    return exe


def build_bad_crc(tmp_path, out):
    archive, _ = z.build([z.Entry("a.txt", b"first\n", crc=0x12345678)])
    return wrap_archive(tmp_path, archive, options=["--auto", "--folder", winpath(out)])


def build_asking(tmp_path, out):
    return make_sfx(tmp_path, PAYLOAD, ["--auto", "--folder", winpath(out), "--message", "Unzip now?",
                                        "--message-buttons", "yesno"])


def build_with_existing(tmp_path, out):
    out.mkdir(parents=True, exist_ok=True)
    (out / "a.txt").write_text("kept")
    return make_sfx(tmp_path, PAYLOAD)


@pytest.mark.parametrize("build, tail, drive, code", [
    pytest.param(build_auto, "", unzipped_unattended, EXIT_DONE, id="unzipped"),
    pytest.param(build_with_existing, "", files_kept, EXIT_DONE, id="kept-files-count-as-done"),
    pytest.param(build_plain, " -info", info_shown, EXIT_DONE, id="info-shown"),
    pytest.param(build_incomplete, "", startup_failure, EXIT_FAILED, id="start-up-failure"),
    pytest.param(build_bad_crc, "", error_in_the_run, EXIT_FAILED, id="error-in-the-run"),
    pytest.param(build_asking, "", message_declined, EXIT_DECLINED, id="message-declined"),
    pytest.param(build_with_existing, "", overwrite_cancelled, EXIT_DECLINED,
                 id="overwrite-cancelled"),
    pytest.param(build_plain, "", closed_without_unzipping, EXIT_DECLINED,
                 id="closed-without-unzipping"),
])
def test_exit_code(stub, tmp_path, build, tail, drive, code):
    out = tmp_path / "out"
    exe = build(tmp_path, out)
    with stub(exe, tail) as run:
        drive(run, exe, out)
        run.expect_exit(code)


# --- entries the walk must not lose ---------------------------------------------------
def test_stream_that_ends_before_its_data_leaves_the_next_entries_found(stub, tmp_path):
    # The entry's DEFLATE stream ends in its first 2,048-byte block of input,
    # before its recorded size; the data after that block looks like the end
    # record of an empty archive. Read from there, the walk would end after
    # one file and call it a success.
    first = b"the first file\n" * 20
    stream = z.deflate(first)
    payload = stream + bytes(PIPE_BUFFER - len(stream)) + b"PK\x05\x06" + bytes(18)
    archive, _ = z.build([
        z.Entry("first.txt", first, payload=payload),
        z.Entry("second.txt", b"second\n"),
        z.Entry("third.txt", b"third\n", method=0),
    ])
    out = tmp_path / "out"
    exe = wrap_archive(tmp_path, archive, options=["--auto", "--folder", winpath(out)])
    with stub(exe) as run:
        run.allow_windows(caption=dialog_caption(exe))
        run.expect_exit(EXIT_DONE)
    assert {name: entry[0] for name, entry in tree(out).items()} == {
        "first.txt": first, "second.txt": b"second\n", "third.txt": b"third\n"}


def test_fewer_entries_than_the_end_record_holds_is_a_damaged_archive(stub, tmp_path):
    # A damaged signature that reads as the end record's ends the walk early:
    # the record then read from the entry's header says there are more
    # entries than the walk met (its count is the entry's DOS time).
    entries = [z.Entry("a.txt", b"first\n"), z.Entry("b.txt", b"second\n")]
    archive, layout = z.build(entries)
    archive = bytearray(archive)
    archive[layout.locals[1]:layout.locals[1] + 4] = z.SIG_END
    out = tmp_path / "out"
    expect_failure_automatic(stub, wrap_archive(tmp_path, bytes(archive)), out, DAMAGED)
    assert (out / "a.txt").read_bytes() == b"first\n"
    assert not (out / "b.txt").exists()


def test_more_entries_than_the_end_record_holds_is_a_damaged_archive(stub, tmp_path):
    # A local entry that the central directory does not list: ZIP tools show
    # two files, the walk meets three. Written, it is still no success.
    entries = [z.Entry("a.txt", b"first\n"), z.Entry("b.txt", b"second\n"),
               z.Entry("unlisted.txt", b"not in the directory\n")]
    archive, _ = z.build(entries, listed=2)
    out = tmp_path / "out"
    expect_failure_automatic(stub, wrap_archive(tmp_path, archive), out, DAMAGED)


@pytest.mark.parametrize("entry", [
    # One byte fewer than its header says, its CRC right.
    z.Entry("short.bin", b"stored data", method=0, uncompressed_size=12),
    # Unpacks to more than its header says, its CRC right.
    z.Entry("long.txt", b"deflated " * 100, uncompressed_size=800),
], ids=["stored-shorter", "deflate-longer"])
def test_entry_that_comes_out_another_size_than_its_header_says_is_damaged(stub, tmp_path, entry):
    archive, _ = z.build([z.Entry("a.txt", b"first\n"), entry])
    out = tmp_path / "out"
    expect_failure_automatic(stub, wrap_archive(tmp_path, archive), out, DAMAGED)
    assert (out / "a.txt").read_bytes() == b"first\n"


# --- commands during a run ----------------------------------------------------------
def test_unzip_posted_during_a_run_is_ignored(stub, tmp_path):
    out = tmp_path / "out"
    exe = build_with_existing(tmp_path, out)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        question = run.expect_window(caption=CAPTION, text=re.compile("Overwrite file"))
        # Another program posts Unzip while the run waits for the answer: a
        # second run inside the first would ask again.
        dialog.post(WM_COMMAND, IDOK, 0)
        question.press("No")
        assert expect_success(run) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "a.txt").read_text() == "kept"

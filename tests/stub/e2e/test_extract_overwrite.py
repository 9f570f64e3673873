"""The question before an existing file is overwritten, under Wine: Yes
extracts, No skips the entry and the run goes on, Cancel ends the run
without a message; with the overwrite box checked nothing is asked."""
import os

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, expect_success, open_dialog,
                                  press_unzip, wrap_archive)
from harness import winpath


def question(path) -> str:
    return "File %s already exists.  Overwrite file?" % winpath(path)


def prepare(tmp_path, entries=None):
    """An archive of a.txt, b.txt and c.txt over a folder that holds older
    a.txt and b.txt."""
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_bytes(b"old a")
    (out / "b.txt").write_bytes(b"old b")
    archive, _ = z.build(entries or [z.Entry(n, b"new " + n.encode()) for n in ("a.txt", "b.txt", "c.txt")])
    return wrap_archive(tmp_path, archive), out


def contents(out) -> dict:
    return {name: (out / name).read_bytes() for name in sorted(os.listdir(out))}


def test_yes_extracts_and_no_skips(stub, tmp_path):
    exe, out = prepare(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text=question(out / "a.txt"))
        assert box.buttons == ["Yes", "No", "Cancel"]
        assert not box.has_icon()
        assert box.owner == dialog.hwnd
        box.press("Yes")
        # Each existing file is asked about on its own.
        run.expect_window(caption=CAPTION, text=question(out / "b.txt")).press("No")
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert contents(out) == {"a.txt": b"new a.txt", "b.txt": b"old b", "c.txt": b"new c.txt"}


def test_cancel_ends_the_run_without_a_message(stub, tmp_path):
    exe, out = prepare(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        run.expect_window(caption=CAPTION, text=question(out / "a.txt")).press("Cancel")
        dialog.wait_closed()
        run.expect_exit(EXIT_DECLINED)
    assert contents(out) == {"a.txt": b"old a", "b.txt": b"old b"}


def test_overwrite_box_checked_asks_nothing(stub, tmp_path):
    exe, out = prepare(tmp_path)
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out, overwrite=1)
        assert expect_success(run) == 3
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert contents(out) == {"a.txt": b"new a.txt", "b.txt": b"new b.txt", "c.txt": b"new c.txt"}


def test_no_skips_an_encrypted_entry_with_its_header(stub, tmp_path):
    # No password is ever given: a skipped entry must not need one. Its
    # compressed size takes in the 12-byte encryption header, and its data
    # descriptor is skipped after it.
    secret = os.urandom(12 + 3000)
    exe, out = prepare(tmp_path, [
        z.Entry("a.txt", b"", method=0, payload=secret,
                flags=z.FLAG_ENCRYPTED | z.FLAG_DESCRIPTOR),
        z.Entry("c.txt", b"after the encrypted one"),
    ])
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        run.expect_window(caption=CAPTION, text=question(out / "a.txt")).press("No")
        assert expect_success(run) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert contents(out) == {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"after the encrypted one"}

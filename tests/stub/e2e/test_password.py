"""Encrypted entries under Wine: the password dialog before a run, the
traditional ZIP decryption of entries made by sfxmake, Info-ZIP zip and
7-Zip, the messages for a missing or wrong password, and which later runs
ask again."""
import io
import random
import re
import shutil
import subprocess
import zipfile
import zlib

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, EXIT_FAILED, IDC_OVERWRITE,
                                  IDC_STATUS, expect_success, open_dialog, press_unzip,
                                  wrap_archive)
from harness import make_sfx, write_inputs

PASSWORD_CAPTION = "Korvel Self-Extractor - Password"
PASSWORD_PROMPT = "This self-extracting Zip file is password protected.\n\nPlease type the &password:"
IDC_PASSWORD_PROMPT = 401
IDC_PASSWORD = 402
IDOK = 1
BM_SETCHECK = 0x00F1
SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768     # the harness's Xvfb screen
SFX_PASSWORD = "0x100"

FILES = {
    "notes.txt": b"Encrypted and compressed: several buffers of it.\n" * 400,
    "noise.bin": random.Random(5).randbytes(5000),
    "empty.txt": b"",
}


# --- Archives with entries encrypted by the test --------------------------------------

def _crc_step(value: int, byte: int) -> int:
    """One byte of the raw CRC-32 register step (no pre- or post-inversion)."""
    return ~zlib.crc32(bytes([byte]), ~value & 0xFFFFFFFF) & 0xFFFFFFFF


def encrypt(plain: bytes, password: bytes) -> bytes:
    """Traditional PKWARE encryption (ZIP application note 6.1), for fixtures;
    every archive it makes is checked against Python's zipfile below."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = _crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_step(keys[2], keys[1] >> 24)

    for byte in password:
        update(byte)
    out = bytearray()
    for byte in plain:
        temp = (keys[2] & 0xFFFF) | 2
        out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


def encrypted_entry(name, data, password: bytes, descriptor=False) -> z.Entry:
    """A DEFLATE entry with a fixed encryption header: the same bytes every
    run, so a wrong password fails its check byte every time."""
    entry = z.Entry(name, data, flags=z.FLAG_ENCRYPTED | (z.FLAG_DESCRIPTOR if descriptor else 0))
    fields = entry.fields()
    check = fields["time"] >> 8 if descriptor else fields["crc"] >> 24
    header = bytes(range(11)) + bytes([check])
    entry.payload = encrypt(header + z.deflate(data), password)
    return entry


def own_archive(tmp_path, entries, password: bytes, flags=(SFX_PASSWORD,)):
    archive, _ = z.build(entries)
    with zipfile.ZipFile(io.BytesIO(archive)) as check:
        for info in check.infolist():
            if info.flag_bits & 1:
                check.read(info, pwd=password)    # the fixture is right: zipfile agrees
    options = [option for flag in flags for option in ("--flags", flag)]
    return wrap_archive(tmp_path, archive, options)


# --- Running ---------------------------------------------------------------------------

def expect_password_dialog(run, dialog):
    box = run.expect_window(caption=PASSWORD_CAPTION)
    assert box.owner == dialog.hwnd
    assert box.control(IDC_PASSWORD_PROMPT).text == PASSWORD_PROMPT
    assert box.control(IDC_PASSWORD).text == ""
    assert box.buttons == ["OK", "Cancel"]
    left, top, right, bottom = box.rect
    assert (left, top) == ((SCREEN_WIDTH - (right - left)) // 2, (SCREEN_HEIGHT - (bottom - top)) // 2)
    return box


def type_password(box, password: str):
    box.set_text(IDC_PASSWORD, password)
    box.press("OK")
    box.wait_closed()


def unzip_with_password(stub, exe, out, password: str, count: int):
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), password)
        assert expect_success(run) == count
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)


def zip_made_by(tool, tmp_path, password):
    """(archive, whether its entries carry data descriptors)."""
    folder = write_inputs(tmp_path, FILES)
    archive = tmp_path / ("%s.zip" % tool)
    if tool == "info-zip":
        command = ["zip", "-q", "-P", password, str(archive), *FILES]
    else:
        command = ["7zz", "a", "-tzip", "-mem=ZipCrypto", "-p" + password, str(archive), *FILES]
    subprocess.run(command, cwd=folder, check=True, capture_output=True, timeout=120)
    with zipfile.ZipFile(archive) as made:
        infos = [i for i in made.infolist() if i.file_size]
        assert all(i.flag_bits & 1 for i in infos)
        return archive, all(i.flag_bits & 8 for i in infos)


def assert_files(out):
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data


# --- Tests -------------------------------------------------------------------------------

def test_sfxmake_encrypted_archive_extracts_with_the_right_password(stub, tmp_path):
    (tmp_path / "password").write_text("Open sesame 42\n")
    exe = make_sfx(tmp_path, FILES, ["--password-file", str(tmp_path / "password")])
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, "Open sesame 42", len(FILES))
    assert_files(out)


# Info-ZIP writes data descriptors, so its check byte is the high byte of the
# time; 7-Zip writes none, and its check byte is the high byte of the CRC.
@pytest.mark.parametrize("tool, descriptors", [("info-zip", True), ("7-zip", False)])
def test_archives_of_other_tools_extract_with_the_right_password(stub, tmp_path, tool,
                                                                  descriptors):
    if not shutil.which("zip" if tool == "info-zip" else "7zz"):
        pytest.fail("%s is not installed (scripts/install-deps.sh)" % tool)
    archive, has_descriptors = zip_made_by(tool, tmp_path, "Tr0ub4dor&3")
    assert has_descriptors == descriptors
    exe = make_sfx(tmp_path / "sfx", [], ["--zip", str(archive), "--flags", SFX_PASSWORD])
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, "Tr0ub4dor&3", len(FILES))
    assert_files(out)


def test_longest_password_is_kept_whole(stub, tmp_path):
    password = "".join(random.Random(9).choice("abcdefghijklmnopqrstuvwxyz0123456789")
                       for _ in range(254))
    (tmp_path / "password").write_text(password + "\n")
    exe = make_sfx(tmp_path, FILES, ["--password-file", str(tmp_path / "password")])
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, password, len(FILES))
    assert_files(out)


@pytest.mark.parametrize("descriptor", [False, True])
def test_wrong_password_stops_before_the_file_is_made(stub, tmp_path, descriptor):
    exe = own_archive(tmp_path, [z.Entry("before.txt", b"plain, extracted first"),
                                 encrypted_entry("secret.txt", b"top secret\n" * 100,
                                                 b"right", descriptor)], b"right")
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), "wrong")
        box = run.expect_window(caption=CAPTION, text="Incorrect password specified")
        assert not (out / "secret.txt").exists()
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)
    assert (out / "before.txt").read_bytes() == b"plain, extracted first"
    assert not (out / "secret.txt").exists()


def test_encrypted_entry_without_the_password_flag_asks_nothing_and_stops(stub, tmp_path):
    exe = own_archive(tmp_path, [encrypted_entry("secret.txt", b"top secret", b"pw")], b"pw",
                      flags=())
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text="No password specified")
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)
    assert not (out / "secret.txt").exists()


def test_cancel_leaves_unzip_enabled_and_extracts_nothing(stub, tmp_path):
    exe = own_archive(tmp_path, [encrypted_entry("secret.txt", b"top secret", b"pw")], b"pw")
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = expect_password_dialog(run, dialog)
        box.set_text(IDC_PASSWORD, "typed, then cancelled")
        box.press("Cancel")
        box.wait_closed()
        dialog.wait_for(lambda d: d.refresh().control("Unzip").enabled, what="Unzip enabled")
        assert dialog.control(IDC_STATUS).text == ""
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)
    assert not out.exists() or not any(out.iterdir())


def test_ok_with_an_empty_field_keeps_the_dialog_open(stub, tmp_path):
    exe = own_archive(tmp_path, [encrypted_entry("secret.txt", b"top secret", b"pw")], b"pw")
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = expect_password_dialog(run, dialog)
        box.press("OK")
        # A check mark posted behind the click: once it shows, the dialog's
        # loop has taken the click.
        run.post(dialog.control(IDC_OVERWRITE).hwnd, BM_SETCHECK, 1, 0)
        dialog.wait_for(lambda d: d.refresh().control(IDC_OVERWRITE).check == 1,
                        what="the click to be taken")
        assert not box.refresh().closed
        type_password(box, "pw")
        assert expect_success(run) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "secret.txt").read_bytes() == b"top secret"


def test_second_run_asks_only_when_the_last_entry_read_was_encrypted(stub, tmp_path):
    secret = encrypted_entry("secret.txt", b"top secret", b"pw")
    plain = z.Entry("plain.txt", b"not encrypted")
    last_plain = own_archive(tmp_path / "a", [secret, plain], b"pw")
    last_secret = own_archive(tmp_path / "b", [plain, secret], b"pw")

    # Last entry not encrypted: the second Unzip extracts at once, with the
    # password kept from the first run.
    out = tmp_path / "out-a"
    with stub(last_plain) as run:
        dialog = open_dialog(run, last_plain)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), "pw")
        assert expect_success(run) == 2
        (out / "secret.txt").write_bytes(b"changed")
        press_unzip(dialog, out, overwrite=1)
        assert expect_success(run) == 2
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "secret.txt").read_bytes() == b"top secret"

    # Last entry encrypted: the second Unzip asks again, with an empty field.
    out = tmp_path / "out-b"
    with stub(last_secret) as run:
        dialog = open_dialog(run, last_secret)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), "pw")
        assert expect_success(run) == 2
        press_unzip(dialog, out, overwrite=1)
        box = expect_password_dialog(run, dialog)
        box.press("Cancel")
        box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)


def test_entry_skipped_at_the_overwrite_question_needs_no_right_password(stub, tmp_path):
    exe = own_archive(tmp_path, [encrypted_entry("secret.txt", b"top secret", b"right"),
                                 z.Entry("plain.txt", b"not encrypted")], b"right")
    out = tmp_path / "out"
    out.mkdir()
    (out / "secret.txt").write_bytes(b"keep me")
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), "wrong")
        run.expect_window(caption=CAPTION, text=re.compile("secret.txt already exists")).press("No")
        assert expect_success(run) == 1
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    assert (out / "secret.txt").read_bytes() == b"keep me"
    assert (out / "plain.txt").read_bytes() == b"not encrypted"


def test_encrypted_entry_too_short_for_its_header_is_a_damaged_archive(stub, tmp_path):
    # Five bytes cannot hold the 12-byte encryption header; the count of bytes
    # still to read must not wrap around.
    short = z.Entry("short.txt", b"", method=0, flags=z.FLAG_ENCRYPTED, payload=b"\x01" * 5)
    archive, _ = z.build([short, z.Entry("next.txt", b"next")])
    exe = wrap_archive(tmp_path, archive, ["--flags", SFX_PASSWORD])
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), "pw")
        box = run.expect_window(
            caption=CAPTION, text="Invalid ZIP header.  Possible cause: file transfer error.")
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)
    assert not (out / "short.txt").exists()


"""AES entries under Wine, through the real password dialog: archives that
7-Zip and libarchive encrypt with AES-256 (DEFLATE and stored), wrapped with
sfxmake --zip, and sfxmake's own AES-256 and AES-128 builds unpack to the
same bytes, also as a set of disks, and a password beyond ASCII opens them
both ways; a wrong password stops before any file is made; a changed byte of
enciphered data or of the code, and a size that differs from the header's,
are reported as damaged data; an unsupported method inside the encryption
is refused before its file is made."""
import random
import re
import shutil
import struct
import subprocess
import zipfile

import pytest

from fixtures.disk_set import disk_label, make_set
from fixtures.extract_sfx import CAPTION, EXIT_DONE, EXIT_FAILED, expect_success, open_dialog, press_unzip
from harness import make_sfx, sfxmake_path, write_inputs
from test_disk_sets import (PROGRAM, SPAN_SIZE, change_disk, data_ranges, disk_ends, floppy,  # noqa: F401
                            joined, make_input)
from test_password import expect_password_dialog, type_password, unzip_with_password

PASSWORD = "Tr0ub4dor&3"
AES_METHOD = 99
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
FILES = {
    "notes.txt": b"Encrypted and compressed: several buffers of it.\n" * 400,
    "noise.bin": random.Random(5).randbytes(5000),
    "tiny.txt": b"five!",
    "empty.txt": b"",
}


# Each tool's command for an AES-256 archive of FILES, run in their folder.
TOOLS = {
    "7-zip deflate": lambda archive: ["7zz", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD, archive, *FILES],
    "7-zip stored": lambda archive: ["7zz", "a", "-tzip", "-mx0", "-mem=AES256", "-p" + PASSWORD, archive, *FILES],
    "libarchive": lambda archive: ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256",
                                   "--passphrase", PASSWORD, "-cf", archive, *FILES],
}


def aes_zip_made_by(tool, tmp_path):
    if not shutil.which(TOOLS[tool]("x")[0]):
        pytest.fail("%s is not installed (scripts/install-deps.sh)" % tool)
    folder = write_inputs(tmp_path, FILES)
    archive = tmp_path / "made.zip"
    subprocess.run(TOOLS[tool](str(archive)), cwd=folder, check=True, capture_output=True, timeout=120)
    with zipfile.ZipFile(archive) as made:
        infos = [i for i in made.infolist() if i.file_size]
        assert infos and all(i.flag_bits & 1 and i.compress_type == AES_METHOD for i in infos)
    return archive


@pytest.mark.parametrize("tool", list(TOOLS))
def test_aes_archives_of_other_tools_unpack_identically(stub, tmp_path, tool):
    archive = aes_zip_made_by(tool, tmp_path)
    exe = make_sfx(tmp_path / "sfx", [], ["--zip", str(archive)])
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, PASSWORD, len(FILES))
    assert_files_of(out)


@pytest.mark.parametrize("encryption", ["aes256", "aes128"])
def test_sfxmake_aes_builds_unpack_identically(stub, tmp_path, encryption):
    exe = sfxmake_aes(tmp_path, ["--encryption", encryption])
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, PASSWORD, len(FILES))
    assert_files_of(out)


def sfxmake_aes(tmp_path, options=(), password=PASSWORD):
    (tmp_path / "password").write_bytes(password.encode() + b"\n")
    return make_sfx(tmp_path, FILES, ["--password-file", str(tmp_path / "password"), *options])


def assert_files_of(out):
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data, name


def test_wrong_password_makes_no_file(stub, tmp_path):
    exe = sfxmake_aes(tmp_path)
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), PASSWORD + "x")
        box = run.expect_window(caption=CAPTION, text="Incorrect password specified")
        assert box.buttons == ["OK"]
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)
    assert not out.exists() or not any(path.is_file() for path in out.rglob("*"))


def data_offset(exe, name: str) -> int:
    """Where the named entry's data begin: after its local header, name and
    extra field."""
    with zipfile.ZipFile(exe) as archive:
        header = archive.getinfo(name).header_offset
    local = exe.read_bytes()[header:header + 30]
    assert local[:4] == b"PK\x03\x04"
    name_length, extra_length = struct.unpack_from("<HH", local, 26)
    return header + 30 + name_length + extra_length


def test_changed_byte_of_enciphered_data_is_reported_as_damaged(stub, tmp_path):
    # Without the self-check, so that the change reaches the entry; AES-256:
    # 16 bytes of salt and 2 of verifier come before the data.
    exe = sfxmake_aes(tmp_path, ["--self-check", "none"])
    data = bytearray(exe.read_bytes())
    data[data_offset(exe, "notes.txt") + 18 + 100] ^= 0x01
    exe.write_bytes(data)
    out = tmp_path / "out"
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), PASSWORD)
        box = run.expect_window(caption=CAPTION, text=re.compile(
            r"^ZIP damaged: file .*notes\.txt: Bad CRC [0-9a-f]{8} \(should be [0-9a-f]{8}\)"))
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)


def test_aes_set_unzips_across_disks(stub, floppy, tmp_path):
    # Entry data, and with them the codes after the data, cross disk changes;
    # each salt and verifier stays on its local header's disk.
    files = make_input(tmp_path / "input")
    (tmp_path / "password").write_text(PASSWORD + "\n")
    disks = make_set(tmp_path / "input", tmp_path / "set",
                     ["--span", SPAN_SIZE, "--password-file", str(tmp_path / "password")])
    archive = joined(disks, "setup.exe")
    ranges = data_ranges(archive)
    ends = disk_ends(disks, "setup.exe")[:-1]
    assert len(disks) >= 3
    assert all(any(start < end < stop for _, start, stop in ranges) for end in ends), "a cut between entries"
    floppy.insert(disks[0], disk_label(1))
    out = tmp_path / "out"
    with stub(disks[0] / "setup.exe", program=PROGRAM) as run:
        dialog = open_dialog(run, disks[0] / "setup.exe")
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), PASSWORD)
        for number in range(2, len(disks) + 1):
            change_disk(run, floppy, disks, number)
        assert expect_success(run) == len(files)
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    for name, data in files.items():
        assert (out / name).read_bytes() == data, name


# --- a password beyond ASCII --------------------------------------------------------------
# 7-Zip and libarchive take the UTF-8 bytes of a password for AES; the stub's
# password box gives the ANSI code page (1252 here), which the stub converts.
NON_ASCII = "Caf\u00e9 cr\u00e8me"


def test_non_ascii_password_opens_libarchive_aes_in_the_stub_and_check(stub, tmp_path):
    folder = write_inputs(tmp_path, FILES)
    archive = tmp_path / "made.zip"
    subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase",
                    NON_ASCII, "-cf", str(archive), *FILES], cwd=folder, check=True, capture_output=True,
                   timeout=120)
    exe = make_sfx(tmp_path / "sfx", [], ["--zip", str(archive)])
    check = subprocess.run([str(sfxmake_path()), "--check", str(exe), "--password-stdin"],
                           input=NON_ASCII.encode() + b"\n", capture_output=True, timeout=120)
    assert check.returncode == 0, check.stderr.decode(errors="replace")
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, NON_ASCII, len(FILES))
    assert_files_of(out)


def test_non_ascii_password_opens_sfxmake_aes_in_libarchive_and_the_stub(stub, tmp_path):
    exe = sfxmake_aes(tmp_path, password=NON_ASCII)
    unpacked = tmp_path / "bsdtar"
    unpacked.mkdir()
    subprocess.run(["bsdtar", "--passphrase", NON_ASCII, "-xf", str(exe)], cwd=unpacked, check=True,
                   capture_output=True, timeout=120)
    assert_files_of(unpacked)
    out = tmp_path / "out"
    unzip_with_password(stub, exe, out, NON_ASCII, len(FILES))
    assert_files_of(out)


# --- damage that only the code or the size shows ----------------------------------------------
def data_end(exe, name: str) -> int:
    """Where the named entry's data end: its code is their last 10 bytes."""
    with zipfile.ZipFile(exe) as archive:
        size = archive.getinfo(name).compress_size
    return data_offset(exe, name) + size


def local_header_offset(exe, name: str) -> int:
    with zipfile.ZipFile(exe) as archive:
        return archive.getinfo(name).header_offset


def expect_damage_after_password(stub, exe, out, message):
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        type_password(expect_password_dialog(run, dialog), PASSWORD)
        box = run.expect_window(caption=CAPTION, text=message)
        box.press("OK")
        dialog.wait_closed()
        run.expect_exit(EXIT_FAILED)


def test_codes_that_differ_past_their_first_bytes_show_the_bytes_that_differ(stub, tmp_path):
    exe = sfxmake_aes(tmp_path, ["--self-check", "none"])
    data = bytearray(exe.read_bytes())
    end = data_end(exe, "notes.txt")
    code = bytes(data[end - 10:end])
    data[end - 10 + 7] ^= 0x01                   # the code's eighth byte
    exe.write_bytes(data)
    # The message has room for four bytes of each code: those from the
    # first that differs, as far as the code reaches.
    shown = slice(6, 10)
    message = "Bad CRC %s (should be %s)" % (code[shown].hex(), bytes(data[end - 10:end])[shown].hex())
    expect_damage_after_password(stub, exe, tmp_path / "out", re.compile(
        r"^ZIP damaged: file .*notes\.txt: " + re.escape(message)))


def test_ae2_entry_shorter_than_its_header_says_is_damaged(stub, tmp_path):
    # AE-2 records no CRC: the size in the header is all that tells.
    exe = sfxmake_aes(tmp_path, ["--self-check", "none"])
    data = bytearray(exe.read_bytes())
    header = local_header_offset(exe, "tiny.txt")
    size = struct.unpack_from("<I", data, header + 22)[0]
    assert size == len(FILES["tiny.txt"]) and struct.unpack_from("<H", data, header + 8)[0] == AES_METHOD
    struct.pack_into("<I", data, header + 22, size + 1)     # the uncompressed size
    exe.write_bytes(data)
    expect_damage_after_password(stub, exe, tmp_path / "out", DAMAGED)


def test_unsupported_method_inside_aes_keeps_an_existing_file_whole(stub, tmp_path):
    exe = sfxmake_aes(tmp_path, ["--self-check", "none", "--overwrite"])
    data = bytearray(exe.read_bytes())
    header = local_header_offset(exe, "notes.txt")
    name_length, extra_length = struct.unpack_from("<HH", data, header + 26)
    extra = header + 30 + name_length
    field = bytes(data[extra:extra + extra_length]).find(b"\x01\x99\x07\x00")
    assert field >= 0
    struct.pack_into("<H", data, extra + field + 9, 12)      # the real method: bzip2
    exe.write_bytes(data)
    out = tmp_path / "out"
    out.mkdir()
    (out / "notes.txt").write_bytes(b"an existing file, kept whole")
    expect_damage_after_password(stub, exe, out, "Unsupported compression method")
    assert (out / "notes.txt").read_bytes() == b"an existing file, kept whole"

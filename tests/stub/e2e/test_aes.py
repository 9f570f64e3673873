"""AES entries under Wine, through the real password dialog: archives that
7-Zip and libarchive encrypt with AES-256 (DEFLATE and stored), wrapped with
sfxmake --zip, and sfxmake's own AES-256 and AES-128 builds unpack to the
same bytes, also as a set of disks; a wrong password stops before any file
is made; a changed byte of enciphered data is reported as damaged data."""
import random
import re
import shutil
import struct
import subprocess
import zipfile

import pytest

from fixtures.disk_set import disk_label, make_set
from fixtures.extract_sfx import CAPTION, EXIT_DONE, EXIT_FAILED, expect_success, open_dialog, press_unzip
from harness import make_sfx, write_inputs
from test_disk_sets import (PROGRAM, SPAN_SIZE, change_disk, data_ranges, disk_ends, floppy,  # noqa: F401
                            joined, make_input)
from test_password import expect_password_dialog, type_password, unzip_with_password

PASSWORD = "Tr0ub4dor&3"
AES_METHOD = 99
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


def sfxmake_aes(tmp_path, options=()):
    (tmp_path / "password").write_text(PASSWORD + "\n")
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

"""A self-extractor with the publisher's icon, version information and
requested execution level, written by sfxmake into the real stub's resource
section, then signed with osslsigncode: Windows still loads it, the stub
still checks itself and unzips every file."""
import struct
import subprocess
import zlib

import pytest

from harness import make_sfx
from fixtures.extract_sfx import extract, tree

FILES = {"readme.txt": "Branded self-extractor\n", "tool.dat": bytes(range(256)) * 64}


def icon_file() -> bytes:
    """A 32x32 bitmap image and a 256-pixel PNG image, as an .ico file."""
    bitmap = struct.pack("<IiiHH24x", 40, 32, 64, 1, 32) + b"\x20\x60\xc0\xff" * 32 * 32 + bytes(4 * 32)
    rows = b"".join(b"\0" + b"\xc0\x30\x30\xff" * 256 for _ in range(256))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    images = [(32, bitmap), (0, png)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def sign(exe, tmp_path):
    key, cert, signed = tmp_path / "key.pem", tmp_path / "cert.pem", tmp_path / "signed.exe"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Korvel test",
                    "-days", "2", "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", exe, "-out", signed],
                   check=True, capture_output=True, timeout=60)
    return signed


@pytest.mark.parametrize("self_check", ["after-headers", "none"])
def test_branded_signed_program_checks_itself_and_unzips(stub, tmp_path, self_check):
    icon = tmp_path / "app.ico"
    icon.write_bytes(icon_file())
    exe = make_sfx(tmp_path, FILES, ["--icon", icon, "--file-version", "2.5.0.1",
                                     "--version-string", "CompanyName=Example Ltd",
                                     "--version-string", "FileDescription=Example Setup",
                                     "--elevation", "highestAvailable", "--self-check", self_check])
    signed = sign(exe, tmp_path)
    out = tmp_path / "out"
    assert extract(stub, signed, out) == 2
    found = tree(out)
    assert found["readme.txt"][0] == FILES["readme.txt"].encode()
    assert found["tool.dat"][0] == FILES["tool.dat"]

"""Archives from other writers, wrapped with sfxmake --zip and extracted by
the stub under Wine: names in the DOS code page, the Unicode Path field
(0x7075), folders marked by their attributes alone, a Unix symbolic link,
and ZIP64 records on archives whose values all fit in 32 bits. Archives are
written field by field (fixtures/extract_zip.py) or by zip itself; the
result is compared with the intended names, which unzip on Linux cannot give
for names in a DOS code page, and with unzip where it can."""
import os
import struct
import subprocess
import zlib

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import extract, tree
from harness import make_sfx

MS_DOS = 0x0014                         # version made by: host 0, 2.0
UNIX = 0x0314                           # host 3
FOLDER_ATTRIBUTE = 0x10
LINK_MODE = 0o120777 << 16


def unicode_path(stored: bytes, name: str, crc_delta: int = 0) -> bytes:
    """An Info-ZIP Unicode Path field made for the stored name."""
    data = b"\x01" + struct.pack("<I", (zlib.crc32(stored) + crc_delta) & 0xFFFFFFFF) + name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def oem(name: bytes, data: bytes, extra: bytes = b"", **fields) -> z.Entry:
    return z.Entry(name, data, extra=extra, central_extra=extra, made_by=MS_DOS, **fields)


EURO_STORED = b"Euro _.txt"             # the DOS form has no euro sign
WRONG_STORED = b"Caf\x82 wrong.txt"

# (archive entries, sfxmake options, environment of the stub, {name: content}
# of the extracted tree, None for a folder)
CASES = {
    "dos-names-1252": (
        [oem(b"Caf\x82 menu.txt", b"menu"),
         oem(b"\xA5and\xA3.txt", b"bird"),
         oem(EURO_STORED, b"euro", unicode_path(EURO_STORED, "Euro \u20ac.txt")),
         # A field made for another name is stale: the DOS name counts.
         oem(WRONG_STORED, b"stale", unicode_path(WRONG_STORED, "Other.txt", 1)),
         oem(b"docs", b"", external=FOLDER_ATTRIBUTE, method=0),
         oem(b"docs/inner.txt", b"inside"),
         z.Entry(b"link", b"target.txt", made_by=UNIX, external=LINK_MODE, method=0)],
        [], None,
        {"Caf\u00e9 menu.txt": b"menu", "\u00d1and\u00fa.txt": b"bird", "Euro \u20ac.txt": b"euro",
         "Caf\u00e9 wrong.txt": b"stale", "docs": None, os.path.join("docs", "inner.txt"): b"inside",
         "link": b"target.txt"}),
    "dos-names-1251": (
        [oem(b"\x8F\xE0\xA8\xA2\xA5\xE2.txt", b"hello")],
        ["--code-page", "1251"], {"LC_ALL": "ru_RU.UTF-8"},
        {"\u041f\u0440\u0438\u0432\u0435\u0442.txt": b"hello"}),
    "zip64-end-records-only": (
        [z.Entry("first.txt", b"first " * 100), z.Entry("second.txt", b"second")],
        [], None, {"first.txt": b"first " * 100, "second.txt": b"second"}),
}


def contents(found: dict) -> dict:
    return {name: entry and entry[0] for name, entry in found.items()}


@pytest.mark.parametrize("case", sorted(CASES))
def test_written_field_by_field(stub, tmp_path, case):
    entries, options, env, expected = CASES[case]
    archive, _ = z.build(entries, zip64="records" if case.startswith("zip64") else None)
    source = tmp_path / "source.zip"
    source.write_bytes(archive)
    exe = make_sfx(tmp_path, [], ["--zip", str(source), *options])
    out = tmp_path / "out"
    files = sum(1 for content in expected.values() if content is not None)
    assert extract(stub, exe, out, env=env) == files
    assert contents(tree(out)) == expected


def test_zip64_from_a_streaming_writer_matches_unzip(stub, tmp_path):
    """zip reading standard input into a pipe knows no size in advance: a
    ZIP64 field in the local header, a ZIP64 end record, a descriptor."""
    source = tmp_path / "source.zip"
    with open(source, "wb") as out:
        subprocess.run("printf 'piped data\\n' | zip -q - - | cat", shell=True, check=True, stdout=out,
                       timeout=60)
    assert b"PK\x06\x06" in source.read_bytes(), "the fixture has no ZIP64 end record"
    oracle = tmp_path / "unzip"
    subprocess.run(["unzip", "-q", str(source), "-d", str(oracle)], check=True, capture_output=True, timeout=60)
    expected = contents(tree(oracle))
    assert expected == {"-": b"piped data\n"}

    exe = make_sfx(tmp_path, [], ["--zip", str(source)])
    out = tmp_path / "out"
    assert extract(stub, exe, out) == 1
    assert contents(tree(out)) == expected

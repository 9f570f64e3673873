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
from fixtures.extract_sfx import CAPTION, EXIT_DONE, SUCCESS, extract, open_dialog, press_unzip, tree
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

# (archive entries, sfxmake options, locale of the stub (None: the session's,
# code page 1252), {name: content} of the extracted tree, None for a folder)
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
        ["--code-page", "1251"], "ru_RU",
        {"\u041f\u0440\u0438\u0432\u0435\u0442.txt": b"hello"}),
    "zip64-end-records-only": (
        [z.Entry("first.txt", b"first " * 100), z.Entry("second.txt", b"second")],
        [], None, {"first.txt": b"first " * 100, "second.txt": b"second"}),
}


def locale_environment(locale, folder):
    """Wine takes the ANSI code page from the locale, and the Unix side of
    file names from its character set, so the locale must exist: it is
    compiled into `folder` (glibc finds it through LOCPATH)."""
    if locale is None:
        return None
    name = locale + ".UTF-8"
    subprocess.run(["localedef", "-i", locale, "-f", "UTF-8", str(folder / name)], check=True,
                   capture_output=True, timeout=120)
    return {"LOCPATH": str(folder), "LC_ALL": name}


def extract_in_locale(stub, exe, out, env) -> int:
    """One Unzip, as extract() does; the message box's button is labelled in
    the locale's language, so it is pressed by its id (IDOK)."""
    with stub(exe, env=env) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        box = run.expect_window(caption=CAPTION, text=SUCCESS, timeout=120)
        box.press(1)
        box.wait_closed()
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)
    return int(SUCCESS.match(box.text).group(1))


def contents(found: dict) -> dict:
    return {name: entry and entry[0] for name, entry in found.items()}


@pytest.mark.parametrize("case", sorted(CASES))
def test_written_field_by_field(stub, tmp_path, case):
    entries, options, locale, expected = CASES[case]
    env = locale_environment(locale, tmp_path)
    archive, _ = z.build(entries, zip64="records" if case.startswith("zip64") else None)
    source = tmp_path / "source.zip"
    source.write_bytes(archive)
    exe = make_sfx(tmp_path, [], ["--zip", str(source), *options])
    out = tmp_path / "out"
    files = sum(1 for content in expected.values() if content is not None)
    assert extract_in_locale(stub, exe, out, env) == files
    assert contents(tree(out)) == expected


def test_zip64_from_a_streaming_writer_matches_unzip(stub, tmp_path):
    """zip reading standard input into a pipe knows no size in advance: a
    ZIP64 field in the local header and a descriptor with 64-bit sizes."""
    source = tmp_path / "source.zip"
    with open(source, "wb") as out:
        subprocess.run("printf 'piped data\\n' | zip -q - - | cat", shell=True, check=True, stdout=out,
                       timeout=60)
    data = source.read_bytes()
    flags, name_length = struct.unpack_from("<H", data, 6)[0], struct.unpack_from("<H", data, 26)[0]
    assert flags & z.FLAG_DESCRIPTOR and struct.unpack_from("<H", data, 30 + name_length)[0] == 0x0001, \
        "the fixture has no ZIP64 field"
    oracle = tmp_path / "unzip"
    subprocess.run(["unzip", "-q", str(source), "-d", str(oracle)], check=True, capture_output=True, timeout=60)
    expected = contents(tree(oracle))
    assert expected == {"-": b"piped data\n"}

    exe = make_sfx(tmp_path, [], ["--zip", str(source)])
    out = tmp_path / "out"
    assert extract(stub, exe, out) == 1
    assert contents(tree(out)) == expected

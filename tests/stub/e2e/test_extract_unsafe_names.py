"""Entry names that would write outside the destination folder, open a
device or hold a character that Windows does not allow end the run with a
message that names them; nothing is written outside the destination. (The full table of names is in
tests/win/archive_paths_test.cpp; here a few of each kind run for real,
through the dialog, and then every form that Windows path parsing treats
specially, with both separators, in automatic runs.)"""
import os

import pytest

from fixtures import extract_zip as z
from fixtures.extract_sfx import expect_failure, expect_failure_automatic, wrap_archive

MARK = "escaped"        # every hostile name carries it; no test path does

HOSTILE = [
    "../escaped.txt",
    "..\\escaped.txt",
    "docs/../../escaped.txt",
    "/../escaped.txt",
    ".. /escaped.txt",
    "../escaped-folder/",
    "//server/share/escaped.txt",
    "C:/escaped.txt",
    "Z:/tmp/escaped.txt",
    "escaped.txt:stream",
    "CON",
    "nul .txt",
    "escaped/AUX/x.txt",
    "COM1.log",
    "escaped?.txt",
    "escaped<more>.txt",
]


# Every form that Windows path parsing treats specially, written with "/";
# each also runs with "\\" in place of every "/".
PATH_FORMS = [
    # a parent folder, however spelt
    "../escaped.txt",
    "docs/../../escaped.txt",
    "/../escaped.txt",
    "../escaped-folder/",
    # components of dots and blanks, which Windows trims to ".." or to nothing
    ".. /escaped.txt",
    " ../escaped.txt",
    "... /escaped.txt",
    ". ./escaped.txt",
    "docs/ /escaped.txt",
    # absolute: UNC, the long-path and device prefixes, a second leading separator
    "//server/share/escaped.txt",
    "//?/C:/escaped.txt",
    "//?/UNC/server/share/escaped.txt",
    "//./C:/escaped.txt",
    "//./escaped",
    "///escaped.txt",
    # drive letters, absolute and drive-relative
    "C:/escaped.txt",
    "C:escaped.txt",
    "c:docs/escaped.txt",
    "Z:/tmp/escaped.txt",
    "Z:escaped.txt",
    # alternate data streams
    "escaped.txt:stream",
    "escaped.txt::$DATA",
    "docs/escaped:stream/x.txt",
    # reserved device names, in any folder, case and spelling
    "CON",
    "nul .txt",
    "escaped/AUX/x.txt",
    "COM1.log",
    "LPT\xb9.txt",
    "CONIN$",
    "docs/CONOUT$",
    "escaped/conout$.txt",
    "CONIN$. .",
    "conin$/x.txt",
]


def both_separators(forms):
    names = []
    for form in forms:
        for name in (form, form.replace("/", "\\")):
            if name not in names and name not in HOSTILE:
                names.append(name)
    return names


def listing(root):
    return {os.path.join(folder, name) for folder, folders, files in os.walk(root)
            for name in folders + files}


def assert_refused(stub, tmp_path, wine_session, name, run_failure):
    first = z.Entry("first.txt", b"kept")
    archive, _ = z.build([first, z.Entry(name, b"must not be written"), z.Entry("last.txt", b"x")])
    exe = wrap_archive(tmp_path, archive)
    out = tmp_path / "out"
    around = tmp_path.parent
    before = listing(around)
    run_failure(stub, exe, out,
                "The file name %s in this Zip file points outside the destination folder, "
                "names a device or holds a character that Windows does not allow; unzip "
                "operation cancelled." % name)
    assert sorted(os.listdir(out)) == ["first.txt"]
    made = listing(around) - before
    assert not [p for p in made if MARK in os.path.relpath(p, around)], made
    assert not list((wine_session.prefix / "drive_c").glob(MARK + "*"))
    assert not os.path.exists("/tmp/escaped.txt")


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_name_ends_the_run(stub, tmp_path, wine_session, name):
    assert_refused(stub, tmp_path, wine_session, name, expect_failure)


@pytest.mark.parametrize("name", both_separators(PATH_FORMS))
def test_every_special_path_form_ends_an_automatic_run(stub, tmp_path, wine_session, name):
    assert_refused(stub, tmp_path, wine_session, name, expect_failure_automatic)

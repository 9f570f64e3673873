"""The packages that `cpack` makes. The Debian package puts sfxmake on the
PATH and the stub where sfxmake looks by default, and its Depends name the
package of every library sfxmake loads, so that `dpkg -i` on a fresh machine
gives a working sfxmake. It is unpacked into a throwaway root (dpkg -x) and
run from there, never installed on this machine. The ZIP archive holds
sfxmake.exe, which needs only system DLLs, with the stub beside it; it is
run under Wine in the builder tests' prefix.

Environment (set by ctest): KORVEL_BUILD_DIR, KORVEL_TEST_STUB (the stand-in
stub), KORVEL_WINE_PREFIX."""
import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

BUILD = Path(os.environ["KORVEL_BUILD_DIR"])
TEST_STUB = Path(os.environ["KORVEL_TEST_STUB"])
WINE_PREFIX = os.environ["KORVEL_WINE_PREFIX"]

# What Windows itself provides: sfxmake.exe may import nothing else.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "advapi32.dll", "user32.dll", "shell32.dll"}


def run(argv, **options):
    return subprocess.run([str(a) for a in argv], capture_output=True, timeout=120, **options)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("packages")
    made = run(["cpack", "--config", BUILD / "CPackConfig.cmake", "-B", folder])
    assert made.returncode == 0, made.stdout.decode() + made.stderr.decode()
    (deb,) = folder.glob("*.deb")
    (archive,) = folder.glob("*.zip")
    return deb, archive


@pytest.fixture
def installed_root(packages, tmp_path):
    root = tmp_path / "root"
    unpacked = run(["dpkg-deb", "-x", packages[0], root])
    assert unpacked.returncode == 0, unpacked.stderr.decode()
    return root


@pytest.fixture
def input_folder(tmp_path):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    (folder / "a.txt").write_text("packed by an installed sfxmake\n")
    (folder / "sub" / "b.txt").write_text("more\n")
    return folder


def test_deb_holds_sfxmake_on_the_path_and_the_stub_where_it_looks(packages):
    listing = run(["dpkg-deb", "-c", packages[0]]).stdout.decode()
    names = {line.split()[-1] for line in listing.splitlines()}
    assert {"./usr/bin/sfxmake", "./usr/share/korvel/korvel-stub.exe"} <= names, listing


def owning_package(library: str) -> str:
    """The package that installed a library path, under its /usr twin too
    (ldd may name /lib/... for a file that dpkg knows as /usr/lib/...)."""
    twin = library[4:] if library.startswith("/usr/") else "/usr" + library
    for path in (library, twin):
        found = run(["dpkg-query", "-S", path])
        if found.returncode == 0:
            return found.stdout.decode().split(":")[0]
    pytest.fail("no package owns " + library)


def test_deb_passes_lintian_and_carries_debians_documents(packages):
    """No error and no warning: copyright with the license, changelog,
    extended description, Maintainer, and the manual page, made from --help."""
    checked = run(["lintian", "--no-cfg", "--fail-on", "error,warning", packages[0]])
    report = checked.stdout.decode() + checked.stderr.decode()
    assert checked.returncode == 0, report
    assert not re.search(r"^[EW]: ", report, re.M), report
    listing = run(["dpkg-deb", "-c", packages[0]]).stdout.decode()
    for name in ("./usr/share/man/man1/sfxmake.1.gz", "./usr/share/doc/korvel-sfxmake/copyright",
                 "./usr/share/doc/korvel-sfxmake/changelog.gz"):
        assert name in listing, listing


def test_manual_page_describes_every_option_of_the_help(packages, installed_root):
    page = run(["zcat", installed_root / "usr/share/man/man1/sfxmake.1.gz"]).stdout.decode()
    help_text = run([installed_root / "usr/bin/sfxmake", "--help"]).stdout.decode()
    options = set(re.findall(r"--[a-z][a-z-]+", help_text))
    assert "--icon" in options and "--elevation" in options, help_text
    for option in options:
        assert option.replace("-", r"\-") in page, option


def test_deb_depends_on_the_package_of_every_library(packages, installed_root):
    fields = run(["dpkg-deb", "-f", packages[0], "Depends"]).stdout.decode()
    depends = {part.strip().split()[0] for part in fields.split(",") if part.strip()}
    libraries = run(["ldd", installed_root / "usr/bin/sfxmake"]).stdout.decode()
    paths = re.findall(r"=> (/\S+)", libraries)
    assert any("libdeflate" in path for path in paths), libraries
    for path in paths:
        assert owning_package(path) in depends, "%s is not in Depends: %s" % (path, fields)


def test_deb_sfxmake_runs_and_finds_its_stub(installed_root, input_folder, tmp_path):
    sfxmake = installed_root / "usr/bin/sfxmake"
    help_text = run([sfxmake, "--help"])
    assert help_text.returncode == 0, help_text.stderr.decode()
    assert b"sfxmake [options] -o OUT.exe INPUT..." in help_text.stdout
    # The stand-in stub in the installed place: only from there can it come
    # into the output, whatever stub the build folder holds.
    shutil.copy(TEST_STUB, installed_root / "usr/share/korvel/korvel-stub.exe")
    out = tmp_path / "setup.exe"
    made = run([sfxmake, "-o", out, input_folder])
    assert made.returncode == 0, made.stderr.decode()
    assert b"entries=%d" in out.read_bytes(), "the self-extractor was not made from the installed stub"
    tested = run(["unzip", "-t", out])
    assert tested.returncode == 0, tested.stdout.decode()


def test_zip_holds_sfxmake_exe_with_the_stub_and_only_system_dlls(packages, tmp_path):
    with zipfile.ZipFile(packages[1]) as archive:
        assert sorted(archive.namelist()) == ["LICENSE", "README.md", "korvel-stub.exe", "sfxmake.exe"]
        archive.extractall(tmp_path)
    headers = run(["i686-w64-mingw32-objdump", "-p", tmp_path / "sfxmake.exe"]).stdout.decode()
    assert "file format pei-i386" in headers
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    assert imported and imported <= SYSTEM_DLLS, imported


def test_zip_sfxmake_exe_runs_with_the_stub_beside_it(packages, input_folder, tmp_path):
    with zipfile.ZipFile(packages[1]) as archive:
        archive.extractall(tmp_path / "sfxmake")
    shutil.copy(TEST_STUB, tmp_path / "sfxmake/korvel-stub.exe")     # as above: proves where it looks
    out = tmp_path / "setup.exe"
    environment = dict(os.environ, WINEPREFIX=WINE_PREFIX, WINEDEBUG="-all")
    made = run(["timeout", "-k", "10", "100", "wine", tmp_path / "sfxmake/sfxmake.exe", "-o", out, input_folder],
               env=environment, stdin=subprocess.DEVNULL)
    assert made.returncode == 0, made.stderr.decode()
    assert b"entries=%d" in out.read_bytes(), "the self-extractor was not made from the stub beside sfxmake.exe"
    tested = run(["unzip", "-t", out])
    assert tested.returncode == 0, tested.stdout.decode()

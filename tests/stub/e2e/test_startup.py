"""Start-up of a real self-extractor under Wine: the integrity checks of its
own file with their messages and their order, the -info switch, the message
shown before the main dialog with its buttons and caption, and the options
of the command line."""
import re

import pytest

from fixtures.extract_sfx import EXIT_DECLINED, EXIT_DONE, EXIT_FAILED
from harness import SfxFile, make_sfx, sfxfile, winpath

CAPTION = "Korvel Self-Extractor"
HEADER_CORRUPT = ("Korvel Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
INFO = "Made for the start-up tests"
PAYLOAD = {"readme.txt": "Korvel start-up test\n"}
DOS_STUB_BYTE = 0x4E + 5          # inside the DOS stub's "This program cannot be run" text


def build(tmp_path, *options):
    return make_sfx(tmp_path, PAYLOAD, ["--info", INFO, *options])


def patched(exe, patch, fix_crc=True):
    """Applies patch(SfxFile) and, unless told otherwise, makes SelfCrc match
    again, so that only the check under test sees the change."""
    sfx = SfxFile(exe)
    patch(sfx)
    if fix_crc and sfx.self_crc:
        sfx.update_self_crc()
    sfx.save()
    return exe


def expect_main_dialog_and_close(run, exe):
    """Start-up went through: the main dialog opens, and Close ends the program
    without unzipping: the user declined."""
    dialog = run.expect_window(caption="%s - %s" % (CAPTION, exe.name))
    dialog.press("Close")
    run.expect_exit(EXIT_DECLINED)
    return dialog


def expect_error_box(run, text):
    """A start-up failure: its message without owner, MB_ICONERROR and OK; the
    program ends with code 1 and no main dialog."""
    box = run.expect_window(caption=CAPTION, text=text)
    assert box.owner == 0
    assert box.buttons == ["OK"]
    assert box.has_icon()
    box.press("OK")
    run.expect_exit(EXIT_FAILED)


def nothing_in(folder):
    return not folder.exists() or not any(folder.iterdir())


# --- integrity checks -----------------------------------------------------------
def flip(offset_of):
    return lambda sfx: sfx.flip(offset_of(sfx))


def set_field(name, value_of):
    return lambda sfx: setattr(sfx, name, value_of(sfx))


SETTINGS_BYTE = flip(lambda s: s.archive_offset - 2)       # last letter of the information text
SECTION_TABLE_BYTE = flip(lambda s: s.section_table_offset + 1)
DOS_STUB = flip(lambda s: DOS_STUB_BYTE)
HEADER_CHECKSUM = flip(lambda s: s.header_checksum_offset)
ARCHIVE_BYTE = flip(lambda s: s.archive_offset + 10)        # the first entry's time


def archive_offset_alone(value_of):
    """A new ArchiveOffset in a file without a settings block."""
    def patch(sfx):
        sfx.settings_offset = 0
        sfx.archive_offset = value_of(sfx)
    return patch


@pytest.mark.parametrize("self_check, patch, fix_crc, message", [
    # The self-check covers the settings block and, with SFX_CRC_AFTER_HEADERS,
    # everything from the section table on; without it, every byte.
    pytest.param("after-headers", SETTINGS_BYTE, False, HEADER_CORRUPT, id="settings-byte"),
    pytest.param("file", SETTINGS_BYTE, False, HEADER_CORRUPT, id="settings-byte-whole-file"),
    pytest.param("after-headers", SECTION_TABLE_BYTE, False, HEADER_CORRUPT, id="section-table"),
    pytest.param("file", SECTION_TABLE_BYTE, False, HEADER_CORRUPT, id="section-table-whole-file"),
    pytest.param("after-headers", DOS_STUB, False, None, id="dos-stub-outside-range"),
    pytest.param("file", DOS_STUB, False, HEADER_CORRUPT, id="dos-stub-whole-file"),
    pytest.param("after-headers", HEADER_CHECKSUM, False, None, id="pe-checksum-outside-range"),
    pytest.param("file", HEADER_CHECKSUM, False, HEADER_CORRUPT, id="pe-checksum-whole-file"),
    pytest.param("after-headers", ARCHIVE_BYTE, False, None, id="zip-byte-not-covered"),
    pytest.param("after-headers", set_field("self_crc", lambda s: s.self_crc ^ 1), False,
                 HEADER_CORRUPT, id="self-crc-wrong"),
    # SelfCrc 0: no self-check at all.
    pytest.param("none", SECTION_TABLE_BYTE, False, None, id="no-self-check"),
    pytest.param("file", lambda s: (setattr(s, "self_crc", 0), SECTION_TABLE_BYTE(s)), False,
                 None, id="self-crc-zeroed"),
    # No marker in the range: changed, or the range cut short of it.
    pytest.param("after-headers", flip(lambda s: s.record_offset + 3), False, HEADER_CORRUPT,
                 id="marker-changed"),
    # The self-check's range ends at ArchiveOffset. Without a settings block
    # nothing else of start-up reads that offset, so the self-check alone
    # refuses these; without the self-check the same file starts.
    pytest.param("after-headers", archive_offset_alone(lambda s: s.record_offset + 7), False,
                 HEADER_CORRUPT, id="range-ends-inside-marker"),
    pytest.param("after-headers", archive_offset_alone(lambda s: 0), False, HEADER_CORRUPT,
                 id="empty-range"),
    pytest.param("after-headers", archive_offset_alone(lambda s: len(s.data) + 1), False,
                 HEADER_CORRUPT, id="range-beyond-file-end"),
    pytest.param("after-headers", archive_offset_alone(lambda s: 0xFFFFFFFF), False,
                 HEADER_CORRUPT, id="range-too-large-to-allocate"),
    pytest.param("none", archive_offset_alone(lambda s: 0xFFFFFFFF), False, None,
                 id="range-unread-without-self-check"),
    # The end record must start where the record says.
    pytest.param("after-headers", set_field("end_record_offset", lambda s: s.end_record_offset - 1),
                 True, DAMAGED, id="end-record-moved"),
    pytest.param("after-headers", set_field("end_record_offset", lambda s: len(s.data) + 100),
                 True, DAMAGED, id="end-record-beyond-file-end"),
    pytest.param("after-headers", set_field("end_record_offset", lambda s: 0), True, None,
                 id="end-record-check-off"),
    pytest.param("after-headers", set_field("entry_point_rva", lambda s: s.entry_point_rva + 1),
                 True, DAMAGED, id="entry-point-differs"),
    pytest.param("after-headers", set_field("complete_mark", lambda s: 0), True, INCOMPLETE,
                 id="incomplete"),
    pytest.param("after-headers", set_field("complete_mark", lambda s: 0xFFFF), True, None,
                 id="complete-mark-ffff"),
])
def test_integrity_checks(stub, tmp_path, self_check, patch, fix_crc, message):
    exe = patched(build(tmp_path, "--self-check", self_check), patch, fix_crc)
    with stub(exe) as run:
        if message is None:
            expect_main_dialog_and_close(run, exe)
        else:
            expect_error_box(run, message)


def test_self_check_modes_as_built(tmp_path):
    """What the integrity table relies on: the three self-check modes."""
    modes = {mode: SfxFile(build(tmp_path / mode, "--self-check", mode))
             for mode in ("none", "file", "after-headers")}
    assert modes["none"].self_crc == 0
    assert modes["file"].self_crc == modes["file"].compute_self_crc() != 0
    assert not modes["file"].sfx_flags & sfxfile.SFX_CRC_AFTER_HEADERS
    assert modes["after-headers"].sfx_flags & sfxfile.SFX_CRC_AFTER_HEADERS
    assert modes["after-headers"].self_crc == modes["after-headers"].compute_self_crc() != 0


@pytest.mark.parametrize("patch, tail, message", [
    # The checks of the file come before -info; -info comes before the
    # completeness test.
    pytest.param(SECTION_TABLE_BYTE, " -info", HEADER_CORRUPT, id="corrupt-before-info"),
    pytest.param(set_field("end_record_offset", lambda s: s.end_record_offset + 1), " -info",
                 DAMAGED, id="end-record-before-info"),
    pytest.param(set_field("entry_point_rva", lambda s: 0), " -info", DAMAGED,
                 id="entry-point-before-info"),
    pytest.param(set_field("complete_mark", lambda s: 0), " -info", INFO, id="info-before-incomplete"),
])
def test_order_of_the_checks(stub, tmp_path, patch, tail, message):
    exe = build(tmp_path)
    patched(exe, patch, fix_crc=patch is not SECTION_TABLE_BYTE)
    with stub(exe, tail) as run:
        box = run.expect_window(caption=CAPTION, text=message)
        box.press("OK")
        run.expect_exit(EXIT_DONE if message == INFO else EXIT_FAILED)


def test_incomplete_file_shows_no_pre_extraction_message(stub, tmp_path):
    exe = build(tmp_path, "--message", "Read me first")
    patched(exe, set_field("complete_mark", lambda s: 0))
    with stub(exe) as run:
        expect_error_box(run, INCOMPLETE)


# --- the -info switch ---------------------------------------------------------------
@pytest.mark.parametrize("tail, shown", [
    (" -info", True),
    ("-info", True),                          # at the start of the tail
    (" /noauto -info", True),                 # after a blank
    (" -info /noauto", True),                 # followed by a blank
    (" x-info", False),                       # a word of its own only
    (" -infos", False),
    (" /noauto Z:\\dl\\sys-info", False),     # not inside a folder name
    (" -INFO", False),                        # exact case only
    (" -Info", False),
    (" -inf", False),
    ("", False),
])
def test_info_switch(stub, tmp_path, tail, shown):
    exe = build(tmp_path)
    with stub(exe, tail) as run:
        if shown:
            box = run.expect_window(caption=CAPTION, text=INFO)
            assert box.buttons == ["OK"] and box.owner == 0 and not box.has_icon()
            box.press("OK")
            run.expect_exit(EXIT_DONE)
        else:
            expect_main_dialog_and_close(run, exe)


@pytest.mark.parametrize("info", ["", "i" * 511, "Two lines:\r\nsecond line"],
                         ids=["empty", "longest", "line-break"])
def test_info_text_shown_whole(stub, tmp_path, info):
    exe = make_sfx(tmp_path, PAYLOAD, ["--info", info] if info else [])
    with stub(exe, " -info") as run:
        box = run.expect_window(caption=CAPTION, text=info)
        box.press("OK")
        run.expect_exit(EXIT_DONE)


# --- the pre-extraction message ---------------------------------------------------
@pytest.mark.parametrize("buttons, shown, press, goes_on", [
    ("ok", ["OK"], "OK", True),
    ("yesno", ["Yes", "No"], "Yes", True),
    ("yesno", ["Yes", "No"], "No", False),
    ("okcancel", ["OK", "Cancel"], "OK", True),
    ("okcancel", ["OK", "Cancel"], "Cancel", False),
])
def test_pre_extraction_message(stub, tmp_path, buttons, shown, press, goes_on):
    exe = build(tmp_path, "--message", "Read me first.\nSecond line.", "--message-buttons", buttons)
    out = tmp_path / "out"
    # Automatic mode: had No or Cancel gone on, the files would be unpacked.
    tail = "" if goes_on else " /auto " + winpath(out)
    with stub(exe, tail) as run:
        box = run.expect_window(caption=CAPTION, text="Read me first.\nSecond line.")
        assert box.buttons == shown and box.owner == 0 and not box.has_icon()
        box.press(press)
        if goes_on:
            expect_main_dialog_and_close(run, exe)
        else:
            run.expect_exit(EXIT_DECLINED)
    assert nothing_in(out)


@pytest.mark.parametrize("options, flags, caption", [
    (["--caption", "Acme Setup"], None, "Acme Setup"),
    # Settings string 4 is ignored without SFX_CUSTOM_CAPTION.
    (["--caption", "Acme Setup"], lambda f: f & ~sfxfile.SFX_CUSTOM_CAPTION, CAPTION),
    # An empty custom caption falls back to the program's own.
    ([], lambda f: f | sfxfile.SFX_CUSTOM_CAPTION, CAPTION),
    (["--caption", "x" * 64], None, "x" * 64),
], ids=["custom", "flag-clear", "empty-custom", "longest"])
def test_pre_extraction_message_caption(stub, tmp_path, options, flags, caption):
    exe = build(tmp_path, "--message", "Hello", *options)
    if flags:
        patched(exe, lambda s: setattr(s, "sfx_flags", flags(s.sfx_flags)))
    with stub(exe) as run:
        run.expect_window(caption=caption, text="Hello").press("OK")
        expect_main_dialog_and_close(run, exe)


def test_no_pre_extraction_message_without_settings_block(stub, tmp_path):
    exe = build(tmp_path, "--message", "Hello", "--caption", "Acme")
    patched(exe, set_field("settings_offset", lambda s: 0))
    with stub(exe, " -info") as run:
        # No settings: the information text is empty too.
        run.expect_window(caption=CAPTION, text="").press("OK")
        run.expect_exit(EXIT_DONE)
    with stub(exe) as run:
        expect_main_dialog_and_close(run, exe)


# --- the command line ---------------------------------------------------------------
MAIN_DIALOG = re.compile("^" + re.escape(CAPTION) + " - ")
IDC_FOLDER = 106


@pytest.mark.parametrize("options, tail, folder", [
    ([], " /auto {out}", "out"),
    ([], " -AUTO \"{out} 2\" further words", "out 2"),
    ([], " /auto {out} 3", "out 3"),                       # unquoted: the rest of the line
    (["--auto", "--folder", "{out}"], "", "out"),
    (["--auto", "--folder", "{out}"], " /x /auto {out} 2", "out"),  # only /x is looked at
    ([], " /Automatic", "MATIC"),                          # relative to the program's folder
    ([], ' /auto "{out} -info b"', "out -info b"),          # quoted: a folder, not the switch
])
def test_automatic_mode_unpacks_into_its_folder(stub, tmp_path, options, tail, folder):
    out = winpath(tmp_path / "out")
    exe = build(tmp_path, *[o.format(out=out) for o in options])
    with stub(exe, tail.format(out=out)) as run:
        # The dialog of an automatic run may close before it is seen.
        run.allow_windows(caption=MAIN_DIALOG)
        run.expect_exit(EXIT_DONE)
    assert (tmp_path / folder / "readme.txt").read_text() == PAYLOAD["readme.txt"]


def test_automatic_mode_with_empty_folder_uses_tmp(stub, tmp_path):
    exe = build(tmp_path)
    temp = tmp_path / "temp"
    temp.mkdir()
    with stub(exe, ' /auto ""', win_env={"TMP": winpath(temp) + "\\"}) as run:
        run.allow_windows(caption=MAIN_DIALOG)
        run.expect_exit(EXIT_DONE)
    assert (temp / "readme.txt").is_file()


@pytest.mark.parametrize("options, tail", [
    (["--auto"], " /noauto"),
    (["--auto"], " -NoAuto"),
    ([], " /no"),              # too short for an option word
    ([], " Z:\\a-b"),          # the hyphen starts the word "b": too short
])
def test_manual_mode_keeps_the_dialog_open(stub, tmp_path, options, tail):
    exe = build(tmp_path, "--folder", "C:\\setup", *options)
    with stub(exe, tail) as run:
        # Read before Close: a description taken while the dialog is being
        # destroyed may already lack the field.
        dialog = run.expect_window(caption="%s - %s" % (CAPTION, exe.name))
        assert dialog.control(IDC_FOLDER).text == "C:\\setup"
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)
    assert not (tmp_path / "setup").exists()

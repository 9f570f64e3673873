"""The dialogs and the meter at the screen scale of the session: 96 pixels per
inch, or KORVEL_E2E_DPI (ctest runs this file again at 144). The main dialog
and the password dialog must be laid out from their templates in dialog
units of a dialog font made for this scale, every control must hold its text
whole, and the meter must draw its text inside itself, centred, in a font
that grows with the scale.

The driver measures texts in its own process, in the font that the templates
ask for; that it is the font the dialogs got is shown by its base units,
which must turn every control's rectangle in dialog units into the pixels
the driver reports."""
import random
import re
import subprocess

from fixtures.extract_sfx import (CAPTION, EXIT_DECLINED, EXIT_DONE, IDC_STATUS, SUCCESS, expect_success,
                                  open_dialog, press_unzip)
from harness import make_sfx

DIALOG_FONT_FACE = "MS Sans Serif"
DIALOG_FONT_POINTS = 8
METER_FONT_POINTS = 6              # the meter's text: the dialog font at three quarters
IDC_METER = 201
WS_EX_CLIENTEDGE = 0x200           # what the dialog manager makes of WS_BORDER under DS_3DLOOK
CLIENT_EDGE = 2                    # its sunken edge, SM_CXEDGE pixels on each side
BS_CHECKBOX_TYPES = (2, 3, 5, 6)   # BS_CHECKBOX, BS_AUTOCHECKBOX, BS_3STATE, BS_AUTO3STATE
CHECK_BOX_SIZE = 13                # the check box's square at 96 pixels per inch, with its gap
BUTTON_FRAME = 2                   # a push button's frame on each side
PASSWORD_CAPTION = "Korvel Self-Extractor - Password"

# The templates' rectangles (x, y, width, height in dialog units), by control id.
MAIN_DIALOG = {
    101: (6, 6, 162, 24), 105: (6, 32, 74, 8), 106: (6, 40, 108, 12), 115: (118, 39, 50, 14),
    102: (6, 56, 161, 10), 111: (6, 70, 166, 10), 1: (174, 6, 50, 14), 113: (174, 24, 50, 14),
    2: (174, 42, 50, 14), 112: (174, 60, 50, 14), 104: (174, 78, 50, 14), 103: (17, 82, 153, 8),
    109: (0, 101, 230, 8), 201: (6, 98, 218, 12),
}
PASSWORD_DIALOG = {401: (6, 6, 174, 24), 402: (6, 38, 174, 12), 1: (35, 56, 50, 14),
                   2: (101, 56, 50, 14)}


def mul_div(value, multiplier, divisor):
    """MulDiv of Windows: the product divided with rounding half away from zero."""
    return (value * multiplier + divisor // 2) // divisor


def dialog_font(run, dpi):
    """The template's font as the dialog manager makes it at this scale:
    (LOGFONT height, base_x, base_y)."""
    height = -mul_div(DIALOG_FONT_POINTS, dpi, 72)
    units = run.measure("x", height, DIALOG_FONT_FACE)
    return height, units["base_x"], units["base_y"]


def session_dpi(wine_session):
    return wine_session.dpi or 96


def width_of(control):
    return control.rect[2] - control.rect[0]


def height_of(control):
    return control.rect[3] - control.rect[1]


def check_layout(window, template, base_x, base_y):
    """Every control of the template is where its dialog units put it, in
    pixels of these base units, relative to the first one."""
    first = next(iter(template))
    origin = window.control(first).rect
    fx, fy = template[first][:2]
    for control_id, (x, y, cx, cy) in template.items():
        control = window.control(control_id)
        where = (control.rect[0] - origin[0], control.rect[1] - origin[1],
                 width_of(control), height_of(control))
        expected = (mul_div(x, base_x, 4) - mul_div(fx, base_x, 4),
                    mul_div(y, base_y, 8) - mul_div(fy, base_y, 8),
                    mul_div(cx, base_x, 4), mul_div(cy, base_y, 8))
        assert where == expected, "control %d" % control_id


def check_texts_fit(run, window, font_height, dpi, texts=None):
    """Each visible control's text, measured in the dialog font, fits inside
    the control: a static's text broken at words within its width fits its
    height; a push button's or a check box's single line fits beside its frame
    or its box."""
    texts = texts or {}
    for control in window.controls:
        text = texts.get(control.id, control.text)
        if not control.visible or not text or control.cls.lower() not in ("static", "button"):
            continue
        width, height = width_of(control), height_of(control)
        what = "control %d %r (%d x %d pixels)" % (control.id, text, width, height)
        if control.cls.lower() == "static":
            size = run.measure(text, font_height, DIALOG_FONT_FACE, width)
            assert size["cx"] <= width and size["cy"] <= height, (what, size)
        elif control.style & 0xF in BS_CHECKBOX_TYPES:
            size = run.measure(text, font_height, DIALOG_FONT_FACE)
            box = mul_div(CHECK_BOX_SIZE, dpi, 96)
            assert size["cx"] + box <= width and size["cy"] <= height, (what, size)
        else:
            size = run.measure(text, font_height, DIALOG_FONT_FACE)
            assert size["cx"] <= width - 2 * BUTTON_FRAME, (what, size)
            assert size["cy"] <= height - 2 * BUTTON_FRAME, (what, size)


def test_main_dialog_is_laid_out_at_the_screen_scale_with_every_text_whole(
        stub, tmp_path, wine_session):
    dpi = session_dpi(wine_session)
    exe = make_sfx(tmp_path, {"readme.txt": "read me", "guide.txt": "a guide"})
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        height, base_x, base_y = dialog_font(run, dpi)
        # The font follows the scale: its height in pixels is its points at this scale.
        assert base_y >= mul_div(DIALOG_FONT_POINTS, dpi, 72)
        check_layout(dialog, MAIN_DIALOG, base_x, base_y)
        check_texts_fit(run, dialog, height, dpi)
        press_unzip(dialog, tmp_path / "out")
        assert expect_success(run) == 2
        dialog.wait_for(lambda d: SUCCESS.match(d.control(IDC_STATUS).text))
        # The status line after a run, and the longest text it ever carries.
        check_texts_fit(run, dialog, height, dpi)
        check_texts_fit(run, dialog, height, dpi, {IDC_STATUS: "65535 file(s) unzipped successfully"})
        dialog.press("Close")
        run.expect_exit(EXIT_DONE)


def test_password_dialog_is_laid_out_at_the_screen_scale_with_every_text_whole(
        stub, tmp_path, wine_session):
    dpi = session_dpi(wine_session)
    exe = make_sfx(tmp_path, {"readme.txt": "read me"}, ["--flags", "100"])   # SFX_PASSWORD
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, tmp_path / "out")
        box = run.expect_window(caption=PASSWORD_CAPTION)
        height, base_x, base_y = dialog_font(run, dpi)
        check_layout(box, PASSWORD_DIALOG, base_x, base_y)
        check_texts_fit(run, box, height, dpi)
        box.press("Cancel")
        box.wait_closed()
        dialog.wait_for(lambda d: d.control("Unzip").enabled)
        dialog.press("Close")
        run.expect_exit(EXIT_DECLINED)


# --- the meter --------------------------------------------------------------------------
def screen_pixels(wine_session, left, top, right, bottom):
    """The screen's pixels in a rectangle, as rows of (r, g, b)."""
    ppm = subprocess.run(["import", "-display", wine_session.display, "-window", "root",
                          "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                          "+repage", "-depth", "8", "ppm:-"], check=True, timeout=60, capture_output=True).stdout
    # P6, width, height, maximum value, then the raw bytes.
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    width, height = int(fields.group(1)), int(fields.group(2))
    data = ppm[fields.end():]
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def ink_of(rows):
    """The bounds (left, top, right, bottom, inclusive) of the meter's text:
    in every column the most common colour is the bar's (the filled part's
    or the rest's), and any other is the text's."""
    ink = []
    for x in range(len(rows[0])):
        column = [row[x] for row in rows]
        background = max(set(column), key=column.count)
        ink += [(x, y) for y, colour in enumerate(column) if colour != background]
    assert ink, "the meter shows no text"
    xs, ys = [x for x, _ in ink], [y for _, y in ink]
    return min(xs), min(ys), max(xs), max(ys)


def test_meter_text_is_whole_and_centred_at_the_screen_scale(stub, tmp_path, wine_session):
    dpi = session_dpi(wine_session)
    noise = random.Random(11)
    # A large archive shows the meter at once; the run is held at the question
    # for the file in the middle, half way through.
    files = {"first-half.bin": noise.randbytes(600000), "held.txt": "new\n",
             "second-half.bin": noise.randbytes(600000)}
    exe = make_sfx(tmp_path, files)
    out = tmp_path / "out"
    out.mkdir()
    (out / "held.txt").write_text("old\n")
    with stub(exe) as run:
        dialog = open_dialog(run, exe)
        press_unzip(dialog, out)
        question = run.expect_window(caption=CAPTION, text=re.compile("already exists"))
        dialog.wait_for(lambda d: d.refresh().control(IDC_METER).visible, what="the meter")
        # The question stands in front of the dialog: move it out of the way.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^%s$" % CAPTION,
                        "windowmove", "--sync", "0", "0"], env=wine_session.env, check=True,
                       timeout=30, capture_output=True)
        meter = dialog.refresh().control(IDC_METER)
        left, top, right, bottom = meter.rect
        edge = CLIENT_EDGE if meter.exstyle & WS_EX_CLIENTEDGE else 1
        meter_box = (left + edge, top + edge, right - edge, bottom - edge)
        q_left, q_top, q_right, q_bottom = question.refresh().rect
        assert (q_bottom <= meter_box[1] or q_top >= meter_box[3] or q_right <= meter_box[0]
                or q_left >= meter_box[2]), "the question still covers the meter"
        width, height = meter_box[2] - meter_box[0], meter_box[3] - meter_box[1]
        ink_left, ink_top, ink_right, ink_bottom = ink_of(screen_pixels(wine_session, *meter_box))
        # The widest text of this run, in the dialog font at three quarters
        # (a height cut towards zero, as C divides), fits the control...
        font_height = int(-mul_div(DIALOG_FONT_POINTS, dpi, 72) * METER_FONT_POINTS
                          / DIALOG_FONT_POINTS)
        size = run.measure("Unzipping second-half.bin", font_height, DIALOG_FONT_FACE)
        assert size["cx"] <= width and size["cy"] <= height, (size, width, height)
        # ... and what the meter shows is drawn whole inside it, centred
        # across it, and about as tall as that font.
        assert 0 < ink_left and ink_right < width - 1, (ink_left, ink_right, width)
        assert 0 <= ink_top and ink_bottom < height - 1, (ink_top, ink_bottom, height)
        assert abs((ink_left + ink_right + 1) - width) <= 3, (ink_left, ink_right, width)
        assert size["cy"] * 6 // 10 <= ink_bottom - ink_top + 1 <= size["cy"], \
            (ink_top, ink_bottom, size)
        question.press("Cancel")
        dialog.wait_closed()
        run.expect_exit(EXIT_DECLINED)

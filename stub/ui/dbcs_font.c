/* The dialog font under the double-byte code pages (Thai, Japanese,
   Chinese, Korean), whose characters the dialogs' own font cannot show: made
   at start-up and again when a dialog moves to a screen of another scale. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"

#define DBCS_FONT_HEIGHT     14    /* pixels at DBCS_FONT_DPI */
#define DBCS_FONT_DPI        96

HFONT MakeDbcsDialogFont(int pixelsPerInch)
{
    /* Character set 128 under all five code pages alike. The height is a cell
       height of 14 pixels at 96 pixels per inch, in proportion at others, so
       that the text keeps its place in controls sized in dialog units. */
    LOGFONTA font = { 0 };
    font.lfHeight = (DBCS_FONT_HEIGHT * pixelsPerInch + DBCS_FONT_DPI / 2) / DBCS_FONT_DPI;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
    CopyText(font.lfFaceName, LF_FACESIZE, "Helv");
    return CreateFontIndirectA(&font);
}

/* The progress meter: window class "Meter", a bar filled from the left with
   "Unzipping name" drawn across it in swapped highlight colours. Range and
   position live in the window's 4 extra bytes as two 16-bit words. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"
#include "../archive/archive.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

#define METER_CLASS_NAME   "Meter"
#define METER_EXTRA_BYTES  4          /* two words: range, then position */
#define METER_WORD_RANGE   0          /* byte offset of the range word */
#define METER_WORD_POSITION 2         /* byte offset of the position word */
#define METER_FONT_POINTS  6          /* character height of the meter text */
#define METER_FONT_FACE    "MS Sans Serif"   /* without a dialog font */
#define DIALOG_FONT_POINTS 8          /* the main dialog template's font */
#define METER_ALIGNMENT    (TA_CENTER | TA_TOP)
#define METER_TEXT_OPTIONS (ETO_OPAQUE | ETO_CLIPPED)

void FormatWithName(char *buffer, int size, const char *format, const char *name)
{
    int used = 0;
    if (size <= 0)
        return;
    /* The name comes from the archive or the file system and may be as long as
       a whole path: every byte is placed against the caller's size. */
    while (*format && used < size - 1) {
        if (format[0] == '%' && format[1] == 's') {
            for (const char *n = name; *n && used < size - 1; n++)
                buffer[used++] = *n;
            format += 2;
            name = "";                /* only the first %s takes the name */
        } else {
            buffer[used++] = *format++;
        }
    }
    buffer[used] = 0;
}

void FormatUnzippingText(char *buffer, int size)
{
    FormatWithName(buffer, size, CatalogueText(MSG_UNZIPPING), FileNamePart(CurrentOutputPath));
}

int MeterFontHeight(int pixelsPerInch)
{
    /* Negative: a character height, not a cell height. C division truncates
       towards zero: -8 at 96 and at 100 pixels per inch, -10 at 120. */
    return pixelsPerInch * -METER_FONT_POINTS / 72;
}

HFONT SelectMeterFont(HDC context, HFONT font, int create)
{
    if (!create) {
        HFONT made = SelectObject(context, font);
        if (made)
            DeleteObject(made);
        return NULL;
    }
    LOGFONTA description;
    ZeroMemory(&description, sizeof description);
    if (font != NULL && GetObjectA(font, sizeof description, &description)) {
        /* The dialog's font at the meter's size. Dialog units, and so the
           control's height, follow the dialog's font: the text keeps its
           proportion to the control at every scale and on every screen. */
        description.lfHeight = description.lfHeight * METER_FONT_POINTS / DIALOG_FONT_POINTS;
        description.lfWidth = 0;
    } else {
        description.lfHeight = MeterFontHeight(ScreenPixelsPerInch());
        description.lfCharSet = SHIFTJIS_CHARSET;
        lstrcpynA(description.lfFaceName, METER_FONT_FACE, LF_FACESIZE);
    }
    HFONT made = CreateFontIndirectA(&description);
    if (made == NULL)
        return NULL;
    return SelectObject(context, made);
}

/* The text colour takes the background colour and the background colour the
   text colour it replaces. */
static void SwapMeterColours(HDC context)
{
    COLORREF background = GetBkColor(context);
    COLORREF text = SetTextColor(context, background);
    SetBkColor(context, text);
}

static void PaintMeter(HWND meter)
{
    char text[UNZIPPING_TEXT_SIZE];
    LONG range = (LONG)SendMessageA(meter, MTR_GETRANGE, 0, 0);
    LONG position = (LONG)SendMessageA(meter, MTR_GETPOS, 0, 0);
    if (range == 0) {
        range = 1;                    /* an empty bar, and no division by zero */
        position = 0;
    }
    FormatUnzippingText(text, sizeof text);
    int length = lstrlenA(text);

    PAINTSTRUCT paint;
    HDC context = BeginPaint(meter, &paint);
    HFONT dialogFont = (HFONT)SendMessageA(GetParent(meter), WM_GETFONT, 0, 0);
    HFONT previousFont = SelectMeterFont(context, dialogFont, 1);
    SetBkColor(context, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(context, GetSysColor(COLOR_HIGHLIGHT));
    SetTextAlign(context, METER_ALIGNMENT);
    SwapMeterColours(context);

    RECT client;
    GetClientRect(meter, &client);
    /* At 64 bits a wide control and a large position cannot overflow; the
       quotient is the same as at 32 bits wherever that does not overflow.
       Unsigned, as a client width, the position and the range are never
       negative. */
    RECT part = { 0, 0, (LONG)UnsignedMulDiv((uint32_t)client.right, (uint32_t)position, (uint32_t)range),
                  client.bottom };
    int x = client.right / 2;
    int y = 0;                        /* no measured height: the text starts at the top */
    SIZE letter;
    if (GetTextExtentPoint32A(context, "X", 1, &letter)) {
        int free = client.bottom - letter.cy;
        /* A quarter of the free height, rounded down also when the text is
           taller than the control. */
        y = free >= 0 ? free / 4 : -((-free + 3) / 4);
        ExtTextOutA(context, x, y, METER_TEXT_OPTIONS, &part, text, (UINT)length, NULL);
    }

    part.left = part.right;
    part.right = client.right;
    SwapMeterColours(context);
    ExtTextOutA(context, x, y, METER_TEXT_OPTIONS, &part, text, (UINT)length, NULL);

    SelectMeterFont(context, previousFont, 0);
    EndPaint(meter, &paint);
}

static void RepaintMeterNow(HWND meter)
{
    /* No erase: the paint covers the whole client area itself. */
    InvalidateRect(meter, NULL, FALSE);
    UpdateWindow(meter);
}

LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
        SendMessageA(meter, MTR_SETPOS, 50, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;           /* never takes the focus */
    case WM_PAINT:
        PaintMeter(meter);
        return 0;
    case MTR_SETRANGE:
        SetWindowWord(meter, METER_WORD_RANGE, (WORD)wParam);
        RepaintMeterNow(meter);
        return 0;
    case MTR_GETRANGE:
        return (WORD)GetWindowWord(meter, METER_WORD_RANGE);
    case MTR_SETPOS:
        SetWindowWord(meter, METER_WORD_POSITION, (WORD)wParam);
        RepaintMeterNow(meter);
        return 0;
    case MTR_GETPOS:
        return (WORD)GetWindowWord(meter, METER_WORD_POSITION);
    default:
        return DefWindowProcA(meter, message, wParam, lParam);
    }
}

void RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass;
    ZeroMemory(&meterClass, sizeof meterClass);
    meterClass.style = CS_VREDRAW | CS_HREDRAW;
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbWndExtra = METER_EXTRA_BYTES;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    meterClass.hbrBackground = NULL;  /* the paint covers everything; no erase */
    meterClass.lpszClassName = METER_CLASS_NAME;
    RegisterClassA(&meterClass);
}

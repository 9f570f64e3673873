/* The screen's scale: its pixels per inch, and what a dialog does when it is
   moved to a screen of another scale. The manifest declares the program aware
   of the scale of each screen, so Windows no longer stretches its windows;
   the dialog manager scales the templates, and the program scales what it
   draws and the fonts it makes itself. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"

int ScreenPixelsPerInch(void)
{
    /* An information context on the display: no window needed. 0 when there
       is none. */
    HDC display = CreateDCA("DISPLAY", NULL, NULL, NULL);
    int pixelsPerInch = display ? GetDeviceCaps(display, LOGPIXELSY) : 0;
    if (display)
        DeleteDC(display);
    return pixelsPerInch;
}

void FollowDpiChange(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    const RECT *suggested = (const RECT *)lParam;
    HFONT previous = DbcsDialogFont;
    /* The new scale is in the high word. */
    HFONT made = previous ? MakeDbcsDialogFont(HIWORD(wParam)) : NULL;
    if (made) {
        /* Both dialogs take the new font through their WM_SETFONT handling
           before the old one goes. The dialog manager then gives every
           control the template's font made for the new scale; the posted
           message comes after that and gives the double-byte font back to the
           controls that carry it. */
        DbcsDialogFont = made;
        SendMessageA(dialog, WM_SETFONT, (WPARAM)made, TRUE);
        if (MainDialogHandle && MainDialogHandle != dialog)
            SendMessageA(MainDialogHandle, WM_SETFONT, (WPARAM)made, TRUE);
        PostMessageA(dialog, WM_SETFONT, (WPARAM)made, TRUE);
        DeleteObject(previous);
    }
    SetWindowPos(dialog, NULL, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

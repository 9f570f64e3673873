/* The message pump that runs between two writes of a run (the extraction has
   no thread of its own), the cancel question, and the status line. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

#define KEY_TRANSITION_UP 0x80000000u   /* bit 31 of a key message's lParam: the key is being released */

/* Clicks and keys count as a cancel request only on the dialog or one of its
   controls; the same input elsewhere (a box of another program) is dropped. */
static int IsOnMainDialog(HWND window)
{
    return window == MainDialogHandle || GetParent(window) == MainDialogHandle;
}

static int AskAbort(void)
{
    /* No is the default, so a stray Enter does not end the run. */
    return MessageBoxA(MainDialogHandle, CatalogueText(MSG_ABORT_QUESTION), ProgramCaption,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

int PumpMessages(void)
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            /* Keeps the hourglass over every window: the class cursor of the
               window under the mouse would otherwise show. */
            SetCursor(WaitCursor);
            break;
        case WM_CHAR:
            if (!((DWORD)message.lParam & KEY_TRANSITION_UP))
                break;
            /* fall through */
        case WM_VKEYTOITEM:
        case WM_KEYDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (IsOnMainDialog(message.hwnd))
                return AskAbort();   /* what is left in the queue waits for the next call */
            break;
        default:
            TranslateMessage(&message);
            DispatchMessageA(&message);
            break;
        }
    }
    return 0;
}

void ShowUnzippingStatus(void)
{
    char text[UNZIPPING_TEXT_SIZE];
    FormatUnzippingText(text, sizeof text);
    if (MeterVisible)
        return;
    /* Shown when the pump dispatches the paint, not at once. */
    SetDlgItemTextA(MainDialogHandle, IDC_STATUS, text);
    InvalidateRect(GetDlgItem(MainDialogHandle, IDC_STATUS), NULL, FALSE);
}

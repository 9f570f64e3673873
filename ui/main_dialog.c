/* PLACEHOLDER until the main dialog lands: start-up ends where the dialog
   would run. */
#include "ui.h"

HWND MainDialogHandle;
int MeterVisible;
int ExtractionRunning;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)wParam; (void)lParam;
    if (message == WM_INITDIALOG) {
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

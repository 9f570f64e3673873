/* The password step before a run: the "Password" dialog, expanded from its
   stored compressed template each time it is shown, and its procedure, which
   keeps what the user typed as Password. */
#include <windows.h>
#include "ui.h"
#include "../startup/startup.h"
#include "../../format/byte_source.h"
#include "../../format/inflate.h"
#include "../crypto/zip_crypto.h"
#include "../messages/messages.h"
#include "../resources/stored_resources.h"


static void CentreOnScreen(HWND dialog)
{
    RECT frame;
    GetWindowRect(dialog, &frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static void AcceptPassword(HWND dialog)
{
    char typed[PASSWORD_INPUT_SIZE];
    GetDlgItemTextA(dialog, IDC_PASSWORD, typed, PASSWORD_INPUT_SIZE);
    /* An empty field keeps the dialog open without a word; so does a copy
       that found no memory. */
    if (typed[0] && StorePassword(typed) == 0)
        EndDialog(dialog, 1);
    SecureZeroMemory(typed, sizeof typed);   /* the only other copy is Password */
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFONT:
        /* Sent by the dialog manager before the controls exist; then again by
           WM_INITDIALOG below, when the field is there. */
        if (DbcsDialogFont) {
            HWND field = GetDlgItem(dialog, IDC_PASSWORD);
            if (field)
                SendMessageA(field, WM_SETFONT, (WPARAM)DbcsDialogFont, TRUE);
        }
        return FALSE;
    case WM_INITDIALOG:
        if (DbcsDialogFont)
            SendMessageA(dialog, WM_SETFONT, (WPARAM)DbcsDialogFont, TRUE);
        CentreOnScreen(dialog);
        return TRUE;                  /* the focus goes to the password field */
    case WM_DPICHANGED:
        FollowDpiChange(dialog, wParam, lParam);
        return FALSE;                 /* the dialog manager scales the template's layout */
    case WM_COMMAND:
        if (wParam == IDOK)
            AcceptPassword(dialog);
        else if (wParam == IDCANCEL)
            EndDialog(dialog, 0);
        return FALSE;
    default:
        return FALSE;
    }
}

int PasswordStep(HWND owner)
{
    if (!PasswordRequired)
        return 1;

    unsigned char *expanded = LocalAlloc(LPTR, PASSWORD_TEMPLATE_BLOCK_SIZE);
    if (expanded == NULL)
        FatalError("no memory for resources");
    int fits = ExpandResource(CompressedPasswordTemplate, CompressedPasswordTemplateSize,
                              expanded, PASSWORD_TEMPLATE_BLOCK_SIZE) == 0;

    int accepted = 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_TEMPLATE_BLOCK_SIZE);
    void *copy = block ? GlobalLock(block) : NULL;
    if (copy && fits) {
        CopyMemory(copy, expanded, PASSWORD_TEMPLATE_BLOCK_SIZE);
        INT_PTR ended = DialogBoxIndirectParamA(InstanceHandle, copy, owner, PasswordDialogProc, 0);
        /* -1 means the dialog could not be created: that is no OK. */
        accepted = ended > 0;
    }
    if (copy)
        GlobalUnlock(block);
    if (block)
        GlobalFree(block);

    StagingCursor = NULL;             /* it pointed into the block released here */
    LocalFree(expanded);
    return accepted;
}

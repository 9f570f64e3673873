/* The main dialog: names the file, takes the destination folder and the
   overwrite choice, and runs the extraction inside its Unzip command; the
   message pump keeps it painted meanwhile. */
#include <string.h>
#include "ui.h"
#include "../startup/startup.h"
#include "../archive/archive.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../run/run.h"

#define PROMPT_NAME_MAX 24           /* longer file names are "this self-extractor file" in the prompt */
#define SMALL_ARCHIVE_END 0x80000u   /* an end record below this: the meter waits for the timer */
#define METER_TIMER_PERIOD 500       /* milliseconds */
#define BROWSE_FLAGS (BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS)

HWND MainDialogHandle;
int MeterVisible;
int ExtractionRunning;
UINT_PTR MeterTimer;


static void SetFontOfControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (control != NULL)
        SendMessageA(control, WM_SETFONT, (WPARAM)DbcsDialogFont, TRUE);
}

static void CentreOnScreen(HWND dialog)
{
    RECT frame;
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, HWND_TOP,
                 (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static void ShowTexts(HWND dialog)
{
    const char *fileName = FileNamePart(ModulePath);
    const char *promptName = lstrlenA(fileName) > PROMPT_NAME_MAX
                           ? CatalogueText(MSG_THIS_FILE) : fileName;

    FormatMessageText(CatalogueText(MSG_PROMPT), promptName);
    SetDlgItemTextA(dialog, IDC_PROMPT, MessageBuffer);
    FormatMessageText("%s - %s", ProgramCaption, fileName);
    if (ConfigRecord.SfxFlags & SFX_SETUP_CAPTION) {
        int custom = CustomCaption != NULL && CustomCaption[0] != '\0';
        lstrcpynA(MessageBuffer, custom ? CustomCaption : CatalogueText(MSG_SETUP),
                  MESSAGE_BUFFER_SIZE);
    }
    SetWindowTextA(dialog, MessageBuffer);
}

/* The folder the dialog proposes: the temporary folder when none is set,
   the executable's folder (the current directory since start-up) for ".". */
static void ProposeFolder(HWND dialog)
{
    if (DestinationFolder[0] == '\0') {
        FindTempFolder(DestinationFolder);
    } else if (lstrcmpiA(DestinationFolder, ".") == 0) {
        char current[PATH_BUFFER_SIZE];
        DWORD length = GetCurrentDirectoryA(sizeof current, current);
        if (length > 0 && length < sizeof current)
            lstrcpyA(DestinationFolder, current);
    }
    SendDlgItemMessageA(dialog, IDC_FOLDER, EM_LIMITTEXT, PATH_BUFFER_SIZE - 1, 0);
    SetDlgItemTextA(dialog, IDC_FOLDER, DestinationFolder);
}

static void InitialiseDialog(HWND dialog)
{
    HWND meter;

    if (DbcsDialogFont != NULL)
        SendMessageA(dialog, WM_SETFONT, (WPARAM)DbcsDialogFont, TRUE);
    CentreOnScreen(dialog);
    if (ShellBrowseForFolder == NULL || ShellGetMalloc == NULL
        || ShellGetPathFromIdList == NULL || !NewShellWindows)
        DestroyWindow(GetDlgItem(dialog, IDC_BROWSE));
    CheckDlgButton(dialog, IDC_OVERWRITE, OverwriteSetting ? BST_CHECKED : BST_UNCHECKED);
    meter = GetDlgItem(dialog, IDC_METER);
    if (meter != NULL)
        ShowWindow(meter, SW_HIDE);
    ExtractionRunning = 0;
    ShowTexts(dialog);
    ProposeFolder(dialog);
    MainDialogHandle = dialog;
    ShowWindow(GetDlgItem(dialog, IDC_OPTION), SW_HIDE);
    SetDlgItemTextA(dialog, IDC_STATUS, "");
    /* Under /quiet the dialog stays hidden and takes no focus from the
       user's work; start-up sends it Unzip itself. */
    if (QuietMode)
        return;
    if (AutoMode)
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
}

static void ShowMeterNow(HWND dialog)
{
    ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, IDC_METER), SW_SHOW);
    MeterVisible = 1;
}

/* A small archive may be done before anyone could read a meter: the timer
   decides after half a second. A large or spanned one shows it at once. */
static void PrepareMeter(HWND dialog)
{
    MeterVisible = 0;
    MeterTimer = 0;
    if (GetDlgItem(dialog, IDC_METER) == NULL)
        return;
    SendDlgItemMessageA(dialog, IDC_METER, MTR_SETPOS, 0, 0);
    SendDlgItemMessageA(dialog, IDC_METER, MTR_SETRANGE, 100, 0);
    if (ConfigRecord.EndRecordOffset < SMALL_ARCHIVE_END
        && !(ConfigRecord.SfxFlags & SFX_SPANNED))
        MeterTimer = SetTimer(dialog, IDT_METER, METER_TIMER_PERIOD, NULL);
    if (MeterTimer == 0)
        ShowMeterNow(dialog);
}

static void RepaintNow(HWND dialog)
{
    InvalidateRect(dialog, NULL, FALSE);
    UpdateWindow(dialog);
}

static void FinishMeter(HWND dialog)
{
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (MeterTimer != 0) {
        KillTimer(dialog, IDT_METER);
        MeterTimer = 0;
    }
    SendDlgItemMessageA(dialog, IDC_METER, MTR_SETPOS, 100, 0);
    RepaintNow(dialog);
    if (meter != NULL && MeterVisible) {
        ShowWindow(meter, SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_SHOW);
    }
    RepaintNow(dialog);
}

/* After the first press Enter means Close: a second Enter must not start
   the same run again by accident. */
static void MakeCloseDefault(HWND dialog)
{
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

/* The result that MainDialogProc returns for the command. */
static INT_PTR UnzipCommand(HWND dialog)
{
    HWND unzipButton = GetDlgItem(dialog, IDOK);
    int result;

    MakeCloseDefault(dialog);
    EnableWindow(unzipButton, FALSE);
    OverwriteSetting = IsDlgButtonChecked(dialog, IDC_OVERWRITE) == BST_CHECKED;
    GetDlgItemTextA(dialog, IDC_FOLDER, DestinationFolder, PATH_BUFFER_SIZE);
    if (DestinationFolder[0] == '\0') {
        ShowMessage(CatalogueText(MSG_NO_FOLDER), MB_ICONERROR);
    } else if (IsUnsupportedFolderName(DestinationFolder)) {
        ShowMessage(CatalogueText(MSG_UNSUPPORTED_FOLDER), MB_ICONERROR);
    } else {
        SetDlgItemTextA(dialog, IDC_STATUS, "");
        if (!PasswordStep(dialog)) {
            EnableWindow(unzipButton, TRUE);
            return TRUE;
        }
        PrepareMeter(dialog);
        BytesWritten = 0;
        MeterMark = 0;
        FileCount = 0;
        result = ExtractDriver();
        FinishMeter(dialog);
        SetDlgItemTextA(dialog, IDC_STATUS, "");
        if (result != 0) {
            ExitCode = result == RECOVERY_CANCEL ? EXIT_CODE_DECLINED : EXIT_CODE_FAILED;
            SetDlgItemTextA(dialog, IDC_STATUS, CatalogueText(MSG_UNZIP_ABORTED));
            EndDialog(dialog, 1);
        } else {
            ExitCode = EXIT_CODE_DONE;
            CopyText(UnpackedFolder, PATH_BUFFER_SIZE, DestinationFolder);
            FormatMessageText(CatalogueText(MSG_UNZIPPED), FileCount);
            SetDlgItemTextA(dialog, IDC_STATUS, MessageBuffer);
            /* With a program to run, the work goes on in that program: the
               dialog closes as in automatic mode, and the program starts. */
            if (!AutoMode && !RunCommand[0])
                MessageBoxA(MainDialogHandle, MessageBuffer, ProgramCaption, MB_OK);
            else
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    }
    EnableWindow(unzipButton, TRUE);
    return FALSE;
}

/* The chosen folder takes effect through the folder field, which Unzip
   reads again. */
static void BrowseCommand(HWND dialog)
{
    IMalloc *allocator;
    BROWSEINFOA browse;
    char displayName[MAX_PATH + 1];
    LPITEMIDLIST chosen;

    /* the button is gone without the shell, but a posted command may come */
    if (ShellBrowseForFolder == NULL || ShellGetPathFromIdList == NULL || ShellGetMalloc == NULL
        || ShellGetMalloc(&allocator) != S_OK)
        return;
    memset(&browse, 0, sizeof browse);
    browse.hwndOwner = dialog;
    browse.pszDisplayName = displayName;
    browse.lpszTitle = CatalogueText(MSG_BROWSE_TITLE);
    browse.ulFlags = BROWSE_FLAGS;
    chosen = ShellBrowseForFolder(&browse);
    if (chosen != NULL) {
        char path[MAX_PATH + 1];
        /* DestinationFolder changes only when the shell gives a path */
        if (ShellGetPathFromIdList(chosen, path)) {
            lstrcpynA(DestinationFolder, path, PATH_BUFFER_SIZE);
            SetDlgItemTextA(dialog, IDC_FOLDER, DestinationFolder);
        }
        allocator->lpVtbl->Free(allocator, chosen);
    }
    allocator->lpVtbl->Release(allocator);
}

/* Once per run, and only while no message box or other pop-up of the dialog
   is open: the meter appears when the run is still in its first third. */
static void MeterTimerFired(HWND dialog)
{
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (MeterTimer != 0) {
        KillTimer(dialog, IDT_METER);
        MeterTimer = 0;
    }
    if (meter == NULL || !ExtractionRunning
        || BytesWritten >= ConfigRecord.TotalSize / 3)
        return;
    ShowWindow(GetDlgItem(dialog, IDC_STATUS), SW_HIDE);
    MeterVisible = 1;
    ShowWindow(meter, SW_SHOW);
    InvalidateRect(meter, NULL, FALSE);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFONT:
        if (DbcsDialogFont != NULL) {
            SetFontOfControl(dialog, IDC_PROMPT);
            SetFontOfControl(dialog, IDC_STATUS);
        }
        return FALSE;
    case WM_INITDIALOG:
        InitialiseDialog(dialog);
        return TRUE;
    case WM_DPICHANGED:
        FollowDpiChange(dialog, wParam, lParam);
        return FALSE;                 /* the dialog manager scales the template's layout */
    case WM_TIMER:
        if (wParam == IDT_METER && GetLastActivePopup(dialog) == dialog)
            MeterTimerFired(dialog);
        return FALSE;
    case WM_COMMAND:
        /* the whole wParam: only a click, Enter, Escape or a posted command */
        switch (wParam) {
        case IDOK:
            /* The button is disabled while its command runs; another
               program may still post the command, which must not start a
               second run inside the first. */
            if (!IsWindowEnabled(GetDlgItem(dialog, IDOK)))
                return TRUE;
            return UnzipCommand(dialog);
        case IDCANCEL:
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_HELP:
            ShowHelp();
            break;
        case IDC_ABOUT:
            MessageBoxA(dialog, CatalogueText(MSG_ABOUT), ProgramCaption, MB_OK);
            break;
        case IDC_RUN_MANAGER:
            if (RunArchiveManager()) {
                ExitCode = EXIT_CODE_DONE;
                EndDialog(dialog, 1);
            }
            break;
        case IDC_BROWSE:
            BrowseCommand(dialog);
            break;
        }
        return FALSE;
    }
    return FALSE;
}

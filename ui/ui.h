/* The user interface: the main dialog, the password dialog, the meter, the
   message pump and the archive manager launch. */
#ifndef KORVEL_UI_H
#define KORVEL_UI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IDC_PROMPT        101
#define IDC_OVERWRITE     102
#define IDC_OPTION_TEXT   103
#define IDC_HELP          104
#define IDC_FOLDER_LABEL  105
#define IDC_FOLDER        106
#define IDC_STATUS        109
#define IDC_OPTION        111
#define IDC_ABOUT         112
#define IDC_RUN_MANAGER   113
#define IDC_BROWSE        115
#define IDC_METER         201
#define IDC_PASSWORD_PROMPT 401
#define IDC_PASSWORD      402
#define IDT_METER         69     /* the meter timer, 500 ms */

#define MTR_SETRANGE (WM_USER + 0)
#define MTR_GETRANGE (WM_USER + 1)
#define MTR_SETPOS   (WM_USER + 2)
#define MTR_GETPOS   (WM_USER + 3)

/* main_dialog.c */
extern HWND MainDialogHandle;    /* the main dialog once initialised; owner of every later message box */
extern int MeterVisible;         /* the meter has been shown during the current run */
extern int ExtractionRunning;    /* 1 exactly while ExtractDriver runs */
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* meter.c */
void RegisterMeterClass(HINSTANCE instance);
void FormatUnzippingText(char *buffer, int size);

/* pump.c */
int PumpMessages(void);
void ShowUnzippingStatus(void);

/* password_dialog.c */
int PasswordStep(HWND owner);

/* manager.c */
int RunArchiveManager(void);
void ShowHelp(void);

#ifdef __cplusplus
}
#endif

#endif

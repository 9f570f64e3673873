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
/* winuser.h uses IDC_HELP for the help cursor; here it is the Help button. */
#undef IDC_HELP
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
extern UINT_PTR MeterTimer;      /* what SetTimer returned for IDT_METER; 0 when none is pending */
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define UNZIPPING_TEXT_SIZE 300   /* "Unzipping " and the name part of a 264-byte output path, whole */
#define HELP_TEXT_SIZE      600   /* the help text (259 characters) and a 260-character file name, whole */
#define MANAGER_LINE_SIZE   528   /* quoted 259-character program or 260 unquoted, blank, quoted 260-character path */

/* meter.c */
void RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWndProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam);
HFONT SelectMeterFont(HDC context, HFONT font, int create);
int MeterFontHeight(int pixelsPerInch);
void FormatUnzippingText(char *buffer, int size);
/* Formats a catalogue text with one %s into buffer, cut to size. */
void FormatWithName(char *buffer, int size, const char *format, const char *name);

/* screen_scale.c */
int ScreenPixelsPerInch(void);   /* LOGPIXELSY of the display; 0 when there is no display */
/* WM_DPICHANGED of a dialog: the suggested rectangle, and the double-byte
   font made anew for the new scale. */
void FollowDpiChange(HWND dialog, WPARAM wParam, LPARAM lParam);

/* dbcs_font.c: the double-byte dialog font for a screen of this many pixels
   per inch, or null when it cannot be made. */
HFONT MakeDbcsDialogFont(int pixelsPerInch);

/* pump.c */
int PumpMessages(void);
void ShowUnzippingStatus(void);

/* password_dialog.c */
int PasswordStep(HWND owner);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* manager.c */
int RunArchiveManager(void);
/* The program to start and its command line from the registered command;
   0 when both were built, 1 when the value names no program. */
int BuildManagerCommand(const char *registered, const char *selfPath, int segmentNamedZip,
                        char *program, char *commandLine);
void ShowHelp(void);

#ifdef __cplusplus
}
#endif

#endif

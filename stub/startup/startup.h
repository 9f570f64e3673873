/* Process-wide state that start-up prepares, and the operations of start-up
   that other parts of the stub call. */
#ifndef KORVEL_STARTUP_H
#define KORVEL_STARTUP_H

#include <windows.h>
#include <shlobj.h>
#include <stdint.h>
#include "../../format/config_record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PATH_BUFFER_SIZE 261   /* ModulePath, DestinationFolder and other paths: 260 characters */

/* The process's exit code, for scripts that run "setup.exe /auto folder";
   after a program run once every file was unzipped, that program's. */
#define EXIT_CODE_DONE     0   /* every file unzipped (kept ones count), -info shown, or the manager started */
#define EXIT_CODE_FAILED   1   /* an error message ended start-up or the run */
#define EXIT_CODE_DECLINED 2   /* the user declined or cancelled, or closed without unzipping */

typedef LPITEMIDLIST (WINAPI *BrowseForFolderFunction)(LPBROWSEINFOA);
typedef HRESULT (WINAPI *GetMallocFunction)(IMalloc **);
typedef BOOL (WINAPI *GetPathFromIdListFunction)(LPCITEMIDLIST, LPSTR);

extern SfxConfigRecord ConfigRecord;     /* filled in the file by sfxmake; read as initialised data */

extern HFONT DbcsDialogFont;             /* dialog font under the double-byte code pages, or null */
extern int DbcsCodePage;                 /* 1 when the ANSI code page is 874, 932, 936, 949 or 950 */
extern HCURSOR WaitCursor;               /* IDC_WAIT, shown while a run is in progress */
extern HCURSOR ArrowCursor;              /* IDC_ARROW */
extern HINSTANCE InstanceHandle;         /* the module instance */
extern int NewShellWindows;              /* Windows major version 4 or later */
extern HMODULE Shell32Module;            /* Shell32.dll from the system folder, or null */
extern BrowseForFolderFunction ShellBrowseForFolder;    /* SHBrowseForFolderA, or null */
extern GetMallocFunction ShellGetMalloc;                /* SHGetMalloc, or null */
extern GetPathFromIdListFunction ShellGetPathFromIdList; /* SHGetPathFromIDListA, or null */

extern char *CustomCaption;              /* 65 bytes: settings string 4 when SFX_CUSTOM_CAPTION is set */
extern char *InfoText;                   /* 512 bytes: settings string 5, shown by -info */
extern char *PreExtractMessage;          /* 514 bytes: settings string 3, or null when empty */
extern char ModulePath[PATH_BUFFER_SIZE];        /* the executable's full path, last component in long form */
extern char DestinationFolder[PATH_BUFFER_SIZE]; /* settings string 1, the command line or the dialog */

extern int OverwriteSetting;             /* 1: existing files are overwritten without a question */
extern int PasswordRequired;             /* from SFX_PASSWORD; during a run: the current entry is encrypted */
extern int AutoMode;                     /* unzip without questions and close */
extern int QuietMode;                    /* /quiet: no window at all; implies AutoMode */
extern int SpannedArchive;               /* from SFX_SPANNED */
extern int FirstSegmentIsExe;            /* from SFX_FIRST_SEGMENT_EXE */
extern HFILE ArchiveHandle;              /* the open executable (or disk segment); 0 when closed */
extern int ExitCode;                     /* EXIT_CODE_* of the main dialog's last outcome */

extern unsigned char SIG_LOCAL[4];       /* ZIP record signatures, composed at start-up */
extern unsigned char SIG_CENTRAL[4];
extern unsigned char SIG_END[4];
extern unsigned char SIG_SPAN[4];
extern unsigned char SIG_SPAN_ONE[4];

int StartUp(HINSTANCE instance, char *commandTail);
void ParseCommandLine(char *commandTail);
int FindTempFolder(char *destination);
int IsUnsupportedFolderName(const char *text);
void StripTrailingBackslash(char *text);
void AppendBackslash(char *text);                    /* text needs room for one more character */

/* command_line.c */
char *SkipProgramName(char *commandLine);            /* the command tail after the program name */
int FindInfoSwitch(const char *commandTail);         /* 1 when "-info" stands in the tail as a word of its own */
int TakeQuietSwitch(char *commandTail);              /* 1 when "/quiet" stood in the tail; taken out of it */

/* open_archive.c: opening the own file and the checks of its integrity */
void OpenArchive(void);
void ComposeSignatures(void);
void SelfCheck(uint32_t rangeEnd, uint32_t expectedCrc, const unsigned char *marker);
void ReadSettingsBlock(void);
void CheckEndRecord(void);
int CheckEntryPoint(void);

/* temp_folder.c */
int EnsureTempSubfolder(char *folder);               /* folder: a 261-byte buffer holding at most 249 characters */

/* path_helpers.c: small path operations shared with the extraction */
void ResolveLongModuleName(char *path);              /* path: a 261-byte buffer */
int PathExists(const char *path, DWORD *attribute);  /* 0 when something of that name exists, 1 when not */
int MakeFolder(const char *path);                    /* 0 when the folder was created, 1 when not */
char *FileNamePart(const char *path);                /* just after the last backslash or slash */

/* text.c: bounded text operations; size is the destination's size in bytes */
uint32_t TextLength(const char *text);
int CopyText(char *destination, uint32_t size, const char *source);   /* 0, or 1 when cut to fit */
int AppendText(char *destination, uint32_t size, const char *source); /* 0, or 1 when cut to fit */

/* arith.c */
/* value * multiplier / divisor with the product at full width and the
   division unsigned and truncating; a divisor of 0 gives all ones bits, and
   callers never pass it. */
uint64_t UnsignedMulDiv(uint32_t value, uint32_t multiplier, uint32_t divisor);

#ifdef __cplusplus
}
#endif

#endif

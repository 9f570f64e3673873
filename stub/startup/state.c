/* The process-wide state that start-up prepares, and the configuration record
   that sfxmake fills in the stub's file. */
#include "startup.h"

/* Initialised data, so that the record lies in the file where sfxmake finds it
   by its marker. The marker bytes must occur nowhere else in the stub: the
   self-check compares against this record's own Marker. CompleteMark 0 makes
   an unbuilt stub say that it is incomplete. */
SfxConfigRecord ConfigRecord = {
    .Marker = SFX_MARKER_BYTES,
};

HFONT DbcsDialogFont;
int DbcsCodePage;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
HINSTANCE InstanceHandle;
int NewShellWindows;
HMODULE Shell32Module;
BrowseForFolderFunction ShellBrowseForFolder;
GetMallocFunction ShellGetMalloc;
GetPathFromIdListFunction ShellGetPathFromIdList;

char *CustomCaption;
char *InfoText;
char *PreExtractMessage;
char ModulePath[PATH_BUFFER_SIZE];
char DestinationFolder[PATH_BUFFER_SIZE];

int OverwriteSetting;
int PasswordRequired;
int AutoMode;
int QuietMode;
int SpannedArchive;
int FirstSegmentIsExe;
HFILE ArchiveHandle;
int ExitCode;

unsigned char SIG_LOCAL[4];
unsigned char SIG_CENTRAL[4];
unsigned char SIG_END[4];
unsigned char SIG_SPAN[4];
unsigned char SIG_SPAN_ONE[4];

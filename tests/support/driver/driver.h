/* The test driver: a console program that starts a program under test
   inside a job (and another once that one has exited), reports every window
   it shows as JSON lines on stdout and acts on its controls on command from
   stdin. */
#ifndef KORVEL_DRIVER_H
#define KORVEL_DRIVER_H

#include <windows.h>

#define DRIVER_POLL_MS          30      /* pause between two window polls */
#define DRIVER_SETTLE_POLLS     4       /* a window still changing after this many polls is reported anyway */
#define DRIVER_SEND_TIMEOUT_MS  2000    /* longest wait for the program to answer a sent message */
#define DRIVER_READ_TIMEOUT_MS  250     /* longest wait for a control's text while polling */
#define DRIVER_TEXT_MAX         65536   /* longest control text read, in UTF-16 units */
#define DRIVER_LINE_MAX         65536   /* longest command line accepted on stdin */
#define DRIVER_KILL_EXIT_CODE   137     /* exit code of a program ended by "kill", "quit" or end of input */

extern HANDLE TargetProcess;            /* the started program, or null before "start" */
extern DWORD TargetProcessId;           /* its process id */
extern HANDLE TargetJob;                /* the job that holds it and everything it starts */
extern volatile LONG TargetExited;      /* 1 once "exited" has been reported */
extern CRITICAL_SECTION OutputLock;     /* one JSON line at a time on stdout */

/* driver_output.c: a growing text and the JSON pieces written into it. */
typedef struct JsonText {
    char *bytes;                        /* NUL-terminated UTF-8 */
    size_t length;                      /* bytes used, terminator excluded */
    size_t capacity;                    /* bytes allocated */
} JsonText;

void JsonInit(JsonText *json);
void JsonFree(JsonText *json);
void JsonRaw(JsonText *json, const char *text);
void JsonFormat(JsonText *json, const char *format, ...);
void JsonWideString(JsonText *json, const WCHAR *text);
void JsonUtf8String(JsonText *json, const char *text);
void EmitLine(const char *line);
void EmitOk(const char *command);
void EmitError(const char *command, const char *message);

/* driver_windows.c */
void InitWindowWatch(void);
DWORD WINAPI WatchTarget(LPVOID unused);
void EmitSnapshot(void);
HWND FindControl(HWND window, int id);
int IsTargetWindow(HWND window);

/* driver_commands.c */
void RunCommand(char *line);
void EndTarget(void);

#endif

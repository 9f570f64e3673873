/* The driver's commands, one per stdin line: start the program, act on its
   controls, post or send it messages, end it. Every command answers with
   exactly one "ok" or "error" line ("start" answers with "started"). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "driver.h"

HANDLE TargetProcess;
DWORD TargetProcessId;
HANDLE TargetJob;
volatile LONG TargetExited;
static HANDLE WatchThread;              /* runs WatchTarget once the program has started */

/* Splits off the next space-separated word; the rest starts after one space. */
static char *NextWord(char **rest)
{
    char *word = *rest;
    if (!word || !*word)
        return NULL;
    char *space = strchr(word, ' ');
    if (space) {
        *space = 0;
        *rest = space + 1;
    } else {
        *rest = word + strlen(word);
    }
    return word;
}

/* A number in decimal or with a 0x prefix; negative values are taken as the
   two's complement, as a message parameter would be. */
static int ParseNumber(const char *word, long long *value)
{
    if (!word || !*word)
        return 0;
    char *end = NULL;
    errno = 0;
    *value = word[0] == '-' ? strtoll(word, &end, 0) : (long long)strtoull(word, &end, 0);
    return errno == 0 && end && *end == 0;
}

static WCHAR *WideFromUtf8(const char *text)
{
    int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (count <= 0)
        return NULL;
    WCHAR *wide = calloc((size_t)count, sizeof(WCHAR));
    if (wide && !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, count)) {
        free(wide);
        return NULL;
    }
    return wide;
}

/* Once the program has exited (or been killed), its job, handles and watch
   thread go, so that the next "start" runs a new program in this driver. */
static void ReleaseTarget(void)
{
    if (WatchThread) {
        WaitForSingleObject(WatchThread, INFINITE);
        CloseHandle(WatchThread);
        WatchThread = NULL;
    }
    /* the job kills on close whatever the program left running */
    CloseHandle(TargetJob);
    CloseHandle(TargetProcess);
    TargetJob = NULL;
    TargetProcess = NULL;
    TargetProcessId = 0;
    InterlockedExchange(&TargetExited, 0);
}

static void StartTarget(char *commandLine)
{
    /* The exit is seen here before the watch thread has finished reporting
       it; ReleaseTarget waits for that. */
    if (TargetProcess && WaitForSingleObject(TargetProcess, 0) != WAIT_OBJECT_0) {
        EmitError("start", "the program started before is still running");
        return;
    }
    if (TargetProcess)
        ReleaseTarget();
    WCHAR *wide = WideFromUtf8(commandLine);
    if (!wide || !*wide) {
        free(wide);
        EmitError("start", "no command line, or not UTF-8");
        return;
    }
    TargetJob = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!TargetJob || !SetInformationJobObject(TargetJob, JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits)) {
        free(wide);
        EmitError("start", "cannot make a job that ends with the driver");
        return;
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    /* Suspended until it is in the job, so that nothing it starts escapes;
       no handles inherited, so that it never holds the driver's pipes. */
    if (!CreateProcessW(NULL, wide, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL,
                        &startup, &process)) {
        char message[64];
        wsprintfA(message, "CreateProcess failed, error %lu", GetLastError());
        free(wide);
        EmitError("start", message);
        return;
    }
    free(wide);
    if (!AssignProcessToJobObject(TargetJob, process.hProcess)) {
        TerminateProcess(process.hProcess, DRIVER_KILL_EXIT_CODE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EmitError("start", "cannot put the program into the job");
        return;
    }
    TargetProcess = process.hProcess;
    TargetProcessId = process.dwProcessId;
    char line[64];
    wsprintfA(line, "{\"event\":\"started\",\"pid\":%lu}", (unsigned long)TargetProcessId);
    EmitLine(line);
    WatchThread = CreateThread(NULL, 0, WatchTarget, NULL, 0, NULL);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
}

/* Ends everything in the job, also what the program left running after its
   own exit, and waits until the exit has been reported. */
void EndTarget(void)
{
    if (!TargetProcess)
        return;
    TerminateJobObject(TargetJob, DRIVER_KILL_EXIT_CODE);
    if (!TargetExited)
        TerminateProcess(TargetProcess, DRIVER_KILL_EXIT_CODE);
    if (WatchThread)
        WaitForSingleObject(WatchThread, 10000);
}

static void SetVariable(char *assignment)
{
    char *equals = strchr(assignment, '=');
    if (equals)
        *equals = 0;
    WCHAR *name = WideFromUtf8(assignment);
    WCHAR *value = equals ? WideFromUtf8(equals + 1) : NULL;
    if (!name || !*name || (equals && !value) || !SetEnvironmentVariableW(name, value))
        EmitError("env", "bad variable");
    else
        EmitOk("env");
    free(name);
    free(value);
}

/* The window and control a command names; reports the error itself. */
static HWND TargetControl(const char *command, char **rest, HWND *window)
{
    long long windowNumber, id;
    if (!ParseNumber(NextWord(rest), &windowNumber) || !ParseNumber(NextWord(rest), &id)) {
        EmitError(command, "expected: window handle and control id");
        return NULL;
    }
    *window = (HWND)(ULONG_PTR)windowNumber;
    if (!IsTargetWindow(*window)) {
        EmitError(command, "no such window of the program under test");
        return NULL;
    }
    HWND control = FindControl(*window, (int)id);
    if (!control)
        EmitError(command, "no control with that id");
    return control;
}

static void ClickControl(char *rest)
{
    HWND window;
    HWND control = TargetControl("click", &rest, &window);
    if (!control)
        return;
    /* A user cannot press what is hidden or disabled, nor anything in a
       window disabled by a modal box in front of it. */
    if (!IsWindowVisible(control) || !IsWindowEnabled(control) || !IsWindowEnabled(window))
        EmitError("click", "control hidden or disabled");
    else if (!PostMessageW(control, BM_CLICK, 0, 0))
        EmitError("click", "PostMessage failed");
    else
        EmitOk("click");
}

static void SetControlText(char *rest)
{
    HWND window;
    HWND control = TargetControl("settext", &rest, &window);
    if (!control)
        return;
    WCHAR *text = WideFromUtf8(rest);
    DWORD_PTR result = 0;
    if (!text)
        EmitError("settext", "text is not UTF-8");
    else if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG,
                                  DRIVER_SEND_TIMEOUT_MS, &result))
        EmitError("settext", "the program did not answer");
    else
        EmitOk("settext");
    free(text);
}

static void CheckControl(char *rest)
{
    HWND window;
    HWND control = TargetControl("check", &rest, &window);
    long long state;
    if (!control)
        return;
    DWORD_PTR result = 0;
    if (!ParseNumber(NextWord(&rest), &state) || state < 0 || state > 2)
        EmitError("check", "expected: state 0, 1 or 2");
    else if (!SendMessageTimeoutW(control, BM_SETCHECK, (WPARAM)state, 0, SMTO_ABORTIFHUNG,
                                  DRIVER_SEND_TIMEOUT_MS, &result))
        EmitError("check", "the program did not answer");
    else
        EmitOk("check");
}

static void DeliverMessage(const char *command, char *rest)
{
    long long window, message, wParam, lParam;
    if (!ParseNumber(NextWord(&rest), &window) || !ParseNumber(NextWord(&rest), &message)
        || !ParseNumber(NextWord(&rest), &wParam) || !ParseNumber(NextWord(&rest), &lParam)) {
        EmitError(command, "expected: window handle, message, wparam, lparam");
        return;
    }
    HWND handle = (HWND)(ULONG_PTR)window;
    if (!IsTargetWindow(handle)) {
        EmitError(command, "no such window of the program under test");
        return;
    }
    if (!strcmp(command, "post")) {
        if (PostMessageA(handle, (UINT)message, (WPARAM)wParam, (LPARAM)lParam))
            EmitOk(command);
        else
            EmitError(command, "PostMessage failed");
        return;
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(handle, (UINT)message, (WPARAM)wParam, (LPARAM)lParam,
                             SMTO_ABORTIFHUNG, DRIVER_SEND_TIMEOUT_MS, &result)) {
        EmitError(command, "the program did not answer");
        return;
    }
    char line[96];
    wsprintfA(line, "{\"event\":\"ok\",\"cmd\":\"send\",\"result\":%ld", (long)result);
    lstrcatA(line, "}");
    EmitLine(line);
}

/* Turns the escapes of a command's text back into what they stand for, in
   place: \n a line feed, \\ a backslash. */
static void Unescape(char *text)
{
    char *to = text;
    for (char *from = text; *from; from++) {
        if (from[0] == '\\' && (from[1] == 'n' || from[1] == '\\'))
            *to++ = *++from == 'n' ? '\n' : '\\';
        else
            *to++ = *from;
    }
    *to = 0;
}

/* "measure <height> <width> <face>|<text>": the size of a text in a font of
   that height (as LOGFONT's lfHeight) and face, as DrawText lays it out, with
   "&" as a mnemonic prefix: on one line when width is 0, else broken into
   lines at words within width pixels (the text's line feeds written as \n,
   its backslashes as \\); and the dialog base units of that font,
   with which a dialog in it turns dialog units into pixels. Nothing of the
   program under test is used: a test gives the font that the program's
   dialogs ask for and checks the base units against their layout. */
static void MeasureText(char *rest)
{
    long long height, width;
    if (!ParseNumber(NextWord(&rest), &height) || !ParseNumber(NextWord(&rest), &width)
        || !strchr(rest, '|')) {
        EmitError("measure", "expected: height, width, face|text");
        return;
    }
    char *text = strchr(rest, '|');
    *text++ = 0;
    Unescape(text);
    WCHAR *face = WideFromUtf8(rest);
    WCHAR *wideText = WideFromUtf8(text);
    LOGFONTW description = {0};
    description.lfHeight = (LONG)height;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfQuality = PROOF_QUALITY;
    HFONT font = NULL;
    if (face && wideText && lstrlenW(face) < LF_FACESIZE) {
        lstrcpyW(description.lfFaceName, face);
        font = CreateFontIndirectW(&description);
    }
    HDC context = font ? CreateCompatibleDC(NULL) : NULL;
    if (!context) {
        EmitError("measure", "no such font, or the face or text is not UTF-8");
    } else {
        HGDIOBJ previous = SelectObject(context, font);
        /* The base units as the dialog manager takes them: the average width
           of the 52 letters, rounded, and the height of the font. */
        static const WCHAR letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        SIZE extent;
        TEXTMETRICW metrics;
        GetTextExtentPoint32W(context, letters, 52, &extent);
        GetTextMetricsW(context, &metrics);
        RECT bounds = {0, 0, (LONG)width, 0};
        UINT format = DT_CALCRECT | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE);
        DrawTextW(context, wideText, -1, &bounds, format);
        char line[200];
        wsprintfA(line, "{\"event\":\"ok\",\"cmd\":\"measure\",\"cx\":%ld,\"cy\":%ld,"
                  "\"base_x\":%ld,\"base_y\":%ld}", bounds.right - bounds.left,
                  bounds.bottom - bounds.top, (extent.cx / 26 + 1) / 2, metrics.tmHeight);
        EmitLine(line);
        SelectObject(context, previous);
        DeleteDC(context);
    }
    if (font)
        DeleteObject(font);
    free(face);
    free(wideText);
}

void RunCommand(char *line)
{
    char *rest = line;
    char *command = NextWord(&rest);
    if (!command)
        EmitError("", "empty command");
    else if (!strcmp(command, "start"))
        StartTarget(rest);
    else if (!strcmp(command, "env"))
        SetVariable(rest);
    else if (!strcmp(command, "measure"))
        MeasureText(rest);
    else if (!TargetProcess)
        EmitError(command, "no program started");
    else if (!strcmp(command, "click"))
        ClickControl(rest);
    else if (!strcmp(command, "settext"))
        SetControlText(rest);
    else if (!strcmp(command, "check"))
        CheckControl(rest);
    else if (!strcmp(command, "post") || !strcmp(command, "send"))
        DeliverMessage(command, rest);
    else if (!strcmp(command, "snapshot")) {
        EmitSnapshot();
        EmitOk("snapshot");
    } else if (!strcmp(command, "kill")) {
        EndTarget();
        EmitOk("kill");
    } else
        EmitError(command, "unknown command");
}

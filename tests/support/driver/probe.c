/* korvel-probe: a GUI program of known behaviour for testing the driver and
   the harness. The first word after the program name picks what it does:
     box FLAGS CAPTION|TEXT  one message box (\n in TEXT is a line break); exit code = answer
     boxes N TEXT            N message boxes in turn, "TEXT 1" to "TEXT N"; exit code 0
     cmdline                 a box showing the whole command line; exit code 0
     env NAME                a box showing the variable NAME, or "(unset)"; exit code 0
     form                    a window with an edit (10), a check box (11) and OK (1); OK shows
                             "EDIT TEXT|CHECK STATE" in a box, then exit code 0
     exit N                  no window; exit code N
     sleep                   no window; never ends
     spawn                   starts "probe sleep", then shows a box "spawned"; exit code 0 */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#define PROBE_EDIT   10
#define PROBE_CHECK  11

static char *SkipProgramName(char *line)
{
    char end = *line == '"' ? '"' : ' ';
    char *p = line + 1;
    while (*p && *p != end)
        p++;
    if (*p)
        p++;
    while (*p == ' ')
        p++;
    return p;
}

static char *NextWord(char **rest)
{
    char *word = *rest;
    char *space = strchr(word, ' ');
    if (space) {
        *space = 0;
        *rest = space + 1;
    } else {
        *rest = word + strlen(word);
    }
    return word;
}

static void DecodeLineBreaks(char *text)
{
    char *out = text;
    for (char *in = text; *in; in++) {
        if (in[0] == '\\' && in[1] == 'n') {
            *out++ = '\n';
            in++;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        char text[600], shown[700];
        GetDlgItemTextA(window, PROBE_EDIT, text, sizeof text);
        wsprintfA(shown, "%s|%d", text, (int)IsDlgButtonChecked(window, PROBE_CHECK));
        MessageBoxA(window, shown, "form", MB_OK);
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int RunForm(HINSTANCE instance)
{
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "ProbeForm";
    RegisterClassA(&windowClass);
    HWND form = CreateWindowA("ProbeForm", "Probe form", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                              100, 100, 320, 160, NULL, NULL, instance, NULL);
    CreateWindowA("EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 200, 22,
                  form, (HMENU)PROBE_EDIT, instance, NULL);
    CreateWindowA("BUTTON", "&Tick", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 40, 200, 20,
                  form, (HMENU)PROBE_CHECK, instance, NULL);
    CreateWindowA("BUTTON", "&OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 220, 10, 80, 24,
                  form, (HMENU)IDOK, instance, NULL);
    ShowWindow(form, SW_SHOW);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

static int Spawn(void)
{
    char path[MAX_PATH + 20] = "\"";
    GetModuleFileNameA(NULL, path + 1, MAX_PATH);
    lstrcatA(path, "\" sleep");
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, path, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 1;
    MessageBoxA(NULL, "spawned", "probe", MB_OK);
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR unused, int show)
{
    (void)previous; (void)unused; (void)show;
    /* Words are cut out of a copy: "cmdline" shows the line as it came. */
    char *line = malloc((size_t)lstrlenA(GetCommandLineA()) + 1);
    if (!line)
        return 254;
    lstrcpyA(line, GetCommandLineA());
    char *rest = SkipProgramName(line);
    char *mode = NextWord(&rest);
    if (!strcmp(mode, "box")) {
        UINT flags = (UINT)strtoul(NextWord(&rest), NULL, 0);
        char *bar = strchr(rest, '|');
        char *text = bar ? bar + 1 : rest;
        if (bar)
            *bar = 0;
        DecodeLineBreaks(text);
        return MessageBoxA(NULL, text, bar ? rest : "probe", flags);
    }
    if (!strcmp(mode, "boxes")) {
        int count = atoi(NextWord(&rest));
        for (int i = 1; i <= count; i++) {
            char text[300];
            wsprintfA(text, "%.200s %d", rest, i);
            MessageBoxA(NULL, text, "probe", MB_OK);
        }
        return 0;
    }
    if (!strcmp(mode, "cmdline")) {
        MessageBoxA(NULL, GetCommandLineA(), "cmdline", MB_OK);
        return 0;
    }
    if (!strcmp(mode, "env")) {
        char value[600];
        if (!GetEnvironmentVariableA(rest, value, sizeof value))
            lstrcpyA(value, "(unset)");
        MessageBoxA(NULL, value, "env", MB_OK);
        return 0;
    }
    if (!strcmp(mode, "form"))
        return RunForm(instance);
    if (!strcmp(mode, "exit"))
        return atoi(rest);
    if (!strcmp(mode, "sleep")) {
        Sleep(INFINITE);
        return 0;
    }
    if (!strcmp(mode, "spawn"))
        return Spawn();
    return 255;
}

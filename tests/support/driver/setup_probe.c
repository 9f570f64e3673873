/* korvel-setup-probe: the program that the end-to-end tests pack into a
   self-extractor and have it run after unpacking, in place of a publisher's
   setup program. It shows no window. Its command line:
     setup-probe REPORT [exit=N] [child=MS] [sleep=MS] [wait=PATH]
   It writes REPORT (UTF-8 lines "name=value", made whole under another name
   and then renamed, so that a reader never sees half of it):
     command_line    its command line as it came
     current_folder  its current folder
     module          its own path
     payload         the text of payload.txt beside itself, or "(missing)"
     folder_sddl     the DACL of its own folder in SDDL, or "(unreadable N)"
     user_sid        the SID of the user it runs as
   sleep=MS   waits that long first (a child that outlives its parent)
   child=MS   starts a copy of itself, "REPORT.child sleep=MS", and does not
              wait for it
   wait=PATH  once the report is written, waits until PATH exists (at most
              60 s): a test changes the folder meanwhile
   exit=N     its exit code (default 0) */
#include <windows.h>
#include <sddl.h>
#include <stdlib.h>
#include <wchar.h>

#define PROBE_TEXT 4096
#define PROBE_WAIT_POLL 50           /* ms between two looks for the file of wait= */
#define PROBE_WAIT_ROUNDS 1200       /* 60 s */

static WCHAR Report[PROBE_TEXT];     /* the report's lines so far */

static void Line(const WCHAR *name, const WCHAR *value)
{
    wcsncat(Report, name, PROBE_TEXT - wcslen(Report) - 1);
    wcsncat(Report, L"=", PROBE_TEXT - wcslen(Report) - 1);
    wcsncat(Report, value, PROBE_TEXT - wcslen(Report) - 1);
    wcsncat(Report, L"\n", PROBE_TEXT - wcslen(Report) - 1);
}

static void WriteReport(const WCHAR *path)
{
    WCHAR partial[MAX_PATH + 16];
    char bytes[PROBE_TEXT * 3];
    int length = WideCharToMultiByte(CP_UTF8, 0, Report, -1, bytes, sizeof bytes, NULL, NULL);
    swprintf(partial, MAX_PATH + 16, L"%ls.part", path);
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, bytes, length > 0 ? (DWORD)length - 1 : 0, &written, NULL);
    CloseHandle(file);
    MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
}

/* The DACL of the folder that holds the program, as SDDL. */
static void FolderSecurity(const WCHAR *module)
{
    WCHAR folder[MAX_PATH], value[64];
    lstrcpynW(folder, module, MAX_PATH);
    WCHAR *slash = wcsrchr(folder, L'\\');
    if (slash)
        *slash = 0;
    BYTE descriptor[4096];
    DWORD needed = 0;
    LPWSTR sddl = NULL;
    if (GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed)
        && ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &sddl, NULL)) {
        Line(L"folder_sddl", sddl);
        LocalFree(sddl);
    } else {
        swprintf(value, 64, L"(unreadable %lu)", GetLastError());
        Line(L"folder_sddl", value);
    }
}

static void UserSid(void)
{
    HANDLE token;
    BYTE user[256];
    DWORD size;
    LPWSTR text = NULL;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        && GetTokenInformation(token, TokenUser, user, sizeof user, &size)
        && ConvertSidToStringSidW(((TOKEN_USER *)user)->User.Sid, &text)) {
        Line(L"user_sid", text);
        LocalFree(text);
    }
}

static void Payload(const WCHAR *module)
{
    WCHAR path[MAX_PATH + 16];
    char bytes[256];
    WCHAR text[256];
    lstrcpynW(path, module, MAX_PATH);
    WCHAR *slash = wcsrchr(path, L'\\');
    lstrcpyW(slash ? slash + 1 : path, L"payload.txt");
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD read = 0;
    if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes, sizeof bytes - 1, &read, NULL)) {
        Line(L"payload", L"(missing)");
    } else {
        bytes[read] = 0;
        MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, 256);
        Line(L"payload", text);
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

static void StartChild(const WCHAR *module, const WCHAR *report, const WCHAR *delay)
{
    WCHAR line[3 * MAX_PATH];
    swprintf(line, 3 * MAX_PATH, L"\"%ls\" %ls.child sleep=%ls", module, report, delay);
    STARTUPINFOW startup = { .cb = sizeof startup };
    PROCESS_INFORMATION process;
    if (CreateProcessW(module, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR unused, int show)
{
    (void)instance; (void)previous; (void)unused; (void)show;
    int count;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words || count < 2)
        return 250;
    const WCHAR *report = words[1], *child = NULL, *waitFor = NULL;
    int exitCode = 0;
    for (int i = 2; i < count; i++) {
        if (!wcsncmp(words[i], L"exit=", 5))
            exitCode = _wtoi(words[i] + 5);
        else if (!wcsncmp(words[i], L"child=", 6))
            child = words[i] + 6;
        else if (!wcsncmp(words[i], L"sleep=", 6))
            Sleep((DWORD)_wtoi(words[i] + 6));
        else if (!wcsncmp(words[i], L"wait=", 5))
            waitFor = words[i] + 5;
    }
    WCHAR module[MAX_PATH], folder[MAX_PATH];
    GetModuleFileNameW(NULL, module, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    Line(L"command_line", GetCommandLineW());
    Line(L"current_folder", folder);
    Line(L"module", module);
    Payload(module);
    FolderSecurity(module);
    UserSid();
    if (child)
        StartChild(module, report, child);
    WriteReport(report);
    for (int round = 0; waitFor && round < PROBE_WAIT_ROUNDS
                        && GetFileAttributesW(waitFor) == INVALID_FILE_ATTRIBUTES; round++)
        Sleep(PROBE_WAIT_POLL);
    return exitCode;
}

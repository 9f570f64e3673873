/* A stand-in archive manager for the "Run Korvel" tests: it writes the command
   line it was started with, and its own path, to the file named by the
   environment variable KORVEL_RECORD_FILE, then exits. Built by the tests with
   i686-w64-mingw32-gcc. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show)
{
    (void)instance; (void)previous; (void)commandTail; (void)show;
    char recordPath[MAX_PATH];
    char selfPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("KORVEL_RECORD_FILE", recordPath, sizeof recordPath);
    if (length == 0 || length >= sizeof recordPath)
        return 1;
    if (GetModuleFileNameA(NULL, selfPath, sizeof selfPath) == 0)
        return 1;

    HANDLE record = CreateFileA(recordPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (record == INVALID_HANDLE_VALUE)
        return 1;
    const char *lines[] = { GetCommandLineA(), "\n", selfPath, "\n" };
    DWORD written;
    for (int i = 0; i < 4; i++)
        WriteFile(record, lines[i], (DWORD)lstrlenA(lines[i]), &written, NULL);
    CloseHandle(record);
    return 0;
}

/* sfxmake.exe's entry point: Windows gives the command line as UTF-16
   (wmain, -municode), which becomes UTF-8 as on other systems. Messages go
   out as UTF-8 too: a console is switched to that code page for the run. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_error.h"
#include "sfxmake_main.h"
#include "system/windows_text.h"

namespace {

UINT ConsoleOutputCodePage = 0;         // the console's output code page before the run; 0 when not changed

void RestoreConsoleCodePage()
{
    if (ConsoleOutputCodePage != 0)
        SetConsoleOutputCP(ConsoleOutputCodePage);
}

bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> arguments;
    try {
        for (int i = 0; i < argc; i++)
            arguments.push_back(Utf8FromWide(argv[i]));
    } catch (const BuildError &error) {
        std::fprintf(stderr, "sfxmake: %s\n", error.what());
        return 2;
    }
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
        ConsoleOutputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(RestoreConsoleCodePage);
    }
    // The same bytes as on other systems: no "\n" turned into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int code = RunSfxmake(argc, pointers.data());
    RestoreConsoleCodePage();
    ConsoleOutputCodePage = 0;
    return code;
}

/* Passwords on Windows: files and piped standard input read byte by byte
   with ReadFile; a console is read as UTF-16 with ReadConsoleW (what the user
   typed, whatever the console's code page), for the prompt with echo turned
   off through SetConsoleMode. */
#include "console/password_input.h"

#include "build_error.h"
#include "system/windows_text.h"

namespace {

HANDLE PromptInput = INVALID_HANDLE_VALUE;  // the console input while echo is off, for RestoreEcho
DWORD PromptInputMode = 0;                  // its mode before the prompt

// Ctrl-C or Ctrl-Break during the prompt ends sfxmake; the console gets its
// echo back first, or the shell the user returns to would type blind.
BOOL WINAPI RestoreEcho(DWORD)
{
    if (PromptInput != INVALID_HANDLE_VALUE)
        SetConsoleMode(PromptInput, PromptInputMode);
    return FALSE;                           // and on to the default handler, which ends the process
}

void ReadFileLine(HANDLE file, SecretBytes &password, const std::string &source)
{
    ReadPasswordLine(
        [&](char &c) {
            DWORD got = 0;
            if (ReadFile(file, &c, 1, &got, nullptr))
                return got == 1;
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE)  // the writer closed the pipe: the end
                return false;
            throw BuildError("cannot read the password from " + source + ": " + SystemErrorText(code));
        },
        password, source);
}

// One line typed at the console, converted to UTF-8.
void ReadConsoleLine(HANDLE console, SecretBytes &password, const std::string &source)
{
    wchar_t line[SecretBytes::Capacity + 2];    // the line end fits behind a line that fits
    char utf8[SecretBytes::Capacity];
    DWORD got = 0;
    bool read = ReadConsoleW(console, line, ARRAYSIZE(line), &got, nullptr);
    DWORD code = GetLastError();
    DWORD length = 0;
    while (length < got && line[length] != L'\r' && line[length] != L'\n')
        length++;
    bool whole = length < got || got == 0;
    int converted = length == 0 ? 0
                                : WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line, static_cast<int>(length),
                                                      utf8, sizeof utf8, nullptr, nullptr);
    password.Wipe();
    bool fits = whole && (length == 0 || converted > 0) &&
                password.Append(std::string_view(utf8, static_cast<size_t>(converted)));
    WipeBytes(line, sizeof line);
    WipeBytes(utf8, sizeof utf8);
    // The rest of a line that was too long is still waiting in the console.
    for (DWORD rest = got; !whole && rest > 0 && ReadConsoleW(console, line, ARRAYSIZE(line), &rest, nullptr);) {
        whole = std::wstring_view(line, rest).find(L'\n') != std::wstring_view::npos;
        WipeBytes(line, sizeof line);
    }
    if (!read)
        throw BuildError("cannot read the password from " + source + ": " + SystemErrorText(code));
    if (!fits) {
        password.Wipe();
        throw BuildError("the password in " + source + " is too long");
    }
}

void WriteConsoleText(HANDLE console, const wchar_t *text)
{
    DWORD written = 0;
    WriteConsoleW(console, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
}

// Echo goes off before the prompt shows, and what was typed ahead is
// dropped: a password typed early would otherwise be echoed.
void ReadHidden(HANDLE input, HANDLE output, const wchar_t *prompt, SecretBytes &password)
{
    DWORD mode = 0;
    bool restore = GetConsoleMode(input, &mode);
    if (restore) {
        PromptInput = input;
        PromptInputMode = mode;
        SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
        FlushConsoleInputBuffer(input);
    }
    WriteConsoleText(output, prompt);
    try {
        ReadConsoleLine(input, password, "the console");
    } catch (...) {
        if (restore)
            SetConsoleMode(input, mode);
        PromptInput = INVALID_HANDLE_VALUE;
        WriteConsoleText(output, L"\r\n");
        throw;
    }
    if (restore)
        SetConsoleMode(input, mode);
    PromptInput = INVALID_HANDLE_VALUE;
    WriteConsoleText(output, L"\r\n");      // the line end that was not echoed
}

} // namespace

void ReadPasswordFile(const std::filesystem::path &path, SecretBytes &password)
{
    HANDLE file = CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw BuildError("cannot open the password file " + path.u8string() + ": " + SystemErrorText(GetLastError()));
    try {
        ReadFileLine(file, password, path.u8string());
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    CloseHandle(file);
}

void ReadPasswordStdin(SecretBytes &password)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
        ReadConsoleLine(input, password, "standard input");
    else
        ReadFileLine(input, password, "standard input");
}

void PromptPassword(SecretBytes &password)
{
    // The console itself, not standard input and output, which may be
    // redirected: as /dev/tty on POSIX systems.
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        std::string reason = SystemErrorText(GetLastError());
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        throw BuildError("--password-prompt needs a terminal (a console), and its input cannot be opened: " + reason +
                         "; use --password-file or --password-stdin");
    }
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    SetConsoleCtrlHandler(RestoreEcho, TRUE);
    SecretBytes again;
    try {
        ReadHidden(input, output, L"Password: ", password);
        ReadHidden(input, output, L"Verify password: ", again);
    } catch (...) {
        SetConsoleCtrlHandler(RestoreEcho, FALSE);
        CloseHandle(input);
        CloseHandle(output);
        throw;
    }
    SetConsoleCtrlHandler(RestoreEcho, FALSE);
    CloseHandle(input);
    CloseHandle(output);
    if (password.View() != again.View()) {
        password.Wipe();
        throw BuildError("the two passwords differ");
    }
}

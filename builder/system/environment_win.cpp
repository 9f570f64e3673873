/* Environment variables on Windows: GetEnvironmentVariableW. The C
   runtime's narrow getenv is not to be relied on in a wmain program, whose
   runtime sets up the wide environment only. */
#include "system/environment.h"

#include <windows.h>

#include <vector>

#include "system/windows_text.h"

bool ReadEnvironment(const char *name, std::string &value)
{
    std::wstring wideName = WideFromUtf8(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);    // with the terminator: 1 when empty
    if (size == 0)
        return false;
    std::vector<wchar_t> buffer(size);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), size);
    if (length == 0 || length >= size)
        return false;
    value = Utf8FromWide(std::wstring_view(buffer.data(), length));
    return true;
}

/* UTF-8 and UTF-16 conversion with Windows' own functions, extended-length
   paths and error texts. */
#include "system/windows_text.h"

#include <climits>

#include "build_error.h"

std::wstring WideFromUtf8(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    if (utf8.size() > INT_MAX)
        throw BuildError("text too long");
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                     nullptr, 0);
    if (length <= 0)
        throw BuildError("text that is not valid UTF-8: " + std::string(utf8));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    if (wide.size() > INT_MAX / 4)
        throw BuildError("text too long");
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        throw BuildError("a name or text that is not valid Unicode (a lone UTF-16 surrogate)");
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

std::wstring ExtendedLengthPath(const std::filesystem::path &path)
{
    const std::wstring &given = path.native();
    if (given.rfind(L"\\\\?\\", 0) == 0 || given.empty())
        return given;
    // GetFullPathNameW has no length limit; it also turns '/' into '\' and
    // resolves "." and "..", which the "\\?\" form would take literally.
    DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return given;
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) == 0)         // a device
        return full;
    if (full.rfind(L"\\\\", 0) == 0)            // \\server\share\...
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string SystemErrorText(DWORD code)
{
    wchar_t *text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' ||
                                message.back() == L' '))
        message.pop_back();
    if (message.empty())
        return "system error " + std::to_string(code);
    try {
        return Utf8FromWide(message);
    } catch (const BuildError &) {
        return "system error " + std::to_string(code);
    }
}

/* Conversion from UTF-8 to a Windows ANSI code page with Windows' own tables:
   through UTF-16, then WideCharToMultiByte without best-fit mapping; a
   character that has no form of its own there (the default character had to
   be used) is refused, never replaced by a look-alike or '?'. */
#include "code_page.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "secret_bytes.h"

namespace {

// `out` null asks for the length only. False for invalid UTF-8, a character
// without a form in the code page, or an `out` too small.
bool Convert(unsigned codePage, std::string_view utf8, char *out, size_t capacity, size_t &length)
{
    length = 0;
    if (utf8.empty())
        return true;
    if (utf8.size() > INT_MAX || (out && capacity == 0))
        return false;
    std::vector<wchar_t> wide(utf8.size());     // never more UTF-16 units than UTF-8 bytes
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    wide.data(), static_cast<int>(wide.size()));
    BOOL usedDefault = FALSE;
    int bytes = units <= 0 ? 0
                           : WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, out,
                                                 out ? static_cast<int>(std::min<size_t>(capacity, INT_MAX)) : 0,
                                                 nullptr, &usedDefault);
    WipeBytes(wide.data(), wide.size() * sizeof(wchar_t));     // it may have held a password
    if (bytes <= 0 || usedDefault)
        return false;
    length = static_cast<size_t>(bytes);
    return true;
}

} // namespace

CodePage::CodePage(unsigned number) : number_(number)
{
    if (!IsAnsiCodePage(number) || !IsValidCodePage(number))
        RefuseCodePage(number);
}

CodePage::~CodePage() = default;

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const
{
    size_t length = 0;
    if (!Convert(number_, utf8, nullptr, 0, length))
        return std::nullopt;
    std::string out(length, '\0');
    if (!Convert(number_, utf8, out.data(), out.size(), length))
        return std::nullopt;
    return out;
}

bool CodePage::FromUtf8Into(std::string_view utf8, char *out, size_t capacity, size_t &length) const
{
    return Convert(number_, utf8, out, capacity, length);
}

std::optional<std::string> DecodeToUtf8(unsigned number, std::string_view bytes)
{
    if (bytes.empty())
        return std::string();
    if (bytes.size() > INT_MAX || !IsValidCodePage(number))
        return std::nullopt;
    std::vector<wchar_t> wide(bytes.size());    // never more UTF-16 units than bytes in these code pages
    int units = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                    wide.data(), static_cast<int>(wide.size()));
    if (units <= 0)
        return std::nullopt;
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), length, nullptr, nullptr) != length)
        return std::nullopt;
    return WithoutPlaceholders(out);
}

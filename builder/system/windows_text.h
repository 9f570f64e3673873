/* Text and paths between sfxmake, which keeps UTF-8, and the wide (UTF-16)
   interface of Windows. For the Windows build only. */
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

// BuildError for text that is not valid UTF-8 or UTF-16: no character is
// replaced quietly.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The path in the form that lifts the 260-character limit of the wide file
// functions: absolute, with "\\?\" (or "\\?\UNC\" for a share) in front.
std::wstring ExtendedLengthPath(const std::filesystem::path &path);

// The system's text for an error code of GetLastError, without line end.
std::string SystemErrorText(DWORD code);

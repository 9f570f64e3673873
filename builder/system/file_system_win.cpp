/* The file system questions on Windows, through the wide functions with
   extended-length paths, so that paths of more than 260 characters work. */
#include "system/file_system.h"

#include "build_error.h"
#include "system/windows_text.h"

namespace {

// FILETIME counts 100 ns from 1601-01-01; time_t seconds from 1970-01-01.
constexpr int64_t FileTimeUnitsPerSecond = 10000000;
constexpr int64_t FileTimeOf1970 = 116444736000000000;

int64_t UnixTime(const FILETIME &time)
{
    int64_t units = (int64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime) - FileTimeOf1970;
    int64_t seconds = units / FileTimeUnitsPerSecond;
    if (units % FileTimeUnitsPerSecond < 0)
        seconds--;                      // rounds down before 1970 too
    return seconds;
}

} // namespace

bool QueryFile(const std::filesystem::path &path, FileStatus &status, std::string &error)
{
    // FILE_FLAG_BACKUP_SEMANTICS opens folders as well; symbolic links and
    // junctions are followed, as stat follows them.
    HANDLE file = CreateFileW(ExtendedLengthPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    bool known = GetFileInformationByHandle(file, &info);
    DWORD code = GetLastError();
    DWORD type = GetFileType(file);
    CloseHandle(file);
    if (!known) {
        error = SystemErrorText(code);
        return false;
    }
    status.Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder
                : type == FILE_TYPE_DISK                            ? FileKind::Regular
                                                                    : FileKind::Other;
    status.Size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    status.ModificationTime = UnixTime(info.ftLastWriteTime);
    status.Volume = info.dwVolumeSerialNumber;
    status.Index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

std::vector<std::string> FolderEntryNames(const std::filesystem::path &folder)
{
    std::wstring pattern = ExtendedLengthPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found {};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        throw BuildError("cannot read the folder " + folder.u8string() + ": " + SystemErrorText(GetLastError()));
    std::vector<std::string> names;
    do {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Utf8FromWide(name));
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES)
        throw BuildError("cannot read the folder " + folder.u8string() + ": " + SystemErrorText(code));
    return names;
}

std::filesystem::path RunningProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

bool LocalCalendarTime(int64_t when, std::tm &local)
{
    // The zone rules of Windows, which the self-extractor uses to turn the
    // DOS time back into a file time.
    if (when < -FileTimeOf1970 / FileTimeUnitsPerSecond || when > (INT64_MAX - FileTimeOf1970) / FileTimeUnitsPerSecond)
        return false;
    int64_t units = when * FileTimeUnitsPerSecond + FileTimeOf1970;
    FILETIME fileTime{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc, there;
    if (!FileTimeToSystemTime(&fileTime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &there))
        return false;
    local = std::tm{};
    local.tm_year = there.wYear - 1900;
    local.tm_mon = there.wMonth - 1;
    local.tm_mday = there.wDay;
    local.tm_hour = there.wHour;
    local.tm_min = there.wMinute;
    local.tm_sec = there.wSecond;
    return true;
}

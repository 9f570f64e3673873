/* What sfxmake asks the operating system about files: the kind, size, time
   and identity of a file or folder, the names in a folder, where sfxmake
   itself lies, and the local time of a file time. Each system has its own
   file (file_system_posix.cpp, file_system_win.cpp); paths are given and
   names returned as UTF-8 on both. */
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

enum class FileKind { Regular, Folder, Other };

struct FileStatus {
    FileKind Kind = FileKind::Other;
    uint64_t Size = 0;                  // bytes, for a regular file
    int64_t ModificationTime = 0;       // seconds since 1970-01-01 UTC (time_t has 32 bits on 32-bit Windows)
    uint64_t Volume = 0;                // with Index, the same pair for the same file or folder
    uint64_t Index = 0;
};

// The status after following symbolic links; false with `error` set to the
// system's reason when there is none (missing, unreadable).
bool QueryFile(const std::filesystem::path &path, FileStatus &status, std::string &error);

// The names in a folder, UTF-8, without "." and ".."; BuildError when it
// cannot be read.
std::vector<std::string> FolderEntryNames(const std::filesystem::path &folder);

// The running sfxmake program; empty when the system does not say.
std::filesystem::path RunningProgramPath();

// The local calendar time of `when` under the system's time zone rules;
// false when it has none.
bool LocalCalendarTime(int64_t when, std::tm &local);

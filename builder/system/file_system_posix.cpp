/* The file system questions on Linux and other POSIX systems. */
#include "system/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "build_error.h"

bool QueryFile(const std::filesystem::path &path, FileStatus &status, std::string &error)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    status.Kind = S_ISREG(info.st_mode) ? FileKind::Regular : S_ISDIR(info.st_mode) ? FileKind::Folder : FileKind::Other;
    status.Size = static_cast<uint64_t>(info.st_size);
    status.ModificationTime = info.st_mtime;
    status.Volume = static_cast<uint64_t>(info.st_dev);
    status.Index = static_cast<uint64_t>(info.st_ino);
    return true;
}

std::vector<std::string> FolderEntryNames(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error)
        throw BuildError("cannot read the folder " + folder.string() + ": " + error.message());
    return names;
}

std::filesystem::path RunningProgramPath()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

bool LocalCalendarTime(int64_t when, std::tm &local)
{
    time_t time = static_cast<time_t>(when);
    return localtime_r(&time, &local) != nullptr;
}

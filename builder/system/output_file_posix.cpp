/* The temporary file on POSIX systems: made by mkstemp, renamed at the end.
   A signal that ends sfxmake (Ctrl-C, a kill) removes it on its way out. */
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "build_error.h"

namespace {

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char PendingTemporaryPath[PATH_MAX];    // the file a terminating signal removes; empty when none

void RemovePendingAndReraise(int signalNumber)
{
    if (PendingTemporaryPath[0])
        unlink(PendingTemporaryPath);   // async-signal-safe
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void SetCleanupHandlers(bool install)
{
    for (int number : CleanupSignals)
        signal(number, install ? RemovePendingAndReraise : SIG_DFL);
}

std::string SystemError(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

OutputFile::OutputFile(const std::filesystem::path &destination) : destination_(destination)
{
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    if (pattern.size() >= sizeof PendingTemporaryPath)
        throw BuildError("output path too long: " + destination.string());
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Blocked while the name is made and recorded, so a signal in between
    // cannot leave the file behind unrecorded.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int number : CleanupSignals)
        sigaddset(&blocked, number);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int descriptor = mkstemp(name.data());
    if (descriptor >= 0) {
        file_ = descriptor;
        temporaryPath_ = name.data();
        std::memcpy(PendingTemporaryPath, name.data(), name.size());
        SetCleanupHandlers(true);
    }
    int savedErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    if (descriptor < 0)
        throw BuildError(SystemError("cannot create a file in", folder.string()));
}

OutputFile::~OutputFile()
{
    if (file_ >= 0)
        close(static_cast<int>(file_));
    if (!committed_ && !temporaryPath_.empty())
        unlink(temporaryPath_.c_str());
    PendingTemporaryPath[0] = '\0';
    SetCleanupHandlers(false);
}

void OutputFile::WriteRaw(const char *at, size_t left)
{
    while (left > 0) {
        ssize_t written = write(static_cast<int>(file_), at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw BuildError(SystemError("cannot write", temporaryPath_));
        at += written;
        left -= static_cast<size_t>(written);
    }
}

void OutputFile::WriteRawAt(uint64_t offset, const char *at, size_t length)
{
    while (length > 0) {
        ssize_t written = pwrite(static_cast<int>(file_), at, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw BuildError(SystemError("cannot write", temporaryPath_));
        at += written;
        offset += static_cast<uint64_t>(written);
        length -= static_cast<size_t>(written);
    }
}

void OutputFile::TruncateRaw(uint64_t length)
{
    int descriptor = static_cast<int>(file_);
    if (ftruncate(descriptor, static_cast<off_t>(length)) != 0 ||
        lseek(descriptor, static_cast<off_t>(length), SEEK_SET) < 0)
        throw BuildError(SystemError("cannot write", temporaryPath_));
}

void OutputFile::Commit()
{
    Flush();
    // mkstemp makes the file private (0600); the finished program gets the
    // permissions any new executable would get under the user's umask.
    mode_t mask = umask(0);
    umask(mask);
    int descriptor = static_cast<int>(file_);
    if (fchmod(descriptor, 0777 & ~mask) != 0 || fsync(descriptor) != 0)
        throw BuildError(SystemError("cannot finish", temporaryPath_));
    file_ = -1;
    if (close(descriptor) != 0)
        throw BuildError(SystemError("cannot finish", temporaryPath_));
    if (rename(temporaryPath_.c_str(), destination_.c_str()) != 0)
        throw BuildError(SystemError("cannot rename the finished file to", destination_.string()));
    committed_ = true;
}

/* Writing under a temporary name and renaming at the end. A signal that ends
   sfxmake (Ctrl-C, a kill) removes the temporary file on its way out. */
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

constexpr size_t BufferLimit = 1 << 20;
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
    descriptor_ = mkstemp(name.data());
    if (descriptor_ >= 0) {
        temporaryPath_ = name.data();
        std::memcpy(PendingTemporaryPath, name.data(), name.size());
        SetCleanupHandlers(true);
    }
    int savedErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    if (descriptor_ < 0)
        throw BuildError(SystemError("cannot create a file in", folder.string()));
}

OutputFile::~OutputFile()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    if (!committed_ && !temporaryPath_.empty())
        unlink(temporaryPath_.c_str());
    PendingTemporaryPath[0] = '\0';
    SetCleanupHandlers(false);
}

void OutputFile::Write(const void *bytes, size_t length)
{
    if (buffer_.size() + length > BufferLimit)
        Flush();
    if (length >= BufferLimit) {
        const char *at = static_cast<const char *>(bytes);
        size_t left = length;
        while (left > 0) {
            ssize_t written = write(descriptor_, at, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw BuildError(SystemError("cannot write", temporaryPath_));
            at += written;
            left -= static_cast<size_t>(written);
        }
        flushed_ += length;
    } else {
        buffer_.append(static_cast<const char *>(bytes), length);
    }
    position_ += length;
}

void OutputFile::WriteZeros(uint64_t count)
{
    static const char zeros[4096] = {};
    while (count > 0) {
        size_t part = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        Write(zeros, part);
        count -= part;
    }
}

void OutputFile::WriteAt(uint64_t offset, const void *bytes, size_t length)
{
    if (offset + length > position_)
        throw BuildError("internal error: patch beyond the written part of the output");
    Flush();
    const char *at = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t written = pwrite(descriptor_, at, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw BuildError(SystemError("cannot write", temporaryPath_));
        at += written;
        offset += static_cast<uint64_t>(written);
        length -= static_cast<size_t>(written);
    }
}

void OutputFile::Flush()
{
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t written = write(descriptor_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw BuildError(SystemError("cannot write", temporaryPath_));
        done += static_cast<size_t>(written);
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

void OutputFile::Commit()
{
    Flush();
    // mkstemp makes the file private (0600); the finished program gets the
    // permissions any new executable would get under the user's umask.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(descriptor_, 0777 & ~mask) != 0 || fsync(descriptor_) != 0)
        throw BuildError(SystemError("cannot finish", temporaryPath_));
    if (close(descriptor_) != 0) {
        descriptor_ = -1;
        throw BuildError(SystemError("cannot finish", temporaryPath_));
    }
    descriptor_ = -1;
    if (rename(temporaryPath_.c_str(), destination_.c_str()) != 0)
        throw BuildError(SystemError("cannot rename the finished file to", destination_.string()));
    committed_ = true;
}

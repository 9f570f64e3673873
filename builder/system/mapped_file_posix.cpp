/* Read-only mapping of a whole file with mmap. */
#include "system/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_error.h"

MappedFile::MappedFile(const std::filesystem::path &path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer, and sfxmake
    // would hang before it could tell that this is no file; for a regular
    // file the flag changes nothing.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        throw BuildError("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        throw BuildError("not a regular file: " + path.string());
    }
    size_ = static_cast<size_t>(info.st_size);
    if (size_ > 0) {
        void *mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapping == MAP_FAILED) {
            int error = errno;
            close(descriptor);
            throw BuildError("cannot read " + path.string() + ": " + std::strerror(error));
        }
        data_ = static_cast<const uint8_t *>(mapping);
    }
    close(descriptor);
}

MappedFile::~MappedFile()
{
    if (data_)
        munmap(const_cast<uint8_t *>(data_), size_);
}

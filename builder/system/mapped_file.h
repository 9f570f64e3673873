/* A file's bytes mapped read-only into memory: inputs and wrapped archives
   are read this way, so large files are not copied before they are used. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path &path);     // BuildError when it cannot be read
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const uint8_t *Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

/* The self-extractor being written: it lives under a temporary name in the
   destination folder and takes its real name only once it is complete, so a
   failed or interrupted build never leaves a half-written file behind. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path &destination);
    ~OutputFile();                      // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void Write(const void *bytes, size_t length);                   // at the end
    void WriteZeros(uint64_t count);
    void WriteAt(uint64_t offset, const void *bytes, size_t length);
    void CutBack(uint64_t position);    // drops the bytes from `position` on; writing goes on there
    uint64_t Position() const { return position_; }                 // bytes written so far
    void Commit();                      // flush and rename to the destination

private:
    void Flush();
    // All of it or BuildError; each system has its own (output_file_posix.cpp,
    // output_file_win.cpp), as have the constructor, destructor and Commit.
    void WriteRaw(const char *bytes, size_t length);
    void WriteRawAt(uint64_t offset, const char *bytes, size_t length);
    void TruncateRaw(uint64_t length);  // the file ends there; writes append from there

    std::filesystem::path destination_;
    std::string temporaryPath_;         // UTF-8
    intptr_t file_ = -1;                // the temporary file: a descriptor, or a HANDLE on Windows; -1 when closed
    std::string buffer_;                // bytes not yet written, at most BufferLimit
    uint64_t flushed_ = 0;              // bytes already in the file
    uint64_t position_ = 0;             // flushed_ + buffer_.size()
    bool committed_ = false;
};

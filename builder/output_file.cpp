/* Buffered writing of the output; the system's own file calls are in
   output_file_posix.cpp and output_file_win.cpp. */
#include "output_file.h"

#include "build_error.h"

namespace {

constexpr size_t BufferLimit = 1 << 20;

} // namespace

void OutputFile::Write(const void *bytes, size_t length)
{
    if (buffer_.size() + length > BufferLimit)
        Flush();
    if (length >= BufferLimit) {
        WriteRaw(static_cast<const char *>(bytes), length);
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
    WriteRawAt(offset, static_cast<const char *>(bytes), length);
}

void OutputFile::CutBack(uint64_t position)
{
    if (position > position_)
        throw BuildError("internal error: cut beyond the written part of the output");
    if (position >= flushed_) {
        buffer_.resize(static_cast<size_t>(position - flushed_));
    } else {
        buffer_.clear();
        TruncateRaw(position);
        flushed_ = position;
    }
    position_ = position;
}

void OutputFile::Flush()
{
    WriteRaw(buffer_.data(), buffer_.size());
    flushed_ += buffer_.size();
    buffer_.clear();
}

/* Writing the ZIP archive into the self-extractor: local header, data and
   (with flag bit 3) descriptor for each entry, then the central directory and
   the end record. Offsets are written as file offsets of the finished
   executable, so ordinary ZIP tools read it as an archive. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packing/dos_time.h"
#include "output_file.h"
#include "format/zip_format.h"

struct ByteSpan {
    const uint8_t *Data;
    size_t Size;
};

struct ZipEntry {
    std::string Name;                       // stored bytes: ANSI code page, '/' between parts, folders end in '/'
    uint16_t VersionMadeBy = ZIP_MADE_BY_FAT;
    uint16_t VersionNeeded = ZIP_VERSION_DEFLATE;
    uint16_t Flags = 0;
    uint16_t Method = ZIP_METHOD_STORED;
    DosDateTime LocalTime{};                // the stub's file time; with flags 1 and 8 also its check byte
    DosDateTime CentralTime{};
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;            // data bytes, encryption header included
    uint32_t UncompressedSize = 0;
    std::string LocalExtra;
    std::string CentralExtra;
    std::string Comment;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
};

// The largest file the self-extractor can read: it seeks with signed 32-bit
// offsets, so no byte may lie at 2 GiB or beyond, nor may the end.
constexpr uint64_t ProgramFileLimit = 0x7FFFFFFF;

// BuildError naming the limit when a file of fileEnd bytes would pass it.
void CheckFileLimit(uint64_t fileEnd, uint64_t limit = ProgramFileLimit);

struct ArchiveEnd {
    uint64_t EndRecordOffset;               // file offset of the end of central directory record
    uint64_t FileEnd;                       // file size, a multiple of the alignment
};

class ZipWriter {
public:
    // fileLimit: the largest file size allowed; an entry or directory that
    // would end past it is refused before any of it is written.
    explicit ZipWriter(OutputFile &output, uint64_t fileLimit = UINT64_MAX)
        : output_(output), fileLimit_(fileLimit) {}

    // Writes one entry whose data are the spans in order; their total must be
    // CompressedSize. With ZIP_FLAG_DESCRIPTOR a 16-byte descriptor with its
    // signature follows the data, because the stub skips exactly 16 bytes.
    void AddEntry(const ZipEntry &entry, const std::vector<ByteSpan> &data);

    // One entry whose data come in pieces and whose sizes, CRC and method are
    // known only at its end: BeginEntry writes the local header as `entry`
    // has it, AddData the data as they come, and FinishEntry puts the final
    // values into the local header and records the entry. DropData cuts off
    // the data written so far, to write them again in another form (a large
    // file that did not compress is stored after all). Name and extra field
    // must not change between BeginEntry and FinishEntry.
    void BeginEntry(const ZipEntry &entry);
    void AddData(const void *bytes, size_t size);
    void DropData();
    void FinishEntry(const ZipEntry &entry);

    // Writes the central directory and the end record, whose comment is
    // `comment` followed by the zero bytes that pad the file to `alignment`:
    // the archive then ends exactly at the end of the file.
    ArchiveEnd Finish(const std::string &comment, uint32_t alignment);

    size_t EntryCount() const { return entryCount_; }

private:
    void CheckEntry(const ZipEntry &entry) const;
    std::string LocalHeader(const ZipEntry &entry) const;
    void RecordEntry(const ZipEntry &entry, uint64_t localOffset);
    void CheckLimit(uint64_t end) const;

    OutputFile &output_;
    uint64_t fileLimit_;
    std::string centralDirectory_;
    size_t entryCount_ = 0;
    uint64_t pendingOffset_ = 0;            // local header of the entry begun and not finished
    uint64_t pendingDataStart_ = 0;         // its first data byte
    bool pending_ = false;                  // BeginEntry was called, FinishEntry not yet
};

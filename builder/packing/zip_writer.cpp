/* The archive writer; every size and offset is checked against the plain
   (non-ZIP64) limits before it is written. */
#include "packing/zip_writer.h"

#include "build_error.h"
#include "byte_layout.h"
#include "format/config_record.h"

namespace {

void CheckZip32(uint64_t value, const std::string &what)
{
    if (value > ZIP32_VALUE_MAX)
        throw BuildError(what + " passes 4 GiB, which needs ZIP64; the self-extractor cannot hold it");
}

} // namespace

void CheckFileLimit(uint64_t fileEnd, uint64_t limit)
{
    if (fileEnd <= limit)
        return;
    std::string most = limit == ProgramFileLimit ? "2 GiB less one byte (" + std::to_string(limit) + " bytes)"
                                                 : std::to_string(limit) + " bytes";
    throw BuildError("the self-extractor would take " + std::to_string(fileEnd) +
                     " bytes or more; the program reads a file of at most " + most);
}

void ZipWriter::CheckLimit(uint64_t end) const
{
    CheckFileLimit(end, fileLimit_);
}

void ZipWriter::CheckEntry(const ZipEntry &entry) const
{
    const std::string &name = entry.Name;
    if (name.empty())
        throw BuildError("an entry has an empty name");
    if (name.size() > SFX_NAME_MAX)
        throw BuildError("name longer than " + std::to_string(SFX_NAME_MAX) + " bytes: " + name);
    if (entry.LocalExtra.size() > 0xFFFF || entry.CentralExtra.size() > 0xFFFF || entry.Comment.size() > 0xFFFF)
        throw BuildError("extra field or comment too long in entry " + name);
    if (entryCount_ >= ZIP32_ENTRIES_MAX)
        throw BuildError("more than " + std::to_string(ZIP32_ENTRIES_MAX) + " entries need ZIP64");
    if (pending_)
        throw BuildError("internal error: an entry begun is not finished before " + name);
}

std::string ZipWriter::LocalHeader(const ZipEntry &entry) const
{
    LocalFileHeader local{};
    local.Signature = SIG_LOCAL_HEADER;
    local.VersionNeeded = entry.VersionNeeded;
    local.Flags = entry.Flags;
    local.Method = entry.Method;
    local.ModTime = entry.LocalTime.Time;
    local.ModDate = entry.LocalTime.Date;
    // Sizes and CRC always in the local header, also with flag bit 3: the
    // stub reads them from there and never looks at the descriptor.
    local.Crc32 = entry.Crc32;
    local.CompressedSize = entry.CompressedSize;
    local.UncompressedSize = entry.UncompressedSize;
    local.NameLength = static_cast<uint16_t>(entry.Name.size());
    local.ExtraLength = static_cast<uint16_t>(entry.LocalExtra.size());
    std::string head;
    AppendLayout(head, local);
    head += entry.Name;
    head += entry.LocalExtra;
    return head;
}

// After the entry's data: its descriptor, if it has one, and its central
// header.
void ZipWriter::RecordEntry(const ZipEntry &entry, uint64_t localOffset)
{
    if (entry.Flags & ZIP_FLAG_DESCRIPTOR) {
        DataDescriptor descriptor{SIG_DATA_DESCRIPTOR, entry.Crc32, entry.CompressedSize, entry.UncompressedSize};
        output_.Write(&descriptor, sizeof descriptor);
    }

    CentralFileHeader central{};
    central.Signature = SIG_CENTRAL_HEADER;
    central.VersionMadeBy = entry.VersionMadeBy;
    central.VersionNeeded = entry.VersionNeeded;
    central.Flags = entry.Flags;
    central.Method = entry.Method;
    central.ModTime = entry.CentralTime.Time;
    central.ModDate = entry.CentralTime.Date;
    central.Crc32 = entry.Crc32;
    central.CompressedSize = entry.CompressedSize;
    central.UncompressedSize = entry.UncompressedSize;
    central.NameLength = static_cast<uint16_t>(entry.Name.size());
    central.ExtraLength = static_cast<uint16_t>(entry.CentralExtra.size());
    central.CommentLength = static_cast<uint16_t>(entry.Comment.size());
    central.InternalAttributes = entry.InternalAttributes;
    central.ExternalAttributes = entry.ExternalAttributes;
    central.LocalHeaderOffset = static_cast<uint32_t>(localOffset);
    AppendLayout(centralDirectory_, central);
    centralDirectory_ += entry.Name;
    centralDirectory_ += entry.CentralExtra;
    centralDirectory_ += entry.Comment;
    entryCount_++;
}

void ZipWriter::AddEntry(const ZipEntry &entry, const std::vector<ByteSpan> &data)
{
    CheckEntry(entry);
    uint64_t dataSize = 0;
    for (const ByteSpan &span : data)
        dataSize += span.Size;
    if (dataSize != entry.CompressedSize)
        throw BuildError("internal error: data size differs from the compressed size of " + entry.Name);
    uint64_t localOffset = output_.Position();
    CheckZip32(localOffset, "the archive");
    std::string head = LocalHeader(entry);
    CheckLimit(localOffset + head.size() + dataSize +
               ((entry.Flags & ZIP_FLAG_DESCRIPTOR) ? sizeof(DataDescriptor) : 0));
    output_.Write(head.data(), head.size());
    for (const ByteSpan &span : data)
        output_.Write(span.Data, span.Size);
    RecordEntry(entry, localOffset);
}

void ZipWriter::BeginEntry(const ZipEntry &entry)
{
    CheckEntry(entry);
    pendingOffset_ = output_.Position();
    CheckZip32(pendingOffset_, "the archive");
    std::string head = LocalHeader(entry);
    output_.Write(head.data(), head.size());
    pendingDataStart_ = output_.Position();
    pending_ = true;
}

void ZipWriter::AddData(const void *bytes, size_t size)
{
    CheckLimit(output_.Position() + size);
    output_.Write(bytes, size);
}

void ZipWriter::DropData()
{
    output_.CutBack(pendingDataStart_);
}

void ZipWriter::FinishEntry(const ZipEntry &entry)
{
    if (!pending_)
        throw BuildError("internal error: no entry begun for " + entry.Name);
    uint64_t dataSize = output_.Position() - pendingDataStart_;
    CheckZip32(dataSize, "the data of " + entry.Name);
    if (dataSize != entry.CompressedSize)
        throw BuildError("internal error: data size differs from the compressed size of " + entry.Name);
    std::string head = LocalHeader(entry);
    if (pendingOffset_ + head.size() != pendingDataStart_)
        throw BuildError("internal error: the local header of " + entry.Name + " changed its length");
    output_.WriteAt(pendingOffset_, head.data(), head.size());
    pending_ = false;
    RecordEntry(entry, pendingOffset_);
}

ArchiveEnd ZipWriter::Finish(const std::string &comment, uint32_t alignment)
{
    uint64_t directoryOffset = output_.Position();
    CheckZip32(directoryOffset, "the archive");
    CheckZip32(centralDirectory_.size(), "the central directory");
    uint64_t endRecordOffset = directoryOffset + centralDirectory_.size();
    uint64_t unpadded = endRecordOffset + sizeof(EndOfCentralDirectory) + comment.size();
    uint64_t padding = AlignUp(unpadded, alignment) - unpadded;
    CheckLimit(unpadded + padding);
    if (comment.size() + padding > ZIP_COMMENT_MAX)
        throw BuildError("the archive comment is too long to be padded to the file alignment (at most " +
                         std::to_string(ZIP_COMMENT_MAX - alignment + 1) + " bytes)");
    output_.Write(centralDirectory_.data(), centralDirectory_.size());
    EndOfCentralDirectory end{};
    end.Signature = SIG_END_RECORD;
    end.EntriesOnDisk = static_cast<uint16_t>(entryCount_);
    end.TotalEntries = static_cast<uint16_t>(entryCount_);
    end.CentralDirectorySize = static_cast<uint32_t>(centralDirectory_.size());
    end.CentralDirectoryOffset = static_cast<uint32_t>(directoryOffset);
    end.CommentLength = static_cast<uint16_t>(comment.size() + padding);
    output_.Write(&end, sizeof end);
    output_.Write(comment.data(), comment.size());
    output_.WriteZeros(padding);
    return {endRecordOffset, output_.Position()};
}

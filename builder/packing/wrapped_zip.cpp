/* Reading an archive to wrap. Data descriptors (flag bit 3), which streaming
   writers use because they learn sizes and CRC only after the data, are
   resolved here: every local header gets the central directory's CRC and
   sizes. Unencrypted entries lose bit 3 and their descriptor; encrypted ones
   keep bit 3, because their password check byte was made from the DOS time
   under that bit, and get a 16-byte descriptor with its signature. */
#include "packing/wrapped_zip.h"

#include "build_error.h"
#include "byte_layout.h"
#include "packing/aes_encryption.h"
#include "packing/extra_fields.h"
#include "format/config_record.h"
#include "format/zip_format.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    std::string name;                   // the archive's path, for messages
};

uint32_t ReadU32(const Source &source, uint64_t offset)
{
    return ReadLayout<uint32_t>(source.data, source.size, offset, source.name);
}

std::string ReadText(const Source &source, uint64_t offset, uint64_t length, const std::string &what)
{
    CheckedRange(offset, length, source.size, source.name + ": " + what);
    return std::string(reinterpret_cast<const char *>(source.data + offset), length);
}

// The end record: the last signature whose comment reaches exactly the end of
// the file, else the last one whose comment fits in it.
uint64_t FindEndRecord(const Source &source)
{
    if (source.size < sizeof(EndOfCentralDirectory))
        throw BuildError(source.name + " is not a ZIP archive (too short)");
    uint64_t last = source.size - sizeof(EndOfCentralDirectory);
    uint64_t first = last > ZIP_COMMENT_MAX ? last - ZIP_COMMENT_MAX : 0;
    uint64_t fitting = UINT64_MAX;
    for (uint64_t at = last + 1; at-- > first;) {
        if (ReadU32(source, at) != SIG_END_RECORD)
            continue;
        auto end = ReadLayout<EndOfCentralDirectory>(source.data, source.size, at, source.name);
        uint64_t recordEnd = at + sizeof end + end.CommentLength;
        if (recordEnd == source.size)
            return at;
        if (recordEnd < source.size && fitting == UINT64_MAX)
            fitting = at;
    }
    if (fitting == UINT64_MAX)
        throw BuildError(source.name + " is not a ZIP archive (no end of central directory record)");
    return fitting;
}

void CheckNotZip64(const CentralFileHeader &central, const std::string &extra, const std::string &entryName)
{
    if (central.CompressedSize == UINT32_MAX || central.UncompressedSize == UINT32_MAX ||
        central.LocalHeaderOffset == UINT32_MAX || central.DiskNumberStart == 0xFFFF ||
        HasExtraField(extra, EXTRA_ZIP64))
        throw BuildError("entry " + entryName + " uses ZIP64, which the self-extractor cannot read");
}

// Hosts whose archivers store names in the system's character set, which
// there is UTF-8 nowadays (Info-ZIP zip does so without flag bit 11).
bool MadeOnUnix(uint16_t versionMadeBy)
{
    unsigned host = versionMadeBy >> 8;
    return host == 3 || host == 19;     // Unix, OS X
}

// The name as the stub will see it. Names marked as UTF-8 (flag bit 11),
// carrying a Unicode Path field, or made on Unix in well-formed UTF-8 are
// converted to the code page, since the stub takes every name as ANSI bytes;
// other names are kept byte for byte.
void SetStoredName(ZipEntry &entry, const CodePage &codePage, const std::string &sourceName)
{
    std::optional<std::string> utf8;
    if (entry.Flags & ZIP_FLAG_UTF8)
        utf8 = entry.Name;
    else
        utf8 = UnicodePathName(entry.CentralExtra, entry.Name);
    if (!utf8 && MadeOnUnix(entry.VersionMadeBy) && !IsAscii(entry.Name) && IsValidUtf8(entry.Name))
        utf8 = entry.Name;
    if (!utf8)
        return;
    entry.Name = ToCodePage(codePage, *utf8, "the name " + *utf8 + " in " + sourceName);
    if (codePage.HasSeparatorTrailByte(*utf8))
        throw BuildError("the name " + *utf8 + " in " + sourceName + " has a character whose code page " +
                         std::to_string(codePage.Number()) + " form contains '\\' or '/'; the stub would split it");
    entry.Flags &= static_cast<uint16_t>(~ZIP_FLAG_UTF8);
    entry.LocalExtra = RemoveExtraField(entry.LocalExtra, EXTRA_UNICODE_PATH);
    entry.CentralExtra = RemoveExtraField(entry.CentralExtra, EXTRA_UNICODE_PATH);
    // Info-ZIP unzip takes an entry with flag bit 3 whose Unicode Path name
    // is longer than the stored one for overlapping the next entry (its
    // zip-bomb check) and stops; such entries keep the stored name alone.
    if (!IsAscii(*utf8) && !(entry.Flags & ZIP_FLAG_DESCRIPTOR)) {
        std::string field = MakeUnicodePathField(entry.Name, *utf8);
        entry.LocalExtra += field;
        entry.CentralExtra += field;
    }
}

// The stub reads the AES field of the local header alone, and refuses an
// entry whose field it cannot use.
void CheckAesEntry(std::string_view localExtra, uint32_t compressedSize, const std::string &shown)
{
    std::optional<AesField> field = FindAesField(localExtra);
    if (!field)
        throw BuildError("entry " + shown + " is AES-encrypted, but its local header lacks the AES field (0x9901)");
    std::string fault = AesFieldFault(*field);
    if (!fault.empty())
        throw BuildError("entry " + shown + ": " + fault);
    if (compressedSize < AesOverhead(field->Strength))
        throw BuildError("entry " + shown + " is AES-encrypted but too short to hold its salt, password verifier "
                         "and authentication code");
}

WrappedEntry ReadEntry(const Source &source, uint64_t centralAt, uint64_t base, uint64_t directoryStart,
                       const CodePage &codePage, uint64_t &next)
{
    auto central = ReadLayout<CentralFileHeader>(source.data, source.size, centralAt, source.name);
    if (central.Signature != SIG_CENTRAL_HEADER)
        throw BuildError(source.name + ": damaged central directory");
    uint64_t at = centralAt + sizeof central;
    ZipEntry entry;
    entry.Name = ReadText(source, at, central.NameLength, "a central directory name");
    entry.CentralExtra = ReadText(source, at + central.NameLength, central.ExtraLength, "a central extra field");
    entry.Comment = ReadText(source, at + central.NameLength + central.ExtraLength, central.CommentLength,
                             "an entry comment");
    next = at + central.NameLength + central.ExtraLength + central.CommentLength;
    const std::string shown = entry.Name;

    CheckNotZip64(central, entry.CentralExtra, shown);
    if (central.DiskNumberStart != 0)
        throw BuildError("entry " + shown + " lies on another disk of a split archive");
    bool encrypted = central.Flags & ZIP_FLAG_ENCRYPTED;
    bool aes = encrypted && central.Method == ZIP_AES_METHOD;
    if (central.Method != ZIP_METHOD_STORED && central.Method != ZIP_METHOD_DEFLATE && !aes)
        throw BuildError("entry " + shown + " uses compression method " + std::to_string(central.Method) +
                         "; the self-extractor reads only stored (0) and DEFLATE (8)");
    if (central.Flags & (ZIP_FLAG_STRONG_ENCRYPTION | ZIP_FLAG_MASKED_HEADERS))
        throw BuildError("entry " + shown + " uses strong encryption; the self-extractor knows only the traditional "
                         "kind and AES");
    if (encrypted && !aes && central.CompressedSize < ENCRYPTION_HEADER_SIZE)
        throw BuildError("entry " + shown + " is encrypted but too short to hold its encryption header");

    uint64_t localAt = base + central.LocalHeaderOffset;
    auto local = ReadLayout<LocalFileHeader>(source.data, source.size, localAt, source.name + ": local header of " + shown);
    if (local.Signature != SIG_LOCAL_HEADER)
        throw BuildError(source.name + ": the local header of " + shown + " is missing");
    uint64_t dataAt = localAt + sizeof local + local.NameLength + local.ExtraLength;
    entry.LocalExtra = ReadText(source, localAt + sizeof local + local.NameLength, local.ExtraLength,
                                "a local extra field");
    if (HasExtraField(entry.LocalExtra, EXTRA_ZIP64))
        throw BuildError("entry " + shown + " uses ZIP64, which the self-extractor cannot read");
    if (aes)
        CheckAesEntry(entry.LocalExtra, central.CompressedSize, shown);
    if (!RangeFits(dataAt, central.CompressedSize, directoryStart))
        throw BuildError(source.name + ": the data of " + shown + " run into the central directory");
    if (!(local.Flags & ZIP_FLAG_DESCRIPTOR) &&
        (local.Crc32 != central.Crc32 || local.CompressedSize != central.CompressedSize ||
         local.UncompressedSize != central.UncompressedSize))
        throw BuildError(source.name + ": the local header and the central directory disagree about " + shown);

    entry.VersionMadeBy = central.VersionMadeBy;
    entry.VersionNeeded = central.VersionNeeded;
    entry.Flags = central.Flags;
    entry.Method = central.Method;
    entry.LocalTime = {local.ModTime, local.ModDate};
    entry.CentralTime = {central.ModTime, central.ModDate};
    entry.Crc32 = central.Crc32;
    entry.CompressedSize = central.CompressedSize;
    entry.UncompressedSize = central.UncompressedSize;
    entry.InternalAttributes = central.InternalAttributes;
    entry.ExternalAttributes = central.ExternalAttributes;
    if (!encrypted)
        entry.Flags &= static_cast<uint16_t>(~ZIP_FLAG_DESCRIPTOR);
    SetStoredName(entry, codePage, source.name);
    entry.LocalExtra = WithCentralTime(entry.LocalExtra, entry.CentralExtra);

    if (entry.Name.empty())
        throw BuildError(source.name + " has an entry with an empty name");
    if (entry.Name.size() > SFX_NAME_MAX)
        throw BuildError("name longer than " + std::to_string(SFX_NAME_MAX) + " bytes in " + source.name + ": " + shown);
    char last = entry.Name.back();
    // The stub creates a folder for such a name and reads on right after the
    // extra field when it records data: that data would be taken for records.
    if ((last == '/' || last == '\\') && entry.UncompressedSize != 0)
        throw BuildError("entry " + shown + " is a folder but holds data");
    bool dropped = (central.Flags & ZIP_FLAG_DESCRIPTOR) && !(entry.Flags & ZIP_FLAG_DESCRIPTOR);
    return {entry, dataAt, dropped};
}

} // namespace

WrappedZip ReadZipToWrap(const std::filesystem::path &path, const CodePage &codePage)
{
    WrappedZip zip;
    zip.File = std::make_unique<MappedFile>(path);
    Source source{zip.File->Data(), zip.File->Size(), path.string()};

    uint64_t endAt = FindEndRecord(source);
    auto end = ReadLayout<EndOfCentralDirectory>(source.data, source.size, endAt, source.name);
    if ((endAt >= 20 && ReadU32(source, endAt - 20) == SIG_ZIP64_LOCATOR) || end.TotalEntries == 0xFFFF ||
        end.CentralDirectorySize == UINT32_MAX || end.CentralDirectoryOffset == UINT32_MAX)
        throw BuildError(source.name + " is a ZIP64 archive, which the self-extractor cannot read");
    if (end.DiskNumber != 0 || end.CentralDirectoryDisk != 0 || end.EntriesOnDisk != end.TotalEntries)
        throw BuildError(source.name + " is a split or spanned archive; join it into one file first");
    zip.Comment = ReadText(source, endAt + sizeof end, end.CommentLength, "the archive comment");

    // Offsets count from the archive's first byte, which lies `base` bytes
    // into the file when something was put in front of it.
    if (uint64_t(end.CentralDirectoryOffset) + end.CentralDirectorySize > endAt)
        throw BuildError(source.name + ": damaged end of central directory record");
    uint64_t base = endAt - end.CentralDirectorySize - end.CentralDirectoryOffset;
    uint64_t directoryStart = base + end.CentralDirectoryOffset;

    uint64_t at = directoryStart;
    for (uint32_t i = 0; i < end.TotalEntries; i++) {
        uint64_t next = 0;
        WrappedEntry entry = ReadEntry(source, at, base, directoryStart, codePage, next);
        if (next > endAt)
            throw BuildError(source.name + ": the central directory runs into the end record");
        zip.DescriptorsDropped += entry.DescriptorDropped;
        zip.AnyEncrypted |= (entry.Header.Flags & ZIP_FLAG_ENCRYPTED) != 0;
        zip.TotalSize += entry.Header.UncompressedSize;
        if (zip.TotalSize > UINT32_MAX)
            throw BuildError("the entries of " + source.name + " take more than 4 GiB together");
        zip.Entries.push_back(std::move(entry));
        at = next;
    }
    if (zip.Entries.size() > ZIP32_ENTRIES_MAX)
        throw BuildError(source.name + " has more entries than the self-extractor can hold");
    return zip;
}

void WriteWrappedEntries(ZipWriter &writer, const WrappedZip &zip)
{
    for (const WrappedEntry &entry : zip.Entries)
        writer.AddEntry(entry.Header, {{zip.File->Data() + entry.DataOffset, entry.Header.CompressedSize}});
}

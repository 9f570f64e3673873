/* Reading an archive to wrap. Data descriptors (flag bit 3), which streaming
   writers use because they learn sizes and CRC only after the data, are
   resolved here: every local header gets the central directory's CRC and
   sizes. Unencrypted entries lose bit 3 and their descriptor; encrypted ones
   keep bit 3, because their password check byte was made from the DOS time
   under that bit, and get a 16-byte descriptor with its signature. What
   other writers leave for their readers to sort out is settled here too, as
   the stub reads none of it: the character set of names, ZIP64 records on
   small archives, folders known by their attributes, symbolic links. */
#include "packing/wrapped_zip.h"

#include <cstdio>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "packing/aes_encryption.h"
#include "packing/extra_fields.h"
#include "format/config_record.h"
#include "format/entry_name.h"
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

// Where the central directory lies and how many entries it holds: from the
// end record, or from the ZIP64 end record that streaming writers add even
// when every value fits in the plain one.
struct Directory {
    uint64_t Entries;
    uint64_t Size;
    uint64_t Offset;                    // from the archive's first byte
    uint64_t End;                       // where in the file the directory ends: the first end record
};

[[noreturn]] void RefuseSplit(const Source &source)
{
    throw BuildError(source.name + " is a split or spanned archive; join it into one file first");
}

// The ZIP64 end record: right in front of its locator as writers put it
// (also when something precedes the archive, which shifts the locator's
// offset), else where the locator says.
uint64_t FindZip64EndRecord(const Source &source, const Zip64Locator &locator, uint64_t locatorAt)
{
    if (locatorAt >= sizeof(Zip64EndRecord)) {
        uint64_t before = locatorAt - sizeof(Zip64EndRecord);
        auto record = ReadLayout<Zip64EndRecord>(source.data, source.size, before, source.name);
        if (record.Signature == SIG_ZIP64_END_RECORD && record.RecordSize == sizeof record - 12)
            return before;
    }
    if (RangeFits(locator.EndRecordOffset, sizeof(Zip64EndRecord), locatorAt) &&
        ReadU32(source, locator.EndRecordOffset) == SIG_ZIP64_END_RECORD)
        return locator.EndRecordOffset;
    throw BuildError(source.name + ": damaged ZIP64 end of central directory record");
}

Directory FindDirectory(const Source &source, uint64_t endAt, const EndOfCentralDirectory &end)
{
    bool masked = end.DiskNumber == 0xFFFF || end.CentralDirectoryDisk == 0xFFFF || end.EntriesOnDisk == 0xFFFF ||
                  end.TotalEntries == 0xFFFF || end.CentralDirectorySize == UINT32_MAX ||
                  end.CentralDirectoryOffset == UINT32_MAX;
    uint64_t locatorAt = endAt >= sizeof(Zip64Locator) ? endAt - sizeof(Zip64Locator) : UINT64_MAX;
    if (locatorAt == UINT64_MAX || ReadU32(source, locatorAt) != SIG_ZIP64_LOCATOR) {
        if (masked)
            throw BuildError(source.name + " is a ZIP64 archive, which the self-extractor cannot read");
        if (end.DiskNumber != 0 || end.CentralDirectoryDisk != 0 || end.EntriesOnDisk != end.TotalEntries)
            RefuseSplit(source);
        return {end.TotalEntries, end.CentralDirectorySize, end.CentralDirectoryOffset, endAt};
    }
    auto locator = ReadLayout<Zip64Locator>(source.data, source.size, locatorAt, source.name);
    if (locator.EndRecordDisk != 0 || locator.TotalDisks > 1)
        RefuseSplit(source);
    uint64_t recordAt = FindZip64EndRecord(source, locator, locatorAt);
    auto record = ReadLayout<Zip64EndRecord>(source.data, source.size, recordAt, source.name);
    if (record.DiskNumber != 0 || record.CentralDirectoryDisk != 0 || record.EntriesOnDisk != record.TotalEntries)
        RefuseSplit(source);
    if (record.TotalEntries > ZIP32_ENTRIES_MAX || record.CentralDirectorySize > ZIP32_VALUE_MAX ||
        record.CentralDirectoryOffset > ZIP32_VALUE_MAX)
        throw BuildError(source.name + " is a ZIP64 archive, which the self-extractor cannot read");
    return {record.TotalEntries, record.CentralDirectorySize, record.CentralDirectoryOffset, recordAt};
}

// What a central header says of an entry's place, with the values that its
// ZIP64 field holds for the fields set to all ones, in the field's order.
struct EntryValues {
    uint64_t CompressedSize;
    uint64_t UncompressedSize;
    uint64_t LocalHeaderOffset;
    uint32_t DiskNumberStart;
};

uint64_t TakeZip64Value(std::string_view data, size_t &at, size_t width, const std::string &entryName)
{
    if (data.size() < at + width)
        throw BuildError("entry " + entryName + ": its ZIP64 field is too short for the values it stands for");
    uint64_t value = 0;
    std::memcpy(&value, data.data() + at, width);
    at += width;
    return value;
}

std::string_view FieldData(const std::string &field)
{
    return std::string_view(field).substr(field.empty() ? 0 : sizeof(ExtraFieldHeader));
}

EntryValues CentralValues(const CentralFileHeader &central, const std::string &extra, const std::string &entryName)
{
    EntryValues values{central.CompressedSize, central.UncompressedSize, central.LocalHeaderOffset,
                       central.DiskNumberStart};
    std::string field = FindExtraField(extra, EXTRA_ZIP64);
    std::string_view data = FieldData(field);
    size_t at = 0;
    if (central.UncompressedSize == UINT32_MAX)
        values.UncompressedSize = TakeZip64Value(data, at, 8, entryName);
    if (central.CompressedSize == UINT32_MAX)
        values.CompressedSize = TakeZip64Value(data, at, 8, entryName);
    if (central.LocalHeaderOffset == UINT32_MAX)
        values.LocalHeaderOffset = TakeZip64Value(data, at, 8, entryName);
    if (central.DiskNumberStart == 0xFFFF)
        values.DiskNumberStart = static_cast<uint32_t>(TakeZip64Value(data, at, 4, entryName));
    // A value that needs ZIP64 cannot be written without it, and the stub
    // reads no ZIP64 record.
    if (values.CompressedSize > ZIP32_VALUE_MAX || values.UncompressedSize > ZIP32_VALUE_MAX ||
        values.LocalHeaderOffset > ZIP32_VALUE_MAX)
        throw BuildError("entry " + entryName + " uses ZIP64, which the self-extractor cannot read");
    return values;
}

// The sizes of a local header; where they are all ones, from its ZIP64
// field, which there holds both sizes.
void LocalSizes(const LocalFileHeader &local, const std::string &extra, uint64_t &compressed, uint64_t &uncompressed,
                const std::string &entryName)
{
    compressed = local.CompressedSize;
    uncompressed = local.UncompressedSize;
    if (local.CompressedSize != UINT32_MAX && local.UncompressedSize != UINT32_MAX)
        return;
    std::string field = FindExtraField(extra, EXTRA_ZIP64);
    std::string_view data = FieldData(field);
    size_t at = 0;
    uint64_t first = TakeZip64Value(data, at, 8, entryName);
    if (local.UncompressedSize == UINT32_MAX)
        uncompressed = first;
    if (local.CompressedSize == UINT32_MAX)
        compressed = TakeZip64Value(data, at, 8, entryName);
}

// Hosts whose archivers store names in the system's character set, which
// there is UTF-8 nowadays (Info-ZIP zip does so without flag bit 11), and
// the Unix mode in the high 16 bits of the external attributes.
bool MadeOnUnix(uint16_t versionMadeBy)
{
    unsigned host = versionMadeBy >> 8;
    return host == 3 || host == 19;     // Unix, OS X
}

// Hosts whose external attributes are MS-DOS attributes.
bool KeepsDosAttributes(uint16_t versionMadeBy)
{
    switch (versionMadeBy >> 8) {
    case 0: case 6: case 10: case 11: case 14:  // FAT, HPFS, NTFS (as the format and as Info-ZIP number it), VFAT
        return true;
    default:
        return false;
    }
}

constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_TYPE_FOLDER = 0040000;
constexpr uint32_t UNIX_TYPE_FILE = 0100000;
constexpr uint32_t UNIX_TYPE_LINK = 0120000;

uint32_t UnixType(const ZipEntry &entry)
{
    return MadeOnUnix(entry.VersionMadeBy) ? (entry.ExternalAttributes >> 16) & UNIX_TYPE_MASK : 0;
}

// A folder that some writers mark by its attributes alone, without the
// trailing separator by which the stub (and the ZIP format) knows one. An
// entry that holds data stays a file: nothing of it is lost.
bool MarkedAsFolder(const ZipEntry &entry)
{
    bool marked = UnixType(entry) == UNIX_TYPE_FOLDER ||
                  (KeepsDosAttributes(entry.VersionMadeBy) && (entry.ExternalAttributes & DOS_ATTRIBUTE_DIRECTORY));
    return marked && entry.UncompressedSize == 0;
}

// A symbolic link's data are its target. Windows has no such file to make
// of it, so it is declared a plain file that holds the target, which is what
// the stub extracts and what ZIP tools then extract too.
void LinkAsFile(ZipEntry &entry)
{
    if (UnixType(entry) != UNIX_TYPE_LINK)
        return;
    uint32_t mode = entry.ExternalAttributes >> 16;
    entry.ExternalAttributes = ((mode & ~UNIX_TYPE_MASK) | UNIX_TYPE_FILE) << 16 | (entry.ExternalAttributes & 0xFFFF);
}

std::string ShownBytes(std::string_view bytes)
{
    std::string shown;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// How the names of entries without flag bit 11 are read.
struct NameRule {
    const CodePage &Target;             // the code page the stub works in
    unsigned Source;                    // the code page such names are in
    bool GuessUtf8;                     // well-formed UTF-8 that is not ASCII is taken as UTF-8 first
};

// The characters of an entry's name, as UTF-8: a name marked as UTF-8 is
// UTF-8; a Unicode Path field made for the stored name gives the exact name;
// else, unless the user named the code page, well-formed UTF-8 is UTF-8
// (Info-ZIP zip on Unix writes it without the flag, and a name in a DOS code
// page is almost never well-formed UTF-8); else the name is in the DOS code
// page, as Windows and older tools write it.
std::string NameCharacters(const ZipEntry &entry, const NameRule &rule, const std::string &sourceName)
{
    if (entry.Flags & ZIP_FLAG_UTF8)
        return entry.Name;
    for (const std::string *extra : {&entry.CentralExtra, &entry.LocalExtra}) {
        std::optional<std::string> unicode = UnicodePathName(*extra, entry.Name);
        if (unicode && IsValidUtf8(*unicode))
            return *unicode;
    }
    if (IsAscii(entry.Name) || (rule.GuessUtf8 && IsValidUtf8(entry.Name)))
        return entry.Name;
    std::optional<std::string> decoded = DecodeToUtf8(rule.Source, entry.Name);
    if (!decoded)
        throw BuildError("the name \"" + ShownBytes(entry.Name) + "\" in " + sourceName + " is not text in code page " +
                         std::to_string(rule.Source) + "; give the code page of its names with --zip-names");
    return *decoded;
}

// Stores the name in the code page, since the stub takes every name as ANSI
// bytes, with a Unicode Path field for ZIP tools when it is not ASCII.
void StoreName(ZipEntry &entry, const CodePage &codePage, const std::string &utf8, const std::string &sourceName)
{
    entry.Name = IsAscii(utf8) ? utf8 : ToCodePage(codePage, utf8, "the name " + utf8 + " in " + sourceName);
    if (codePage.HasSeparatorTrailByte(utf8))
        throw BuildError("the name " + utf8 + " in " + sourceName + " has a character whose code page " +
                         std::to_string(codePage.Number()) + " form contains '\\' or '/'; the stub would split it");
    entry.Flags &= static_cast<uint16_t>(~ZIP_FLAG_UTF8);
    entry.LocalExtra = RemoveExtraField(entry.LocalExtra, EXTRA_UNICODE_PATH);
    entry.CentralExtra = RemoveExtraField(entry.CentralExtra, EXTRA_UNICODE_PATH);
    // Info-ZIP unzip takes an entry with flag bit 3 whose Unicode Path name
    // is longer than the stored one for overlapping the next entry (its
    // zip-bomb check) and stops; such entries keep the stored name alone.
    if (!IsAscii(utf8) && !(entry.Flags & ZIP_FLAG_DESCRIPTOR)) {
        std::string field = MakeUnicodePathField(entry.Name, utf8);
        entry.LocalExtra += field;
        entry.CentralExtra += field;
    }
}

// The stub's own rule for names (format/entry_name.c), on the bytes it will
// read, refuses what would leave the destination folder, name a device or
// hold a character that Windows does not allow; '|', which the rule leaves
// to the system since it can be half of a double-byte character there, is
// refused here by its characters. A NUL byte would cut the name short.
void CheckNameForStub(const ZipEntry &entry, const std::string &utf8, const std::string &sourceName)
{
    const std::string shown = "the name \"" + ShownBytes(utf8) + "\" in " + sourceName;
    if (entry.Name.find('\0') != std::string::npos)
        throw BuildError(shown + " holds a NUL byte; the self-extractor refuses it");
    if (!EntryNameIsSafe(entry.Name.c_str()) || utf8.find('|') != std::string::npos)
        throw BuildError(shown + " leaves the destination folder, names a device or holds a character that "
                                 "Windows does not allow in file names; the self-extractor refuses it");
}

// The entry as the stub needs it: its name in the code page, a folder
// marked by attributes with its separator, a link as a file, no ZIP64 field
// (every value fits in the plain fields).
void NormaliseEntry(ZipEntry &entry, const NameRule &rule, const std::string &sourceName)
{
    std::string utf8 = NameCharacters(entry, rule, sourceName);
    if (!utf8.empty() && utf8.back() != '/' && utf8.back() != '\\' && MarkedAsFolder(entry))
        utf8 += '/';
    LinkAsFile(entry);
    StoreName(entry, rule.Target, utf8, sourceName);
    CheckNameForStub(entry, utf8, sourceName);
    if (HasExtraField(entry.LocalExtra, EXTRA_ZIP64) || HasExtraField(entry.CentralExtra, EXTRA_ZIP64)) {
        entry.LocalExtra = RemoveExtraField(entry.LocalExtra, EXTRA_ZIP64);
        entry.CentralExtra = RemoveExtraField(entry.CentralExtra, EXTRA_ZIP64);
        if (entry.VersionNeeded == ZIP_VERSION_ZIP64)
            entry.VersionNeeded = ZIP_VERSION_DEFLATE;
    }
}

// The stub reads the AES field of the local header alone, as it is written,
// and refuses an entry whose field it cannot use.
void CheckAesEntry(std::string_view localExtra, uint32_t compressedSize, const std::string &shown)
{
    AesField field;
    std::string fault = LocalAesEntryFault(localExtra, compressedSize, field);
    if (!fault.empty())
        throw BuildError("entry " + shown + ": " + fault);
}

WrappedEntry ReadEntry(const Source &source, uint64_t centralAt, uint64_t base, uint64_t directoryStart,
                       const NameRule &names, uint64_t &next)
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

    const EntryValues values = CentralValues(central, entry.CentralExtra, shown);
    if (values.DiskNumberStart != 0)
        throw BuildError("entry " + shown + " lies on another disk of a split archive");
    bool encrypted = central.Flags & ZIP_FLAG_ENCRYPTED;
    bool aes = encrypted && central.Method == ZIP_METHOD_AES;
    if (!ZipMethodIsUnpacked(central.Method) && !aes)
        throw BuildError("entry " + shown + " uses compression method " + std::to_string(central.Method) +
                         "; the self-extractor reads only " ZIP_UNPACKED_METHODS_TEXT);
    if (central.Flags & (ZIP_FLAG_STRONG_ENCRYPTION | ZIP_FLAG_MASKED_HEADERS))
        throw BuildError("entry " + shown + " uses strong encryption; the self-extractor knows only the traditional "
                         "kind and AES");
    if (encrypted && !aes && values.CompressedSize < ENCRYPTION_HEADER_SIZE)
        throw BuildError("entry " + shown + " is encrypted but too short to hold its encryption header");

    uint64_t localAt = base + values.LocalHeaderOffset;
    auto local = ReadLayout<LocalFileHeader>(source.data, source.size, localAt, source.name + ": local header of " + shown);
    if (local.Signature != SIG_LOCAL_HEADER)
        throw BuildError(source.name + ": the local header of " + shown + " is missing");
    uint64_t dataAt = localAt + sizeof local + local.NameLength + local.ExtraLength;
    entry.LocalExtra = ReadText(source, localAt + sizeof local + local.NameLength, local.ExtraLength,
                                "a local extra field");
    if (!RangeFits(dataAt, values.CompressedSize, directoryStart))
        throw BuildError(source.name + ": the data of " + shown + " run into the central directory");
    uint64_t localCompressed = 0, localUncompressed = 0;
    if (!(local.Flags & ZIP_FLAG_DESCRIPTOR))
        LocalSizes(local, entry.LocalExtra, localCompressed, localUncompressed, shown);
    if (!(local.Flags & ZIP_FLAG_DESCRIPTOR) &&
        (local.Crc32 != central.Crc32 || localCompressed != values.CompressedSize ||
         localUncompressed != values.UncompressedSize))
        throw BuildError(source.name + ": the local header and the central directory disagree about " + shown);

    entry.VersionMadeBy = central.VersionMadeBy;
    entry.VersionNeeded = central.VersionNeeded;
    entry.Flags = central.Flags;
    entry.Method = central.Method;
    entry.LocalTime = {local.ModTime, local.ModDate};
    entry.CentralTime = {central.ModTime, central.ModDate};
    entry.Crc32 = central.Crc32;
    entry.CompressedSize = static_cast<uint32_t>(values.CompressedSize);
    entry.UncompressedSize = static_cast<uint32_t>(values.UncompressedSize);
    entry.InternalAttributes = central.InternalAttributes;
    entry.ExternalAttributes = central.ExternalAttributes;
    if (!encrypted)
        entry.Flags &= static_cast<uint16_t>(~ZIP_FLAG_DESCRIPTOR);
    NormaliseEntry(entry, names, source.name);
    entry.LocalExtra = WithCentralTime(entry.LocalExtra, entry.CentralExtra);
    if (aes)
        CheckAesEntry(entry.LocalExtra, entry.CompressedSize, shown);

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

WrappedZip ReadZipToWrap(const std::filesystem::path &path, const CodePage &codePage, unsigned namesCodePage)
{
    if (namesCodePage != 0 && !IsNameCodePage(namesCodePage))
        RefuseNameCodePage(namesCodePage);
    NameRule names{codePage, namesCodePage ? namesCodePage : DosCodePageOf(codePage.Number()), namesCodePage == 0};
    WrappedZip zip;
    zip.File = std::make_unique<MappedFile>(path);
    Source source{zip.File->Data(), zip.File->Size(), path.string()};

    uint64_t endAt = FindEndRecord(source);
    auto end = ReadLayout<EndOfCentralDirectory>(source.data, source.size, endAt, source.name);
    Directory directory = FindDirectory(source, endAt, end);
    zip.Comment = ReadText(source, endAt + sizeof end, end.CommentLength, "the archive comment");

    // Offsets count from the archive's first byte, which lies `base` bytes
    // into the file when something was put in front of it.
    if (directory.Offset + directory.Size > directory.End)
        throw BuildError(source.name + ": damaged end of central directory record");
    uint64_t base = directory.End - directory.Size - directory.Offset;
    uint64_t directoryStart = base + directory.Offset;

    uint64_t at = directoryStart;
    for (uint64_t i = 0; i < directory.Entries; i++) {
        uint64_t next = 0;
        WrappedEntry entry = ReadEntry(source, at, base, directoryStart, names, next);
        if (next > directory.End)
            throw BuildError(source.name + ": the central directory runs into the end record");
        zip.DescriptorsDropped += entry.DescriptorDropped;
        zip.AnyEncrypted |= (entry.Header.Flags & ZIP_FLAG_ENCRYPTED) != 0;
        zip.TotalSize += entry.Header.UncompressedSize;
        if (zip.TotalSize > UINT32_MAX)
            throw BuildError("the entries of " + source.name + " take more than 4 GiB together");
        zip.Entries.push_back(std::move(entry));
        at = next;
    }
    // The directory ends where the end record says: records left over are
    // entries that the count does not take in (a 16-bit count that wrapped
    // around), which other readers show and the wrap would lose.
    if (at != directory.End && ReadU32(source, at) == SIG_CENTRAL_HEADER)
        throw BuildError(source.name + ": the central directory holds more entries than the " +
                         std::to_string(directory.Entries) + " that its end record counts");
    if (at != directory.End)
        throw BuildError(source.name + ": the central directory's records take " + std::to_string(at - directoryStart) +
                         " bytes, but its end record gives it " + std::to_string(directory.Size));
    if (zip.Entries.size() > ZIP32_ENTRIES_MAX)
        throw BuildError(source.name + " has more entries than the self-extractor can hold");
    return zip;
}

void WriteWrappedEntries(ZipWriter &writer, const WrappedZip &zip)
{
    for (const WrappedEntry &entry : zip.Entries)
        writer.AddEntry(entry.Header, {{zip.File->Data() + entry.DataOffset, entry.Header.CompressedSize}});
}

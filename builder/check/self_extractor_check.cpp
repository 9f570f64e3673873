/* The checks that the stub runs on its own file at start-up, run here on the
   finished file in the same order (self-check, settings block, end record,
   entry point, completeness), then the walk of the archive. */
#include "check/self_extractor_check.h"
#include "check/resource_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "byte_layout.h"
#include "code_page.h"
#include "system/mapped_file.h"
#include "console/password_input.h"
#include "image/pe_format.h"
#include "image/run_command.h"
#include "format/config_record.h"
#include "format/crc32.h"
#include "format/entry_name.h"
#include "format/zip_format.h"

namespace {

// CheckSeekable faults on any record offset above this value, which is 2 GiB less one.
constexpr uint64_t SeekLimit = 0x7FFFFFFFu;     // the stub seeks with signed 32-bit offsets
constexpr size_t ShownTextMax = 60;             // bytes of a settings text that the report shows

// State shared by the checks: ReadPeHeaders fills the NT header fields and FindRecord the record
// fields, and every later check reads them, so those two must run first.
struct Image {
    const uint8_t *Bytes;
    uint64_t Size;
    uint32_t NtHeadersOffset = 0;               // e_lfanew
    PeNtHeaders32 Nt{};
    uint64_t RecordOffset = 0;                  // of the first marker in the file
    SfxConfigRecord Record{};
};

struct FlagName {
    uint32_t Bit;
    const char *Name;
};

// Names shown by FlagsText, in this order; a set bit that is not in the table appears only in the
// hex value.
const FlagName FlagNames[] = {
    {SFX_OVERWRITE_DEFAULT, "SFX_OVERWRITE_DEFAULT"}, {SFX_CUSTOM_CAPTION, "SFX_CUSTOM_CAPTION"},
    {SFX_PASSWORD, "SFX_PASSWORD"},                   {SFX_AUTO, "SFX_AUTO"},
    {SFX_CRC_AFTER_HEADERS, "SFX_CRC_AFTER_HEADERS"}, {SFX_SPANNED, "SFX_SPANNED"},
    {SFX_FIRST_SEGMENT_EXE, "SFX_FIRST_SEGMENT_EXE"}, {SFX_SETUP_CAPTION, "SFX_SETUP_CAPTION"},
    {SFX_PROMPT_ASK, "SFX_PROMPT_ASK"},               {SFX_PROMPT_OKCANCEL, "SFX_PROMPT_OKCANCEL"},
    {SFX_TEMP_FOLDER, "SFX_TEMP_FOLDER"},
};

// Gives the hex value followed by the names of its known bits in parentheses, or the hex value
// alone when no known bit is set.
std::string FlagsText(uint32_t flags)
{
    std::string names;
    for (const FlagName &flag : FlagNames)
        if (flags & flag.Bit)
            names += (names.empty() ? "" : " ") + std::string(flag.Name);
    return Hex(flags) + (names.empty() ? "" : " (" + names + ")");
}

// A text of up to 60 bytes is shown whole; a longer one shows its first 60 bytes, quoted, followed
// by "..." outside the quotes.
std::string ShortText(std::string_view bytes)
{
    if (bytes.size() <= ShownTextMax)
        return ShownText(bytes);
    return ShownText(bytes.substr(0, ShownTextMax)) + "...";
}

// A signature counts as present when the directory table reaches the certificate slot and that
// slot's size is non-zero.
bool IsSigned(const Image &image)
{
    const PeOptionalHeader32 &optional = image.Nt.OptionalHeader;
    return optional.NumberOfRvaAndSizes > PE_DIRECTORY_CERTIFICATES &&
           optional.DataDirectory[PE_DIRECTORY_CERTIFICATES].Size != 0;
}

// What Windows needs before it starts the program at all, and where the stub
// looks: e_lfanew, 248 bytes of NT headers, the sections' data in the file.
void ReadPeHeaders(Image &image)
{
    // A file shorter than the DOS header gets the same message as one with the wrong magic.
    if (image.Size < sizeof(DosHeader))
        Fault("not a Windows program (no MZ header)");
    auto dos = ReadLayout<DosHeader>(image.Bytes, image.Size, 0, "the DOS header");
    if (dos.Magic != PE_DOS_MAGIC)
        Fault("not a Windows program (no MZ header)");
    image.NtHeadersOffset = dos.NtHeadersOffset;
    // e_lfanew is checked against the file size before the NT headers are read from that offset.
    if (!RangeFits(image.NtHeadersOffset, sizeof(PeNtHeaders32), image.Size))
        Fault("the NT headers at " + Hex(image.NtHeadersOffset) + " lie outside the file");
    image.Nt = ReadLayout<PeNtHeaders32>(image.Bytes, image.Size, image.NtHeadersOffset, "the NT headers");
    if (image.Nt.Signature != PE_SIGNATURE)
        Fault("not a PE program (no PE signature at " + Hex(image.NtHeadersOffset) + ")");
    // Only a 32-bit i386 image whose optional header has exactly the PE32 size passes, so the
    // section table starts SFX_NT_HEADERS_SIZE bytes after e_lfanew, as the later code assumes.
    if (image.Nt.FileHeader.Machine != PE_MACHINE_I386 || image.Nt.OptionalHeader.Magic != PE_OPTIONAL_MAGIC_PE32 ||
        image.Nt.FileHeader.SizeOfOptionalHeader != sizeof(PeOptionalHeader32))
        Fault("not a PE32 program for i386 with a standard optional header");
}

// The stub takes the first marker in its file for its record, which it reads
// as variables of its initialised data: that marker must lie in a section of
// the program, not in the payload.
void FindRecord(Image &image)
{
    const uint8_t *marker = reinterpret_cast<const uint8_t *>(SFX_MARKER_BYTES);
    const uint8_t *end = image.Bytes + image.Size;
    // std::search returns the first occurrence, the one the stub would take.
    const uint8_t *found = std::search(image.Bytes, end, marker, marker + SFX_MARKER_LENGTH);
    if (found == end)
        Fault("no configuration record (marker not found): not a Korvel self-extractor");
    image.RecordOffset = static_cast<uint64_t>(found - image.Bytes);
    // The whole record must fit in the file before it is read.
    if (!RangeFits(image.RecordOffset, sizeof(SfxConfigRecord), image.Size))
        Fault("the configuration record at " + Hex(image.RecordOffset) + " runs past the end of the file");
    image.Record = ReadLayout<SfxConfigRecord>(image.Bytes, image.Size, image.RecordOffset, "the record");

    bool inProgram = false;
    uint64_t table = uint64_t(image.NtHeadersOffset) + SFX_NT_HEADERS_SIZE;
    // Every section's raw data are checked against the file size, even after the record has been
    // placed in a section.
    for (unsigned i = 0; i < image.Nt.FileHeader.NumberOfSections; i++) {
        uint64_t at = table + i * sizeof(PeSectionHeader);
        if (!RangeFits(at, sizeof(PeSectionHeader), image.Size))
            Fault("the section table runs past the end of the file");
        auto section = ReadLayout<PeSectionHeader>(image.Bytes, image.Size, at, "a section header");
        std::string name(reinterpret_cast<const char *>(section.Name), sizeof section.Name);
        // A section name is 8 bytes and needs no NUL when it fills all 8; the copy is cut at the
        // first NUL, if there is one.
        name.resize(std::strlen(name.c_str()));
        // Windows refuses to start an image whose sections end beyond its file.
        if (!RangeFits(section.PointerToRawData, section.SizeOfRawData, image.Size))
            Fault("section " + ShownText(name) + ": its data run to " +
                  Hex(uint64_t(section.PointerToRawData) + section.SizeOfRawData) + ", past the end of the file at " +
                  Hex(image.Size) + ": it is cut short");
        // The record must lie wholly inside the raw data of a section other than SFX_SECTION_NAME.
        if (name != SFX_SECTION_NAME && image.RecordOffset >= section.PointerToRawData &&
            image.RecordOffset + sizeof(SfxConfigRecord) <= uint64_t(section.PointerToRawData) + section.SizeOfRawData)
            inProgram = true;
    }
    if (!inProgram)
        Fault("the configuration record at " + Hex(image.RecordOffset) + " lies outside the program's sections");
}

void CheckSeekable(uint32_t offset, const char *field)
{
    if (offset > SeekLimit)
        Fault(std::string(field) + " " + Hex(offset) + " lies beyond 2 GiB, where the program cannot seek");
}

// CRC-32 of [start, end) with the 4 bytes at zeroAt taken as 0, by the
// stub's own CRC code.
uint32_t StubCrc(const Image &image, uint64_t start, uint64_t end, uint64_t zeroAt)
{
    static const unsigned char zeros[4] = {};
    // Entry 0 of a CRC table is 0 even once built, so entry 1 is used to tell whether
    // BuildCrcTable has run.
    if (CrcTable[1] == 0)
        BuildCrcTable();
    // CrcUpdate accumulates into the shared CrcRegister, so it is reset here before each sum and
    // inverted at the end.
    CrcRegister = 0xFFFFFFFFu;
    // The range is fed in three parts: the bytes before zeroAt, zeros for the part of [zeroAt,
    // zeroAt + 4) inside the range, then the bytes after. With start 0, end 0x1000 and zeroAt
    // 0x200 that is 0x200 bytes, 4 zeros and 0xDFC bytes; any part outside [start, end) is
    // skipped.
    uint64_t zeroEnd = zeroAt + sizeof zeros;
    uint64_t to = std::min(zeroAt, end);
    if (start < to)
        CrcUpdate(image.Bytes + start, static_cast<uint32_t>(to - start));
    uint64_t from = std::max(start, zeroAt);
    to = std::min(zeroEnd, end);
    if (from < to)
        CrcUpdate(zeros, static_cast<uint32_t>(to - from));
    from = std::max(start, zeroEnd);
    if (from < end)
        CrcUpdate(image.Bytes + from, static_cast<uint32_t>(end - from));
    return ~CrcRegister;
}

std::string CheckSelfCrc(const Image &image)
{
    const SfxConfigRecord &record = image.Record;
    // A SelfCrc of 0 means the stub makes no self-check, so none is made here.
    if (record.SelfCrc == 0)
        return "self-check: none (SelfCrc is 0)";
    bool afterHeaders = record.SfxFlags & SFX_CRC_AFTER_HEADERS;
    const std::string what = std::string("self-check (") + (afterHeaders ? "after-headers" : "file") + ")";
    // The range always ends at ArchiveOffset, so the payload after it is never part of the sum.
    uint64_t end = record.ArchiveOffset;
    if (end > image.Size)
        Fault(what + ": the file ends at " + Hex(image.Size) + ", before ArchiveOffset " + Hex(end));
    // The stub searches the range for the marker, with SelfCrc after it.
    if (end < SFX_MARKER_LENGTH + sizeof record.SelfCrc ||
        image.RecordOffset > end - SFX_MARKER_LENGTH - sizeof record.SelfCrc)
        Fault(what + ": the record at " + Hex(image.RecordOffset) + " lies outside the range, which ends at "
                     "ArchiveOffset " + Hex(end));
    // Whole-file mode starts at byte 0; after-headers mode starts just past the NT headers, so
    // anything that signing changes there stays out of the sum.
    uint64_t start = 0;
    if (afterHeaders) {
        start = uint64_t(image.NtHeadersOffset) + SFX_NT_HEADERS_SIZE;
        if (start >= end)
            Fault(what + ": the range would start at " + Hex(start) + ", at or past ArchiveOffset " + Hex(end));
    }
    // The four bytes after the marker, where SelfCrc itself is stored, count as zeros, since the
    // stored value cannot be part of its own sum.
    uint32_t crc = StubCrc(image, start, end, image.RecordOffset + SFX_MARKER_LENGTH);
    if (crc != record.SelfCrc) {
        // Signing writes the certificate directory into the NT headers.
        std::string hint = !afterHeaders && IsSigned(image)
                               ? ": signing changed the headers; build with --self-check after-headers" : "";
        Fault(what + ": CRC " + EightDigits(crc) + " of " + Hex(start) + " to " + Hex(end) + " differs from SelfCrc " +
              EightDigits(record.SelfCrc) + hint);
    }
    return what + ": " + Hex(start) + " to " + Hex(end) + ", CRC " + EightDigits(crc) + " matches";
}

// `command` receives settings string 2, the command to run after unpacking.
std::string CheckSettings(const Image &image, std::string &command)
{
    const SfxConfigRecord &record = image.Record;
    // SettingsOffset 0 means there is no settings block; no text is checked then, and `command`
    // stays empty.
    if (record.SettingsOffset == 0)
        return "settings: none (SettingsOffset is 0)";
    const std::string what = "settings block";
    CheckSeekable(record.SettingsOffset, "SettingsOffset");
    if (record.SettingsOffset > record.ArchiveOffset)
        Fault(what + ": SettingsOffset " + Hex(record.SettingsOffset) + " lies after ArchiveOffset " +
              Hex(record.ArchiveOffset));
    // The block runs from SettingsOffset up to ArchiveOffset; the check above keeps this
    // subtraction from wrapping.
    uint32_t length = record.ArchiveOffset - record.SettingsOffset;
    if (length == 0 || length > SFX_SETTINGS_BLOCK_MAX)
        Fault(what + ": " + std::to_string(length) + " bytes from SettingsOffset to ArchiveOffset; the program "
                     "reads 1 to " + std::to_string(SFX_SETTINGS_BLOCK_MAX));
    // The block must also lie within the file before its bytes are viewed.
    if (record.ArchiveOffset > image.Size)
        Fault(what + ": the file ends at " + Hex(image.Size) + ", before ArchiveOffset " + Hex(record.ArchiveOffset));

    static const char *const names[] = {"folder", "command", "message", "caption", "info"};
    std::string_view block(reinterpret_cast<const char *>(image.Bytes + record.SettingsOffset), length);
    std::string_view texts[5];
    size_t position = 0;
    // Splits the block into five NUL-terminated texts, each search starting one past the previous
    // terminator; bytes after the fifth terminator are never read. The 7 bytes a, NUL, b, NUL,
    // NUL, NUL, NUL give folder "a", command "b" and three empty texts.
    for (int i = 0; i < 5; i++) {
        size_t terminator = block.find('\0', position);
        if (terminator == std::string_view::npos)
            Fault(what + ": string " + std::to_string(i + 1) + " (" + names[i] + ") has no terminator inside "
                         "the block's " + std::to_string(length) + " bytes");
        texts[i] = block.substr(position, terminator - position);
        position = terminator + 1;
    }
    // A cut folder or command would name another folder or program, so the
    // stub refuses them; the other texts it would show cut.
    bool captionUsed = record.SfxFlags & SFX_CUSTOM_CAPTION;
    // Without SFX_CUSTOM_CAPTION the caption is not used, so its length has no limit.
    const struct { int Index; size_t Limit; } limits[] = {{0, SFX_FOLDER_MAX}, {1, SFX_COMMAND_MAX},
        {2, SFX_MESSAGE_MAX}, {3, captionUsed ? SFX_CAPTION_MAX : SIZE_MAX}, {4, SFX_INFO_MAX}};
    for (const auto &limit : limits)
        if (texts[limit.Index].size() > limit.Limit)
            Fault(what + ": the " + names[limit.Index] + " is " + std::to_string(texts[limit.Index].size()) +
                  " bytes; the program takes at most " + std::to_string(limit.Limit));
    // Handed back for CheckRunCommandOf, which can run only after the archive walk has listed the
    // file names.
    command = texts[1];
    std::string run;
    if (!command.empty())
        run = ", run " + ShortText(command) +
              ((record.SfxFlags & SFX_TEMP_FOLDER) ? " in a new private folder under TEMP, removed afterwards"
                                                   : " in the unpacking folder");
    return "settings: " + std::to_string(length) + " bytes at " + Hex(record.SettingsOffset) + ": folder " +
           ShortText(texts[0]) + ", message " + ShortText(texts[2]) + ", caption " + ShortText(texts[3]) +
           (captionUsed ? "" : " (unused)") + ", info " + ShortText(texts[4]) + run;
}

// The command names a file that the walk met, as the stub will look for it.
void CheckRunCommandOf(const Image &image, const std::string &command, const ArchiveWalk &walk)
{
    // With no command, SFX_TEMP_FOLDER is refused, because the files would be removed before
    // anything used them; without that flag an empty command passes.
    if (command.empty()) {
        if (image.Record.SfxFlags & SFX_TEMP_FOLDER)
            Fault("SFX_TEMP_FOLDER without a command to run (settings string 2): the files would be removed "
                  "right after unpacking");
        return;
    }
    // Only file names, not folder names, are offered as things the command may run;
    // RunCommandFault returns a reason when none of them fits.
    std::vector<std::string> files;
    for (const WalkedName &name : walk.Names)
        if (!name.Folder)
            files.push_back(name.Bytes);
    std::optional<std::string> fault = RunCommandFault(command, files);
    if (fault)
        Fault("settings block: the command " + ShortText(command) + ": " + *fault +
              ": the program ends with an error once it has unpacked");
}

void CheckEndRecordSignature(const Image &image)
{
    uint32_t offset = image.Record.EndRecordOffset;
    // EndRecordOffset 0 means the stub does not check the end record, so it is not checked here
    // either.
    if (offset == 0)
        return;
    CheckSeekable(offset, "EndRecordOffset");
    // Only the 4-byte signature is read here; CheckSelfExtractor later compares the offset with
    // where the walk met the end record.
    if (!RangeFits(offset, 4, image.Size))
        Fault("end record: the file ends at " + Hex(image.Size) + ", before EndRecordOffset " + Hex(offset) +
              ": it is cut short");
    if (ReadLayout<uint32_t>(image.Bytes, image.Size, offset, "the end record") != SIG_END_RECORD)
        Fault("end record: no end of central directory signature at EndRecordOffset " + Hex(offset));
}

std::string CheckRecordFields(const Image &image)
{
    const SfxConfigRecord &record = image.Record;
    uint32_t entryPoint = image.Nt.OptionalHeader.AddressOfEntryPoint;
    if (record.EntryPointRva != entryPoint)
        Fault("EntryPointRva " + Hex(record.EntryPointRva) + " differs from the program's entry point " +
              Hex(entryPoint) + ": the program stops as damaged");
    if (record.CompleteMark == 0)
        Fault("CompleteMark is 0: the program stops as an incomplete self-extractor");
    return "record: at " + Hex(image.RecordOffset) + ", SfxFlags " + FlagsText(record.SfxFlags) + ", entry point " +
           Hex(entryPoint) + " matches, complete";
}

std::string Counted(uint32_t count, const std::string &thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// "every CRC matches" holds because WalkArchive raises a CheckFault at the first mismatch, before
// this runs.
std::string DescribeEntries(const ArchiveWalk &walk, uint32_t totalSize)
{
    std::string text = "entries: " + Counted(walk.Files, "file") + ", " + Counted(walk.Folders, "folder") + ", " +
                       std::to_string(totalSize) + " bytes (TotalSize)";
    if (walk.Nameless)
        text += ", " + std::to_string(walk.Nameless) + " without a name (passed over)";
    if (walk.Encrypted)
        text += "; " + std::to_string(walk.Encrypted) + " encrypted, the password opens them";
    return text + "; every CRC matches";
}

// The path that the stub creates under the destination folder: one leading
// separator of a file's name dropped, every '/' made '\\', the bytes read in
// the code page. Bytes that are no text there are shown as \xNN.
std::string CreatedPath(const WalkedName &name, unsigned codePage)
{
    std::string_view bytes = name.Bytes;
    // Only a file name loses one leading separator; a folder name keeps it.
    if (!name.Folder && IsSeparator(bytes.front()))
        bytes.remove_prefix(1);
    std::optional<std::string> text = DecodeToUtf8(codePage, bytes);
    // When the code page cannot decode the bytes, they are shown raw through ShownText instead.
    if (!text)
        return ShownText(bytes);
    std::string shown = "\"";
    // Each '/' is shown as '\\'; control bytes below 0x20 and '"' are replaced by the four
    // characters that follow ShownText's opening quote.
    for (char c : *text) {
        if (c == '/')
            shown += '\\';
        else if (static_cast<unsigned char>(c) < 0x20 || c == '"')
            shown += ShownText(std::string_view(&c, 1)).substr(1, 4);
        else
            shown += c;
    }
    return shown + "\"";
}

std::vector<std::string> DescribeNames(const ArchiveWalk &walk, unsigned codePage)
{
    std::vector<std::string> lines;
    for (const WalkedName &name : walk.Names)
        lines.push_back((name.Folder ? "folder " : "file ") + CreatedPath(name, codePage));
    return lines;
}

// A signed file reports its certificate table, whose VirtualAddress is a file offset, not an RVA.
// An unsigned file reports only the bytes past the archive's end, and gives no line when it ends
// with the archive.
std::string DescribeTail(const Image &image, const ArchiveWalk &walk)
{
    if (IsSigned(image)) {
        const PeDataDirectory &certificates = image.Nt.OptionalHeader.DataDirectory[PE_DIRECTORY_CERTIFICATES];
        return "signed: certificate table of " + std::to_string(certificates.Size) + " bytes at " +
               Hex(certificates.VirtualAddress);
    }
    if (walk.ArchiveEnd < image.Size)
        return "after the archive: " + std::to_string(image.Size - walk.ArchiveEnd) + " bytes, not read";
    return "";
}

} // namespace

std::vector<std::string> CheckSelfExtractor(const CheckOptions &options)
{
    // ConvertPassword fills `password` with the given password in the chosen code page; the walk
    // needs both this form and the UTF-8 one.
    CodePage codePage(options.CodePage);
    SecretBytes password;
    if (options.Password)
        ConvertPassword(*options.Password, codePage, password);
    MappedFile file(options.File);
    // The mapped file must outlive every use of image.Bytes below, the walk included.
    Image image{file.Data(), file.Size()};

    // ReadPeHeaders and FindRecord must run in this order and before everything else, since they
    // fill the Image fields that the other checks read.
    ReadPeHeaders(image);
    FindRecord(image);
    const SfxConfigRecord &record = image.Record;
    // Spanned archives are refused before any offset in the record is checked.
    if (record.SfxFlags & SFX_SPANNED)
        Fault("a spanned self-extractor (SFX_SPANNED): its entries lie on the disks of the set, which --check "
              "does not read");
    CheckSeekable(record.ArchiveOffset, "ArchiveOffset");

    // The first line is written now but returned only if no check below faults, so its claim holds
    // whenever the report is returned.
    std::vector<std::string> report{options.File.u8string() + ": every check holds"};
    // Faults arise in the stub's order: self-check, settings, end record signature, then record
    // fields, although the report lists the record line first.
    std::string selfCheck = CheckSelfCrc(image);
    std::string command;
    std::string settings = CheckSettings(image, command);
    CheckEndRecordSignature(image);
    report.push_back(CheckRecordFields(image));
    report.push_back(selfCheck);
    report.push_back(settings);
    for (const std::string &line : DescribeResources(image.Bytes, image.Size, image.NtHeadersOffset))
        report.push_back(line);

    // The walk starts at ArchiveOffset; the password flag comes from SfxFlags, the code-page
    // password from ConvertPassword, and the UTF-8 password from the options, empty when none was
    // given.
    ArchiveWalk walk = WalkArchive({image.Bytes, image.Size, record.ArchiveOffset,
                                    (record.SfxFlags & SFX_PASSWORD) != 0, password.View(),
                                    options.Password ? options.Password->View() : std::string_view()});
    // When the record names an end record offset, the walk must meet the end record exactly there.
    if (record.EndRecordOffset != 0 && walk.EndRecordOffset != record.EndRecordOffset)
        Fault("end record: the walk meets it at " + Hex(walk.EndRecordOffset) + ", but EndRecordOffset is " +
              Hex(record.EndRecordOffset));
    // TotalSize must equal the sum of the uncompressed sizes in all the local headers.
    if (walk.UnpackedBytes != record.TotalSize)
        Fault("TotalSize " + std::to_string(record.TotalSize) + " differs from the " +
              std::to_string(walk.UnpackedBytes) + " bytes of the entries: the progress meter would be off");
    // Runs after the walk, because the command is checked against the names that the walk found.
    CheckRunCommandOf(image, command, walk);
    report.push_back(record.EndRecordOffset ? "end record: at " + Hex(record.EndRecordOffset)
                                            : "end record: not checked by the program (EndRecordOffset is 0)");
    report.push_back(DescribeEntries(walk, record.TotalSize));
    // One line for each named entry, in archive order, showing the path the stub creates.
    for (std::string &line : DescribeNames(walk, codePage.Number()))
        report.push_back(std::move(line));
    std::string tail = DescribeTail(image, walk);
    if (!tail.empty())
        report.push_back(tail);
    return report;
}

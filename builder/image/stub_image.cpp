/* Checking the stub's PE headers, finding its configuration record and adding
   the payload section. */
#include "image/stub_image.h"

#include <algorithm>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "system/file_system.h"
#include "system/mapped_file.h"
#include "image/pe_format.h"

#ifndef KORVEL_DEFAULT_STUB
// An empty default leaves the build's own stub out of DefaultStubPath's candidates.
#define KORVEL_DEFAULT_STUB ""
#endif

namespace {

// 64 MiB; a larger file is refused before it is mapped and copied, and every offset into a stub
// read this way stays far inside 32 bits.
constexpr uint64_t StubSizeMax = 64u << 20;     // far above any stub; keeps offsets small

// Clearing the lowest set bit leaves 0 only for a single bit: 512 & 511 is 0, 768 & 767 is 512.
// Zero is excluded on its own, since 0 & 0xFFFFFFFF is also 0.
bool IsPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// The size is checked before mapping, and the mapped bytes are copied into a vector that the
// StubImage owns.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path &path)
{
    FileStatus status;
    std::string error;
    if (!QueryFile(path, status, error) || status.Kind != FileKind::Regular)
        throw BuildError("stub not found: " + path.u8string());
    if (status.Size > StubSizeMax)
        throw BuildError("stub is not a usable file (too large or unreadable): " + path.u8string());
    MappedFile file(path);
    return std::vector<uint8_t>(file.Data(), file.Data() + file.Size());
}

// Returns a copy; changes reach the stub only when written back with WriteLayout, as
// AddPayloadSection does.
PeNtHeaders32 ReadNtHeaders(const StubImage &stub)
{
    return ReadLayout<PeNtHeaders32>(stub.Bytes.data(), stub.Bytes.size(), stub.NtHeadersOffset, "the stub's NT headers");
}

// A fixed distance from e_lfanew; this holds only because CheckStub refuses any optional header of
// another size.
uint32_t SectionTableOffset(const StubImage &stub)
{
    return stub.NtHeadersOffset + SFX_NT_HEADERS_SIZE;
}

// The record must be found exactly once: the stub's self-check takes the
// first occurrence in its file, and sfxmake must fill that same one.
uint32_t FindRecord(const std::vector<uint8_t> &bytes)
{
    // The second search starts one byte after the first match, so an overlapping second marker is
    // also caught.
    const uint8_t *marker = reinterpret_cast<const uint8_t *>(SFX_MARKER_BYTES);
    auto first = std::search(bytes.begin(), bytes.end(), marker, marker + SFX_MARKER_LENGTH);
    if (first == bytes.end())
        throw BuildError("the stub holds no configuration record (marker not found): is it a Korvel stub?");
    auto second = std::search(first + 1, bytes.end(), marker, marker + SFX_MARKER_LENGTH);
    if (second != bytes.end())
        throw BuildError("the stub holds the configuration record marker more than once");
    return static_cast<uint32_t>(first - bytes.begin());
}

} // namespace

StubImage LoadStub(const std::filesystem::path &path)
{
    return CheckStub(ReadWholeFile(path), "stub " + path.u8string());
}

// Each field is read only after the bytes it lies in are known to be in the file; the offsets,
// alignment and addresses kept here are what PayloadOffset, AddPayloadSection and the record
// functions rely on later.
StubImage CheckStub(std::vector<uint8_t> fileBytes, const std::string &name)
{
    StubImage stub{};
    stub.Name = name;
    stub.Bytes = std::move(fileBytes);
    auto &bytes = stub.Bytes;

    if (bytes.size() < sizeof(DosHeader))
        throw BuildError(name + " is not a Windows program (too short)");
    auto dos = ReadLayout<DosHeader>(bytes.data(), bytes.size(), 0, name + ": DOS header");
    if (dos.Magic != PE_DOS_MAGIC)
        throw BuildError(name + " is not a Windows program (no MZ header)");
    stub.NtHeadersOffset = dos.NtHeadersOffset;
    // e_lfanew comes straight from the file and may be any value, so the whole fixed-size NT
    // header block must fit before it is read.
    if (!RangeFits(stub.NtHeadersOffset, SFX_NT_HEADERS_SIZE, bytes.size()))
        throw BuildError(name + " is not a PE32 program (NT headers outside the file)");
    PeNtHeaders32 nt = ReadNtHeaders(stub);
    const PeOptionalHeader32 &optional = nt.OptionalHeader;
    if (nt.Signature != PE_SIGNATURE)
        throw BuildError(name + " is not a PE program (no PE signature)");
    if (nt.FileHeader.Machine != PE_MACHINE_I386)
        throw BuildError(name + " is not an i386 program");
    // The stub's self-check and entry-point check take the section table to
    // start 248 bytes after e_lfanew: a 224-byte PE32 optional header.
    if (optional.Magic != PE_OPTIONAL_MAGIC_PE32 || nt.FileHeader.SizeOfOptionalHeader != sizeof(PeOptionalHeader32))
        throw BuildError(name + " is not a PE32 program with a standard optional header");
    // The image flag must be set and the DLL flag clear.
    if (!(nt.FileHeader.Characteristics & PE_FILE_EXECUTABLE_IMAGE) || (nt.FileHeader.Characteristics & PE_FILE_DLL))
        throw BuildError(name + " is not an executable program");
    // FileAlignment must be a power of two within the PE bounds, and SectionAlignment a power of
    // two not below it: 0x200 with 0x1000 passes, 0x300 does not.
    if (!IsPowerOfTwo(optional.FileAlignment) || optional.FileAlignment < PE_FILE_ALIGNMENT_MIN ||
        optional.FileAlignment > PE_FILE_ALIGNMENT_MAX || !IsPowerOfTwo(optional.SectionAlignment) ||
        optional.SectionAlignment < optional.FileAlignment)
        throw BuildError(name + " has an unusable file or section alignment");
    // The certificates entry is looked at only when the header declares that many directory
    // entries; a nonzero size there means the stub carries a signature.
    if (optional.NumberOfRvaAndSizes > PE_DIRECTORY_CERTIFICATES &&
        optional.DataDirectory[PE_DIRECTORY_CERTIFICATES].Size != 0)
        throw BuildError(name + " is signed: sign the finished self-extractor, not the stub");
    stub.FileAlignment = optional.FileAlignment;
    stub.EntryPointRva = optional.AddressOfEntryPoint;

    uint32_t sectionCount = nt.FileHeader.NumberOfSections;
    // Computed in 64 bits so a large section count cannot wrap: e_lfanew 0x80 puts the table at
    // 0x178, and three 40-byte headers end it at 0x1F0.
    uint64_t tableEnd = uint64_t(SectionTableOffset(stub)) + uint64_t(sectionCount) * sizeof(PeSectionHeader);
    if (sectionCount == 0 || tableEnd > optional.SizeOfHeaders || optional.SizeOfHeaders > bytes.size())
        throw BuildError(name + " has a damaged section table");

    stub.RecordOffset = FindRecord(bytes);
    bool recordInSection = false;
    // Shrinks to the lowest raw data pointer of any section; the space for the new header must end
    // before it.
    uint64_t firstRawData = optional.SizeOfHeaders;
    uint64_t imageEnd = AlignUp(optional.SizeOfHeaders, optional.SectionAlignment);
    for (uint32_t i = 0; i < sectionCount; i++) {
        auto section = ReadLayout<PeSectionHeader>(bytes.data(), bytes.size(),
                                                   SectionTableOffset(stub) + i * sizeof(PeSectionHeader), name);
        // Compared over all 8 name bytes, as the name field holds no terminator when full.
        if (std::memcmp(section.Name, SFX_SECTION_NAME, sizeof section.Name) == 0)
            throw BuildError(name + " already has a payload section: it is a finished self-extractor, not a stub");
        // A section without raw data is skipped for the file checks but still counts toward the
        // image's virtual extent.
        if (section.SizeOfRawData != 0) {
            if (!RangeFits(section.PointerToRawData, section.SizeOfRawData, bytes.size()))
                throw BuildError(name + " has a section whose data lies outside the file");
            firstRawData = std::min<uint64_t>(firstRawData, section.PointerToRawData);
            // The record must lie wholly inside one section's raw data, so that it is part of what
            // the loader maps.
            if (stub.RecordOffset >= section.PointerToRawData &&
                uint64_t(stub.RecordOffset) + sizeof(SfxConfigRecord) <=
                    uint64_t(section.PointerToRawData) + section.SizeOfRawData)
                recordInSection = true;
        }
        // A VirtualSize of 0 falls back to the raw size.
        uint32_t mapped = section.VirtualSize ? section.VirtualSize : section.SizeOfRawData;
        // VirtualAddress 0x3000 with 0x1234 mapped bytes and 0x1000 alignment ends at 0x5000.
        imageEnd = std::max<uint64_t>(imageEnd, AlignUp(uint64_t(section.VirtualAddress) + mapped,
                                                        optional.SectionAlignment));
    }
    if (!recordInSection)
        throw BuildError(name + ": the configuration record is not inside the image's initialised data");
    // SizeOfImage also counts, in case the header declares more than the sections reach.
    imageEnd = std::max<uint64_t>(imageEnd, AlignUp(optional.SizeOfImage, optional.SectionAlignment));
    if (imageEnd > 0x7FFF0000u)
        throw BuildError(name + " has an image too large to extend");
    // The payload section is placed at the first aligned address past everything the image already
    // uses.
    stub.PayloadVirtualAddress = static_cast<uint32_t>(imageEnd);

    // The new header goes right after the table; that space must be free
    // header padding, not the start of a section or of other header data.
    if (tableEnd + sizeof(PeSectionHeader) > firstRawData)
        throw BuildError(name + " has no room for one more section header in its headers (SizeOfHeaders)");
    // Indexing is within the file: tableEnd plus one header is at most firstRawData, which is at
    // most SizeOfHeaders, which is at most the file size.
    for (uint64_t at = tableEnd; at < tableEnd + sizeof(PeSectionHeader); at++)
        if (bytes[at] != 0)
            throw BuildError(name + " has other data after its section table; no room for the payload section header");
    stub.PayloadHeaderOffset = static_cast<uint32_t>(tableEnd);
    return stub;
}

// Candidates are tried in order and the first regular file wins; when the running program's path
// is unknown, only the build's stub is tried.
std::filesystem::path DefaultStubPath()
{
    // Where sfxmake is installed first: beside it (the Windows package) or in
    // ../share/korvel (/usr/bin/sfxmake with /usr/share/korvel), so that an
    // installed sfxmake never takes a stub from some build folder; then the
    // stub of the build that made sfxmake.
    std::vector<std::filesystem::path> candidates;
    std::filesystem::path self = RunningProgramPath();
    if (!self.empty()) {
        candidates.push_back(self.parent_path() / "korvel-stub.exe");
        candidates.push_back(self.parent_path().parent_path() / "share" / "korvel" / "korvel-stub.exe");
    }
    std::filesystem::path built = std::filesystem::u8path(KORVEL_DEFAULT_STUB);
    if (!built.empty())
        candidates.push_back(built);
    // Collects every path tried, comma-separated, for the error message.
    std::string looked;
    for (const std::filesystem::path &candidate : candidates) {
        FileStatus status;
        std::string error;
        if (QueryFile(candidate, status, error) && status.Kind == FileKind::Regular)
            return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate.u8string();
    }
    throw BuildError("no stub found (looked for " + looked + "); give one with --stub");
}

// The stub's size rounded up to the file alignment: 0x5A10 bytes with 0x200 alignment give 0x5C00.
// The builder pads with zeros up to here.
uint32_t PayloadOffset(const StubImage &stub)
{
    return static_cast<uint32_t>(AlignUp(stub.Bytes.size(), stub.FileAlignment));
}

// rawSize spans the settings block and the archive up to the file's end, so this can run only
// after the archive is written.
void AddPayloadSection(StubImage &stub, uint32_t rawSize, uint32_t settingsLength)
{
    PeNtHeaders32 nt = ReadNtHeaders(stub);
    PeOptionalHeader32 &optional = nt.OptionalHeader;

    PeSectionHeader section{};
    std::memcpy(section.Name, SFX_SECTION_NAME, sizeof section.Name);
    // Never 0 (the loader would map SizeOfRawData instead), and small: the
    // stub reads the archive from the file, so none of it is mapped.
    section.VirtualSize = static_cast<uint32_t>(AlignUp(std::max<uint32_t>(settingsLength, 1), 16));
    section.VirtualAddress = stub.PayloadVirtualAddress;
    section.SizeOfRawData = rawSize;
    section.PointerToRawData = PayloadOffset(stub);
    section.Characteristics = SFX_SECTION_CHARACTERISTICS;
    WriteLayout(stub.Bytes.data(), stub.Bytes.size(), stub.PayloadHeaderOffset, section);

    nt.FileHeader.NumberOfSections++;
    // A section at 0x9000 with a 300-byte settings block gets VirtualSize 304 and makes
    // SizeOfImage 0xA000 with 0x1000 alignment.
    optional.SizeOfImage = static_cast<uint32_t>(
        AlignUp(uint64_t(section.VirtualAddress) + section.VirtualSize, optional.SectionAlignment));
    // The old checksum no longer matches, and Windows checks it only for
    // drivers; 0 says "not computed".
    optional.CheckSum = 0;
    // The file header and optional header are written back together as one block.
    WriteLayout(stub.Bytes.data(), stub.Bytes.size(), stub.NtHeadersOffset, nt);
}

SfxConfigRecord ReadRecord(const StubImage &stub)
{
    return ReadLayout<SfxConfigRecord>(stub.Bytes.data(), stub.Bytes.size(), stub.RecordOffset, "the configuration record");
}

// Changes only the in-memory bytes; they reach the output file when the caller writes the stub
// again.
void WriteRecord(StubImage &stub, const SfxConfigRecord &record)
{
    WriteLayout(stub.Bytes.data(), stub.Bytes.size(), stub.RecordOffset, record);
}

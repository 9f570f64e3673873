/* The disk set: the self-extractor is built whole in a staging folder, then
   cut into segments. Disk 1's program gets its payload section and its
   record adjusted to what it holds and its self-check sealed again; the
   other segments are the bytes that follow. Joined in order, the segments
   are again the whole self-extractor (or, with a .zip first segment, a whole
   ZIP archive whose offsets count from its first byte). */
#include "disk_set/disk_set.h"

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "disk_set/disk_cuts.h"
#include "system/floppy_image.h"
#include "system/mapped_file.h"
#include "output_file.h"
#include "system/random_bytes.h"
#include "image/pe_format.h"
#include "format/zip_format.h"

namespace fs = std::filesystem;

namespace {

struct FloppyFormat {
    const char *Name;
    unsigned Kilobytes;                 // mformat -f
    uint64_t Capacity;                  // bytes free on the disk mformat makes
    uint32_t ClusterSize;
};

// Clusters left for files on a FAT12 floppy after the boot sector, two FATs
// and the root directory, as mformat lays them out (a label takes a
// directory entry, no cluster).
constexpr FloppyFormat FloppyFormats[] = {
    {"1.44M", 1440, 2847 * 512, 512},
    {"1.2M", 1200, 2371 * 512, 512},
    {"720k", 720, 713 * 1024, 1024},
    {"360k", 360, 354 * 1024, 1024},
};

bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string DiskLabel(unsigned number)
{
    char label[16];
    std::snprintf(label, sizeof label, "PKBACK# %03u", number);
    return label;
}

// What the cut needs of the finished self-extractor's headers.
struct ProgramHeaders {
    uint32_t NtHeadersOffset;
    uint32_t FileAlignment;
    uint64_t PayloadHeaderOffset;       // the last section's header: "_korvel_"
    PeSectionHeader Payload;
    uint64_t RecordOffset;
    SfxConfigRecord Record;
};

ProgramHeaders ReadProgramHeaders(const uint8_t *file, size_t size)
{
    ProgramHeaders headers{};
    auto dos = ReadLayout<DosHeader>(file, size, 0, "the DOS header");
    headers.NtHeadersOffset = dos.NtHeadersOffset;
    auto nt = ReadLayout<PeNtHeaders32>(file, size, dos.NtHeadersOffset, "the NT headers");
    headers.FileAlignment = nt.OptionalHeader.FileAlignment;
    headers.PayloadHeaderOffset = uint64_t(dos.NtHeadersOffset) + SFX_NT_HEADERS_SIZE +
                                  uint64_t(nt.FileHeader.NumberOfSections - 1) * sizeof(PeSectionHeader);
    headers.Payload = ReadLayout<PeSectionHeader>(file, size, headers.PayloadHeaderOffset, "the payload section");
    if (std::memcmp(headers.Payload.Name, SFX_SECTION_NAME, sizeof headers.Payload.Name) != 0)
        throw BuildError("internal error: the self-extractor's last section is not its payload");
    // The record lies in the stub's data, in front of the payload.
    const uint8_t *marker = reinterpret_cast<const uint8_t *>(SFX_MARKER_BYTES);
    const uint8_t *stubEnd = file + std::min<uint64_t>(headers.Payload.PointerToRawData, size);
    const uint8_t *found = std::search(file, stubEnd, marker, marker + SFX_MARKER_LENGTH);
    if (found == stubEnd)
        throw BuildError("internal error: no configuration record in the self-extractor");
    headers.RecordOffset = static_cast<uint64_t>(found - file);
    headers.Record = ReadLayout<SfxConfigRecord>(file, size, headers.RecordOffset, "the configuration record");
    return headers;
}

// The program part of disk 1: headers patched to a payload section of
// `rawSize` bytes and the record given, and the self-check sealed again
// (the section table and the record both lie inside its range).
std::string PatchedProgram(const uint8_t *file, const ProgramHeaders &headers, SfxConfigRecord record,
                           uint32_t rawSize)
{
    std::string program(reinterpret_cast<const char *>(file), record.ArchiveOffset);
    auto *bytes = reinterpret_cast<uint8_t *>(program.data());
    PeSectionHeader payload = headers.Payload;
    payload.SizeOfRawData = rawSize;
    WriteLayout(bytes, program.size(), headers.PayloadHeaderOffset, payload);
    if (record.SelfCrc != 0) {      // 0: built without a self-check
        uint64_t start = (record.SfxFlags & SFX_CRC_AFTER_HEADERS) ? headers.NtHeadersOffset + SFX_NT_HEADERS_SIZE : 0;
        for (;;) {
            record.SelfCrc = 0;
            WriteLayout(bytes, program.size(), headers.RecordOffset, record);
            record.SelfCrc = libdeflate_crc32(0, bytes + start, program.size() - start);
            if (record.SelfCrc != 0)
                break;
            record.Reserved1[0] ^= 1;   // 0 would mean "no check"; the stub never reads this byte
        }
    }
    WriteLayout(bytes, program.size(), headers.RecordOffset, record);
    return program;
}

// Bytes that replace the file's own in a segment.
struct Overlay {
    uint64_t Offset;
    std::string Bytes;
};

void WriteFileRange(OutputFile &out, const MappedFile &file, uint64_t from, uint64_t to,
                    const std::vector<Overlay> &overlays)
{
    for (uint64_t at = from; at < to;) {
        uint64_t next = to;
        const Overlay *over = nullptr;
        for (const Overlay &overlay : overlays) {
            if (at >= overlay.Offset && at < overlay.Offset + overlay.Bytes.size())
                over = &overlay;
            else if (overlay.Offset > at)
                next = std::min(next, overlay.Offset);
        }
        if (over) {
            next = std::min(to, over->Offset + over->Bytes.size());
            out.Write(over->Bytes.data() + (at - over->Offset), next - at);
        } else {
            out.Write(file.Data() + at, next - at);
        }
        at = next;
    }
}

// A ZIP archive that starts at byte 0 of its own file: every offset in the
// central directory and the end record moves back by the archive's offset
// in the self-extractor.
std::string DirectoryFromZero(const MappedFile &file, const ArchiveLayout &layout, uint64_t archiveOffset)
{
    std::string tail(reinterpret_cast<const char *>(file.Data() + layout.DirectoryOffset),
                     file.Size() - layout.DirectoryOffset);
    auto *bytes = reinterpret_cast<uint8_t *>(tail.data());
    for (uint64_t header : layout.CentralHeaders) {
        uint64_t at = header - layout.DirectoryOffset;
        auto central = ReadLayout<CentralFileHeader>(bytes, tail.size(), at, "a central directory header");
        central.LocalHeaderOffset -= static_cast<uint32_t>(archiveOffset);
        WriteLayout(bytes, tail.size(), at, central);
    }
    uint64_t endAt = layout.Units.back().Begin - layout.DirectoryOffset;
    auto end = ReadLayout<EndOfCentralDirectory>(bytes, tail.size(), endAt, "the end record");
    end.CentralDirectoryOffset -= static_cast<uint32_t>(archiveOffset);
    WriteLayout(bytes, tail.size(), endAt, end);
    return tail;
}

uint64_t OnDisk(uint64_t bytes, uint32_t clusterSize)
{
    return AlignUp(bytes, clusterSize);
}

// A hidden folder beside the set in which it is written; removed with
// whatever it holds unless its disks have been moved out.
class StagingFolder {
public:
    StagingFolder(const fs::path &folder, const std::string &name) : folder_(folder)
    {
        // A name nobody can guess, made here: create_directory fails on one
        // that exists, so another program's folder is never taken over.
        for (int attempt = 0;; attempt++) {
            uint8_t random[6];
            FillRandom(random, sizeof random, "the name of a staging folder");
            std::string suffix;
            for (uint8_t byte : random)
                suffix += "0123456789abcdefghijklmnopqrstuv"[byte % 32];
            path_ = folder / ("." + name + ".disks." + suffix);
            std::error_code error;
            if (fs::create_directory(path_, error))
                break;
            if (error || attempt == 9)
                throw BuildError("cannot create a folder in " + folder.u8string() + ": " +
                                 (error ? error.message() : std::string("every name tried exists")));
        }
    }
    ~StagingFolder()
    {
        std::error_code ignored;
        for (const std::string &name : moved_)
            fs::remove_all(folder_ / name, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path &Path() const { return path_; }

    // Moves the named items into the folder; all of them or none.
    void Commit(const std::vector<std::string> &names)
    {
        for (const std::string &name : names) {
            std::error_code error;
            fs::rename(path_ / name, folder_ / name, error);
            if (error)
                throw BuildError("cannot move " + name + " into " + folder_.u8string() + ": " + error.message());
            moved_.push_back(name);
        }
        moved_.clear();
    }

private:
    fs::path folder_, path_;
    std::vector<std::string> moved_;    // moved before a failure: removed again
};

void RefuseUnusableOutput(const fs::path &folder, const std::string &name, const SpanOptions &span)
{
    fs::path extension = fs::path(name).extension();
    if (!SameIgnoringCase(extension.string(), ".exe"))
        throw BuildError("with --span the program's name must end in .exe: the self-extractor finds "
                         "its segments on every disk by that name (" + name + ")");
    if (span.Images && span.Size.FloppyKilobytes == 0)
        throw BuildError("--span-images needs a standard floppy size: 1.44M, 1.2M, 720k or 360k");
    for (const char *earlier : {"disk1", "disk1.img"}) {
        std::error_code error;
        if (fs::exists(folder / earlier, error) || fs::is_symlink(folder / earlier, error))
            throw BuildError((folder / earlier).u8string() + " already exists: remove the earlier set "
                             "(disk1, disk2, ...) first");
    }
}

std::string ZipSegmentName(const std::string &programName)
{
    std::string extension = fs::path(programName).extension().string();
    bool upper = std::none_of(extension.begin(), extension.end(),
                              [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    return fs::path(programName).stem().string() + (upper ? ".ZIP" : ".zip");
}

// The whole self-extractor and where it is cut: the disks' parts, the
// program of disk 1 and the bytes that replace the file's own in segments.
class SetLayout {
public:
    SetLayout(const fs::path &whole, const SpanOptions &span)
        : file_(whole), span_(span), exeFirst_(span.First == FirstSegment::Exe),
          name_(whole.filename().string()),
          headers_(ReadProgramHeaders(file_.Data(), file_.Size())),
          layout_(ReadArchiveLayout(file_.Data(), file_.Size(), headers_.Record.ArchiveOffset,
                                    headers_.Record.EndRecordOffset))
    {
        Ends = PlanDisks();
        PatchProgram();
    }

    std::vector<uint64_t> Ends;         // the end of each disk's part of the stream, file offsets

    // The first byte of the stream that the segments cut: the program's own
    // first byte, or the archive's.
    uint64_t StreamStart() const { return exeFirst_ ? 0 : headers_.Record.ArchiveOffset; }

    // Writes disk `index` (its part starts at `start`) as a folder in `into`.
    DiskSummary WriteDisk(size_t index, uint64_t start, const fs::path &into) const
    {
        DiskSummary disk;
        disk.Number = static_cast<unsigned>(index + 1);
        disk.Label = DiskLabel(disk.Number);
        disk.Folder = into / ("disk" + std::to_string(disk.Number));
        fs::create_directory(disk.Folder);
        if (!exeFirst_ && index == 0) {
            OutputFile out(disk.Folder / name_);
            out.Write(program_.data(), program_.size());
            out.Commit();
            disk.Files.push_back(name_);
            disk.Bytes += program_.size();
        }
        const std::string segment = exeFirst_ ? name_ : ZipSegmentName(name_);
        OutputFile out(disk.Folder / segment);
        WriteFileRange(out, file_, start, Ends[index], overlays_);
        out.Commit();
        if (!exeFirst_ || index > 0)    // only the program on disk 1 runs
            fs::permissions(disk.Folder / segment,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::remove);
        disk.Files.push_back(segment);
        disk.Bytes += Ends[index] - start;
        return disk;
    }

private:
    // The program as disk 1 holds it: the whole stub and settings block,
    // and with a .zip segment beside it, padded to the file alignment.
    uint64_t ProgramOnDisk1() const
    {
        uint32_t archiveOffset = headers_.Record.ArchiveOffset;
        return exeFirst_ ? archiveOffset : AlignUp(archiveOffset, headers_.FileAlignment);
    }

    // Disk 1 holds the program with its settings and at least the first
    // local header: the stub reads that much before it can ask for a disk.
    std::vector<uint64_t> PlanDisks()
    {
        const DiskSize &size = span_.Size;
        StreamUnit &first = layout_.Units.front();
        uint64_t program = ProgramOnDisk1();
        uint64_t need = exeFirst_ ? OnDisk(first.End, size.ClusterSize)
                                  : OnDisk(program, size.ClusterSize) + OnDisk(first.End - first.Begin, size.ClusterSize);
        if (need > size.Capacity)
            throw BuildError("a disk of " + std::to_string(size.Capacity) + " bytes cannot hold what disk 1 " +
                             "needs: the program with its settings (" + std::to_string(program) + " bytes) and " +
                             first.What + " (" + std::to_string(first.End - first.Begin) + " bytes), " +
                             std::to_string(need) + " bytes on the disk");
        if (exeFirst_) {
            first.Begin = 0;
            first.What = "the program, its settings and " + first.What;
            return PlanCuts(layout_.Units, 0, file_.Size(), size.Capacity, size.Capacity, DISK_SET_MAX);
        }
        // Both files take whole clusters; the capacity is a multiple of one.
        return PlanCuts(layout_.Units, StreamStart(), file_.Size(), size.Capacity - OnDisk(program, size.ClusterSize),
                        size.Capacity, DISK_SET_MAX);
    }

    // The payload section of disk 1's program covers whole file-alignment
    // units inside its file and no more: a loader refuses a section that
    // runs past the end of its file, and padding after the archive's bytes
    // would be read as archive data. What follows the section is read by
    // the stub from the file.
    void PatchProgram()
    {
        uint32_t payloadOffset = headers_.Payload.PointerToRawData;
        if (exeFirst_) {
            uint64_t raw = (Ends[0] - payloadOffset) / headers_.FileAlignment * headers_.FileAlignment;
            program_ = PatchedProgram(file_.Data(), headers_, headers_.Record, static_cast<uint32_t>(raw));
            overlays_.push_back({0, program_});
            return;
        }
        // The archive lives in the .zip segments only.
        SfxConfigRecord record = headers_.Record;
        record.EndRecordOffset = 0;
        uint64_t program = ProgramOnDisk1();
        program_ = PatchedProgram(file_.Data(), headers_, record, static_cast<uint32_t>(program - payloadOffset));
        program_.resize(program, '\0');
        overlays_.push_back({layout_.DirectoryOffset, DirectoryFromZero(file_, layout_, headers_.Record.ArchiveOffset)});
    }

    MappedFile file_;
    const SpanOptions &span_;
    bool exeFirst_;
    std::string name_;
    ProgramHeaders headers_;
    ArchiveLayout layout_;
    std::string program_;               // disk 1's program, patched
    std::vector<Overlay> overlays_;     // bytes of the segments that differ from the whole file
};

} // namespace

DiskSize ParseDiskSize(const std::string &text)
{
    for (const FloppyFormat &format : FloppyFormats)
        if (SameIgnoringCase(text, format.Name))
            return {format.Capacity, format.ClusterSize, format.Kilobytes};
    const std::string usage = "not a disk size: \"" + text +
                              "\" (give bytes, with a k or M suffix, or 1.44M, 1.2M, 720k or 360k)";
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    std::string suffix = text.substr(digits);
    uint64_t unit = suffix.empty() ? 1 : suffix == "k" || suffix == "K" ? 1024 : suffix == "M" ? 1024 * 1024 : 0;
    if (digits == 0 || digits > 10 || unit == 0)
        throw BuildError(usage);
    uint64_t bytes = std::stoull(text.substr(0, digits)) * unit;
    if (bytes == 0 || bytes > UINT32_MAX)
        throw BuildError("a disk holds 1 byte to 4 GiB, not \"" + text + "\"");
    return {bytes, 1, 0};
}

DiskSetSummary BuildDiskSet(const BuildOptions &options, const SpanOptions &span)
{
    const std::string name = options.Output.filename().string();
    const fs::path folder = options.Output.has_parent_path() ? options.Output.parent_path() : fs::path(".");
    RefuseUnusableOutput(folder, name, span);
    const bool exeFirst = span.First == FirstSegment::Exe;

    StagingFolder staging(folder, name);
    BuildOptions whole = options;
    whole.Output = staging.Path() / name;
    whole.Flags = (options.Flags & ~SFX_FIRST_SEGMENT_EXE) | SFX_SPANNED | (exeFirst ? SFX_FIRST_SEGMENT_EXE : 0);
    DiskSetSummary summary;
    summary.Build = BuildSelfExtractor(whole);

    SetLayout set(whole.Output, span);
    std::vector<std::string> staged;
    uint64_t start = set.StreamStart();
    for (size_t i = 0; i < set.Ends.size(); i++) {
        DiskSummary disk = set.WriteDisk(i, start, staging.Path());
        staged.push_back(disk.Folder.filename().string());
        if (span.Images) {
            std::vector<fs::path> files;
            for (const std::string &file : disk.Files)
                files.push_back(disk.Folder / file);
            disk.Image = staging.Path() / (disk.Folder.filename().string() + ".img");
            WriteFloppyImage(disk.Image, span.Size.FloppyKilobytes, disk.Label, files);
            staged.push_back(disk.Image.filename().string());
            disk.Image = folder / disk.Image.filename();
        }
        disk.Folder = folder / disk.Folder.filename();
        summary.Disks.push_back(disk);
        start = set.Ends[i];
    }
    staging.Commit(staged);
    return summary;
}

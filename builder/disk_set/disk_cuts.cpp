/* The archive as a row of units, and the cuts between disks: each disk is
   filled as far as the unit at its end allows. */
#include "disk_set/disk_cuts.h"

#include <algorithm>

#include "build_error.h"
#include "byte_layout.h"
#include "format/zip_format.h"
#include "packing/aes_encryption.h"

namespace {

// A cut inside a Signed unit must leave at least these first 4 bytes, the record's signature, on
// the earlier disk.
constexpr uint64_t SignatureSize = 4;
constexpr uint64_t SkipStep = 4;        // the stub's step over unknown data in a disk set

// Every check in this file that fails ends here, naming the file offset where the records stopped
// chaining as expected.
[[noreturn]] void Inconsistent(const std::string &what, uint64_t offset)
{
    throw BuildError("internal error: " + what + " at offset " + std::to_string(offset) +
                     " of the self-extractor being cut into disks");
}

// The latest cut at or before `limit` that the unit holding `limit` allows,
// or an earlier unit when this one allows none up to there.
uint64_t LatestCut(const std::vector<StreamUnit> &units, uint64_t limit)
{
    // Units are sorted and contiguous, so the one just before the first unit with Begin > limit is
    // the unit that holds limit.
    auto after = std::upper_bound(units.begin(), units.end(), limit,
                                  [](uint64_t at, const StreamUnit &unit) { return at < unit.Begin; });
    // A limit in front of the first unit falls in bytes that carry no unit, so it is a cut as it
    // stands.
    if (after == units.begin())
        return limit;
    const StreamUnit &unit = *(after - 1);
    // This is reached only past the last unit's End, since contiguous units leave no other gap.
    if (limit >= unit.End)
        return limit;
    switch (unit.Cut) {
    case StreamUnit::Whole:
        return unit.Begin;
    case StreamUnit::Signed:
        return limit < unit.Begin + SignatureSize ? unit.Begin : limit;
    case StreamUnit::Data:
        break;
    }
    // This is the number of bytes to move back so that End - cut is a multiple of 4. For example,
    // End 100 and limit 90 give (4 - 10 % 4) % 4 = 2, so the cut is at 88 and 12 bytes remain.
    uint64_t misaligned = (SkipStep - (unit.End - limit) % SkipStep) % SkipStep;
    if (limit - unit.Begin >= misaligned)
        return limit - misaligned;
    // When this unit leaves no aligned room, the search goes on from the last byte of the unit
    // before it.
    return unit.Begin == 0 ? 0 : LatestCut(units, unit.Begin - 1);
}

// This is a linear scan that returns null for an offset outside every unit.
const StreamUnit *UnitAt(const std::vector<StreamUnit> &units, uint64_t offset)
{
    for (const StreamUnit &unit : units)
        if (offset >= unit.Begin && offset < unit.End)
            return &unit;
    return nullptr;
}

// What the stub reads in front of an entry's data from the archive
// directly: 0 for an entry without encryption.
uint64_t EncryptionHeaderSize(const LocalFileHeader &local, const uint8_t *file, size_t size, uint64_t at)
{
    if (!(local.Flags & ZIP_FLAG_ENCRYPTED))
        return 0;
    // A non-AES encrypted entry carries the fixed encryption header.
    if (local.Method != ZIP_METHOD_AES)
        return ENCRYPTION_HEADER_SIZE;
    // The extra field follows the local header and the entry name.
    uint64_t extraAt = at + sizeof local + local.NameLength;
    CheckedRange(extraAt, local.ExtraLength, size, "an extra field");
    std::optional<AesField> field =
        FindAesField({reinterpret_cast<const char *>(file + extraAt), local.ExtraLength});
    // Both a missing AES field and a strength that gives size 0 are refused.
    uint32_t header = field ? AesHeaderSize(field->Strength) : 0;
    if (header == 0)
        Inconsistent("an AES entry without a usable AES field", at);
    return header;
}

} // namespace

ArchiveLayout ReadArchiveLayout(const uint8_t *file, size_t size, uint64_t archiveOffset, uint64_t endRecordOffset)
{
    ArchiveLayout layout;
    // The end record is read at the offset the caller gives, and its directory offset bounds the
    // walk over entries.
    auto end = ReadLayout<EndOfCentralDirectory>(file, size, endRecordOffset, "the end record");
    if (end.Signature != SIG_END_RECORD)
        Inconsistent("no end record", endRecordOffset);
    layout.DirectoryOffset = end.CentralDirectoryOffset;

    uint64_t at = archiveOffset;
    while (at < layout.DirectoryOffset) {
        auto local = ReadLayout<LocalFileHeader>(file, size, at, "a local header");
        if (local.Signature != SIG_LOCAL_HEADER)
            Inconsistent("no local header", at);
        CheckedRange(at + sizeof local, local.NameLength, size, "an entry name");
        std::string name(reinterpret_cast<const char *>(file + at + sizeof local), local.NameLength);
        uint64_t dataStart = at + sizeof local + local.NameLength + local.ExtraLength;
        // The encryption header, or an AES entry's salt and verifier, is read
        // with the local header, never across disks.
        uint64_t headerEnd = dataStart + EncryptionHeaderSize(local, file, size, at);
        // The next local header follows the compressed data, plus a data descriptor when the flag
        // says one follows.
        uint64_t next = dataStart + local.CompressedSize +
                        ((local.Flags & ZIP_FLAG_DESCRIPTOR) ? sizeof(DataDescriptor) : 0);
        if (headerEnd > next || next > layout.DirectoryOffset)
            Inconsistent("an entry that runs past its neighbours", at);
        layout.Units.push_back({at, headerEnd, StreamUnit::Whole, "the local header of " + name});
        // An entry with no bytes after its header gets only the Whole unit.
        if (next > headerEnd)
            layout.Units.push_back({headerEnd, next, StreamUnit::Data, "the data of " + name});
        at = next;
    }
    if (at != layout.DirectoryOffset)
        Inconsistent("a central directory that does not follow the entries", at);

    // The number of central headers read comes from the end record's TotalEntries.
    for (unsigned i = 0; i < end.TotalEntries; i++) {
        auto central = ReadLayout<CentralFileHeader>(file, size, at, "a central directory header");
        if (central.Signature != SIG_CENTRAL_HEADER)
            Inconsistent("no central directory header", at);
        uint64_t length = sizeof central + central.NameLength + central.ExtraLength + central.CommentLength;
        layout.CentralHeaders.push_back(at);
        layout.Units.push_back({at, at + length, StreamUnit::Signed, "a central directory header"});
        at += length;
    }
    if (at != endRecordOffset)
        Inconsistent("an end record that does not follow the central directory", at);
    // The end record's unit runs to the end of the file, so anything after the record stays with
    // it.
    layout.Units.push_back({endRecordOffset, size, StreamUnit::Signed, "the end record"});
    return layout;
}

std::vector<uint64_t> PlanCuts(const std::vector<StreamUnit> &units, uint64_t begin, uint64_t end,
                               uint64_t firstCapacity, uint64_t capacity, unsigned maxDisks)
{
    std::vector<uint64_t> ends;
    uint64_t start = begin;
    uint64_t room = firstCapacity;
    // Each pass fills one disk. The loop ends when the rest fits in the current room, and the last
    // disk then takes it.
    while (end - start > room) {
        // ends.size() + 1 is the disk being filled. Reaching maxDisks while bytes still remain
        // means one more disk would be needed.
        if (ends.size() + 1 >= maxDisks)
            throw BuildError("disks of " + std::to_string(capacity) + " bytes: the set would need more than " +
                             std::to_string(maxDisks) + " disks; choose a larger size");
        uint64_t cut = LatestCut(units, start + room);
        // A cut at or before start makes no progress: the unit at start alone exceeds a whole
        // disk.
        if (cut <= start) {
            const StreamUnit *unit = UnitAt(units, start);
            uint64_t length = unit ? unit->End - unit->Begin : 0;
            throw BuildError("a disk of " + std::to_string(room) + " bytes cannot hold " +
                             (unit ? unit->What : std::string("the archive")) + " (" + std::to_string(length) +
                             " bytes), which must not be cut between disks");
        }
        ends.push_back(cut);
        start = cut;
        // Only disk 1 uses firstCapacity; every later disk has the full capacity.
        room = capacity;
    }
    ends.push_back(end);
    return ends;
}

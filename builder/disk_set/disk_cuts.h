/* Where a finished self-extractor may be cut between two disks. The stub
   reads a record signature, a local header with its name and extra field,
   and an entry's 12-byte encryption header (or an AES entry's salt and
   password verifier) without changing disks, so none of them may be cut;
   entry data may cross. When the user skips an entry
   (an existing file kept), the stub passes over the rest of its data on the
   next disk in 4-byte steps looking for a signature, so a cut inside data
   leaves a multiple of 4 bytes before the next record. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StreamUnit {
    enum Rule {
        Whole,                          // no cut inside: a local header with all the stub reads with it
        Data,                           // a cut leaves a multiple of 4 bytes up to End
        Signed,                         // a record whose first 4 bytes are its signature
    };
    uint64_t Begin, End;                // [Begin, End), file offsets
    Rule Cut;
    std::string What;                   // named in a refusal
};

struct ArchiveLayout {
    std::vector<StreamUnit> Units;      // from the first local header to the end of the file, without gaps
    uint64_t DirectoryOffset;           // the first central directory header
    std::vector<uint64_t> CentralHeaders;   // file offset of every central directory header
};

// The archive of a finished self-extractor, walked as the stub walks it.
// BuildError when the records do not chain up as sfxmake writes them.
ArchiveLayout ReadArchiveLayout(const uint8_t *file, size_t size, uint64_t archiveOffset,
                                uint64_t endRecordOffset);

// Disk boundaries for a stream [begin, end) of the file: the end of each
// disk's part, the last one `end`. Disk 1 takes at most firstCapacity
// bytes, every other disk capacity; each cut is the latest one allowed.
// BuildError when a unit cannot fit, or the set needs more than maxDisks.
std::vector<uint64_t> PlanCuts(const std::vector<StreamUnit> &units, uint64_t begin, uint64_t end,
                               uint64_t firstCapacity, uint64_t capacity, unsigned maxDisks);

/* The archive part of sfxmake --check: the ZIP archive of a finished
   self-extractor walked as the stub walks it, from ArchiveOffset record by
   record through the local headers, every entry deciphered, unpacked and
   checked against the CRC and size of its local header, and the central
   directory, which ZIP tools read, held against the local records. */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The first fault that a check finds: one line that names it.
struct CheckFault : std::runtime_error {
    explicit CheckFault(const std::string &text) : std::runtime_error(text) {}
};

[[noreturn]] void Fault(const std::string &text);

std::string Hex(uint64_t value);                // 0x1A2B
std::string EightDigits(uint32_t value);        // 001a2b3c, as CRCs are shown
std::string ShownText(std::string_view bytes);  // quoted; bytes outside printable ASCII as \xNN

struct WalkedName {
    std::string Bytes;                  // as the stub uses it: cut at its first NUL
    bool Folder;                        // it ends in a separator
};

struct ArchiveWalk {
    std::vector<WalkedName> Names;      // of every entry that has one, in archive order
    uint32_t Files = 0;
    uint32_t Folders = 0;
    uint32_t Nameless = 0;              // entries with an empty name, whose data the stub passes over
    uint32_t Encrypted = 0;             // file entries deciphered and checked
    uint64_t UnpackedBytes = 0;         // sum of the uncompressed sizes of all local headers
    uint64_t EndRecordOffset = 0;       // where the walk met the end record
    uint64_t ArchiveEnd = 0;            // just after the end record and its comment
};

struct ArchiveWalkInput {
    const uint8_t *Bytes;               // the whole file
    uint64_t Size;
    uint32_t ArchiveOffset;
    bool PasswordFlag;                  // SfxFlags has SFX_PASSWORD: the stub asks before the first run
    std::string_view Password;          // in the code page, as the stub's password box gives it; empty: none
    std::string_view Utf8Password;      // the same in UTF-8, from which the stub derives AES keys
};

// CheckFault for the first record or entry that the stub would refuse or
// extract wrongly.
ArchiveWalk WalkArchive(const ArchiveWalkInput &input);

/* A small ZIP writer for test fixtures that no ordinary tool makes: data
   descriptors without their signature, methods and flags the self-extractor
   refuses, disagreeing headers, ZIP64 fields. Each field is set on purpose. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FixtureEntry {
    std::string Name;
    std::string Content;                // plain content, stored (method field aside)
    uint16_t Flags = 0;                 // 1: encrypt with Password; 8: sizes in a descriptor
    uint16_t Method = 0;                // written as given; the data stay the stored content unless Data is given
    std::string Data;                   // when not empty: the data written in place of Content (e.g. its DEFLATE stream)
    bool DataEnciphered = false;        // with flag 1: Data are enciphered already (an AES entry's salt, verifier, data, code)
    std::string Password;
    bool DescriptorSignature = true;    // with flag 8: "PK\7\8" in front of the descriptor
    uint16_t Time = 0x6000;             // 12:00:00
    uint16_t Date = 0x5821;             // 2024-01-01
    uint16_t VersionMadeBy = 0x0314;    // Unix, 2.0
    std::string LocalExtra;
    std::string CentralExtra;
    int64_t LocalCrcDelta = 0;          // added to the CRC in the local header only (when flag 8 is clear)
    bool Zip64Sizes = false;            // 0xFFFFFFFF sizes with a ZIP64 extra field in the central directory
    uint64_t Zip64Size = 0;             // with Zip64Sizes: the original size that field gives, when not 0
    int64_t ExternalAttributes = -1;    // -1: the MS-DOS folder bit for a name ending in '/', else archive
};

// The archive; `prefix` bytes come first and the offsets count from the
// archive's own start, as in a file that was put behind something else.
// `zip64End` adds a ZIP64 end record and its locator, as streaming writers
// do, while the plain end record keeps every value.
std::string MakeFixtureZip(const std::vector<FixtureEntry> &entries, const std::string &prefix = "",
                           const std::string &comment = "", bool zip64End = false);

// An Info-ZIP Unicode Path field (0x7075) for `storedName`, with its CRC
// plus `crcDelta`.
std::string UnicodePathField(const std::string &storedName, const std::string &utf8Name, uint32_t crcDelta = 0);

// Flags of every central directory record of a plain archive.
std::vector<uint16_t> CentralFlags(const std::string &zip);

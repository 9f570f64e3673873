/* The ZIP records that sfxmake reads and writes (ZIP application note,
   section 4.3), packed and pinned with size asserts, and their constants. */
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct LocalFileHeader {
    uint32_t Signature;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t ModTime;               // DOS time, local
    uint16_t ModDate;               // DOS date, local
    uint32_t Crc32;
    uint32_t CompressedSize;        // with the 12-byte encryption header
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
};

struct CentralFileHeader {
    uint32_t Signature;
    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t ModTime;
    uint16_t ModDate;
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
    uint16_t CommentLength;
    uint16_t DiskNumberStart;
    uint16_t InternalAttributes;
    uint32_t ExternalAttributes;
    uint32_t LocalHeaderOffset;
};

struct EndOfCentralDirectory {
    uint32_t Signature;
    uint16_t DiskNumber;
    uint16_t CentralDirectoryDisk;
    uint16_t EntriesOnDisk;
    uint16_t TotalEntries;
    uint32_t CentralDirectorySize;
    uint32_t CentralDirectoryOffset;
    uint16_t CommentLength;
};

// Written by streaming writers (size unknown in advance) and for archives
// past the 32-bit limits: a 64-bit end record and, right in front of the
// plain end record, the locator that points at it.
struct Zip64EndRecord {
    uint32_t Signature;
    uint64_t RecordSize;            // bytes after this field
    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint32_t DiskNumber;
    uint32_t CentralDirectoryDisk;
    uint64_t EntriesOnDisk;
    uint64_t TotalEntries;
    uint64_t CentralDirectorySize;
    uint64_t CentralDirectoryOffset;
};

struct Zip64Locator {
    uint32_t Signature;
    uint32_t EndRecordDisk;
    uint64_t EndRecordOffset;       // from the archive's first byte
    uint32_t TotalDisks;
};

struct DataDescriptor {
    uint32_t Signature;             // optional in the format; the stub skips exactly 16 bytes, so always written
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
};

struct ExtraFieldHeader {
    uint16_t Tag;
    uint16_t Size;                  // bytes of data after this header
};
#pragma pack(pop)

static_assert(sizeof(LocalFileHeader) == 30, "local file header layout");
static_assert(sizeof(CentralFileHeader) == 46, "central directory header layout");
static_assert(offsetof(CentralFileHeader, LocalHeaderOffset) == 42, "central directory header layout");
static_assert(sizeof(EndOfCentralDirectory) == 22, "end of central directory layout");
static_assert(sizeof(Zip64EndRecord) == 56, "ZIP64 end of central directory layout");
static_assert(sizeof(Zip64Locator) == 20, "ZIP64 end of central directory locator layout");
static_assert(sizeof(DataDescriptor) == 16, "the stub skips 16 bytes after data with flag bit 3");
static_assert(sizeof(ExtraFieldHeader) == 4, "extra field header layout");

constexpr uint32_t SIG_LOCAL_HEADER = 0x04034B50;       // "PK\3\4"
constexpr uint32_t SIG_CENTRAL_HEADER = 0x02014B50;     // "PK\1\2"
constexpr uint32_t SIG_END_RECORD = 0x06054B50;         // "PK\5\6"
constexpr uint32_t SIG_DATA_DESCRIPTOR = 0x08074B50;    // "PK\7\8"
constexpr uint32_t SIG_SPAN_ONE_DISK = 0x30304B50;      // "PK00": made for spanning, fits on one disk; readers pass over it
constexpr uint32_t SIG_ZIP64_END_RECORD = 0x06064B50;   // "PK\6\6"
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064B50;      // "PK\6\7"

constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;         // traditional encryption, or AES with method 99
constexpr uint16_t ZIP_FLAG_DESCRIPTOR = 0x0008;        // sizes and CRC follow the data
constexpr uint16_t ZIP_FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;              // name and comment are UTF-8
constexpr uint16_t ZIP_FLAG_MASKED_HEADERS = 0x2000;    // central directory encryption

constexpr uint16_t ZIP_METHOD_STORED = 0;
constexpr uint16_t ZIP_METHOD_DEFLATE = 8;

constexpr uint16_t ZIP_VERSION_STORED = 10;             // 1.0: stored files
constexpr uint16_t ZIP_VERSION_DEFLATE = 20;            // 2.0: DEFLATE, folders, traditional encryption
constexpr uint16_t ZIP_VERSION_ZIP64 = 45;              // 4.5: ZIP64 records
constexpr uint16_t ZIP_VERSION_AES = 51;                // 5.1: AES entries (method 99)
constexpr uint16_t ZIP_MADE_BY_FAT = 0x0014;            // host 0 (MS-DOS/Windows attributes), version 2.0

constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr uint16_t EXTRA_NTFS = 0x000A;                 // reserved word, then attributes; 1 = three FILETIMEs
constexpr uint16_t EXTRA_EXTENDED_TIMESTAMP = 0x5455;  // flags, then UTC seconds since 1970 per flag bit
constexpr uint8_t  TIMESTAMP_MODIFIED = 0x01;           // flag bit 0: the modification time follows
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;         // Info-ZIP Unicode Path: version, CRC of the name, UTF-8 name
constexpr uint8_t  UNICODE_PATH_VERSION = 1;

constexpr uint32_t DOS_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t DOS_ATTRIBUTE_ARCHIVE = 0x20;

// 0xFFFFFFFF and 0xFFFF in these fields mean "see the ZIP64 record", so the
// largest plain values are one less.
constexpr uint64_t ZIP32_VALUE_MAX = 0xFFFFFFFEu;
constexpr uint32_t ZIP32_ENTRIES_MAX = 0xFFFEu;
constexpr uint32_t ZIP_COMMENT_MAX = 0xFFFFu;

constexpr uint32_t ENCRYPTION_HEADER_SIZE = 12;

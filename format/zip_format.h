/* The ZIP records that the stub reads and sfxmake reads and writes (ZIP
   application note, section 4.3), packed and pinned with size asserts, and
   their constants. Compiled as C by the stub and as C++ by sfxmake: change
   it, change both. Every record that starts with a signature is defined by
   the fields after it, the part that the stub reads once the signature has
   told it what comes; sfxmake's whole records put the signature in front. */
#ifndef KORVEL_ZIP_FORMAT_H
#define KORVEL_ZIP_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#define ZIP_SIGNATURE_SIZE 4

#pragma pack(push, 1)
typedef struct LocalHeaderFields {
    uint16_t VersionNeeded;
    uint16_t Flags;                 /* ZIP_FLAG_* */
    uint16_t Method;                /* ZIP_METHOD_* */
    uint16_t ModTime;               /* DOS time, local */
    uint16_t ModDate;               /* DOS date, local */
    uint32_t Crc32;                 /* of the uncompressed data; 0 in an AE-2 entry */
    uint32_t CompressedSize;        /* with the encryption header, or AES salt, verifier and code */
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
} LocalHeaderFields;

typedef struct CentralHeaderFields {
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
} CentralHeaderFields;

typedef struct EndRecordFields {
    uint16_t DiskNumber;
    uint16_t CentralDirectoryDisk;
    uint16_t EntriesOnDisk;
    uint16_t TotalEntries;          /* entries of the whole archive */
    uint32_t CentralDirectorySize;
    uint32_t CentralDirectoryOffset;
    uint16_t CommentLength;
} EndRecordFields;

/* Written by streaming writers (size unknown in advance) and for archives
   past the 32-bit limits: a 64-bit end record and, right in front of the
   plain end record, the locator that points at it. */
typedef struct Zip64EndRecordFields {
    uint64_t RecordSize;            /* bytes after this field */
    uint16_t VersionMadeBy;
    uint16_t VersionNeeded;
    uint32_t DiskNumber;
    uint32_t CentralDirectoryDisk;
    uint64_t EntriesOnDisk;
    uint64_t TotalEntries;
    uint64_t CentralDirectorySize;
    uint64_t CentralDirectoryOffset;
} Zip64EndRecordFields;

typedef struct Zip64LocatorFields {
    uint32_t EndRecordDisk;
    uint64_t EndRecordOffset;       /* from the archive's first byte */
    uint32_t TotalDisks;
} Zip64LocatorFields;

/* The signature in front is optional in the format; sfxmake always writes
   it, and the stub skips exactly ZIP_SIGNATURE_SIZE + 12 bytes after data
   with ZIP_FLAG_DESCRIPTOR. */
typedef struct DataDescriptorFields {
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
} DataDescriptorFields;

typedef struct ExtraFieldHeader {
    uint16_t Tag;                   /* EXTRA_* */
    uint16_t Size;                  /* bytes of data after this header */
} ExtraFieldHeader;
#pragma pack(pop)

static_assert(sizeof(LocalHeaderFields) == 30 - ZIP_SIGNATURE_SIZE, "local file header layout");
static_assert(offsetof(LocalHeaderFields, NameLength) == 22, "local file header layout");
static_assert(sizeof(CentralHeaderFields) == 46 - ZIP_SIGNATURE_SIZE, "central directory header layout");
static_assert(offsetof(CentralHeaderFields, NameLength) == 24, "central directory header layout");
static_assert(offsetof(CentralHeaderFields, LocalHeaderOffset) == 38, "central directory header layout");
static_assert(sizeof(EndRecordFields) == 22 - ZIP_SIGNATURE_SIZE, "end of central directory layout");
static_assert(offsetof(EndRecordFields, TotalEntries) == 6, "end of central directory layout");
static_assert(sizeof(Zip64EndRecordFields) == 56 - ZIP_SIGNATURE_SIZE, "ZIP64 end of central directory layout");
static_assert(sizeof(Zip64LocatorFields) == 20 - ZIP_SIGNATURE_SIZE, "ZIP64 end of central directory locator layout");
static_assert(sizeof(DataDescriptorFields) == 12, "the stub skips 16 bytes after data with flag bit 3");
static_assert(sizeof(ExtraFieldHeader) == 4, "extra field header layout");

#define SIG_LOCAL_HEADER     0x04034B50u  /* "PK\3\4" */
#define SIG_CENTRAL_HEADER   0x02014B50u  /* "PK\1\2" */
#define SIG_END_RECORD       0x06054B50u  /* "PK\5\6" */
#define SIG_DATA_DESCRIPTOR  0x08074B50u  /* "PK\7\8"; also in front of the first disk of a disk set */
#define SIG_SPAN_ONE_DISK    0x30304B50u  /* "PK00": made for spanning, fits on one disk; readers pass over it */
#define SIG_ZIP64_END_RECORD 0x06064B50u  /* "PK\6\6" */
#define SIG_ZIP64_LOCATOR    0x07064B50u  /* "PK\6\7" */

#define ZIP_FLAG_ENCRYPTED         0x0001  /* traditional encryption, or AES with ZIP_METHOD_AES */
#define ZIP_FLAG_DESCRIPTOR        0x0008  /* sizes and CRC follow the data */
#define ZIP_FLAG_STRONG_ENCRYPTION 0x0040
#define ZIP_FLAG_UTF8              0x0800  /* name and comment are UTF-8 */
#define ZIP_FLAG_MASKED_HEADERS    0x2000  /* central directory encryption */

/* Compression methods. */
#define ZIP_METHOD_STORED   0     /* the data as they are */
#define ZIP_METHOD_DEFLATE  8     /* RFC 1951 */
#define ZIP_METHOD_AES      99    /* AES entry: the real method is in its EXTRA_AES field */

/* The methods that the stub unpacks, also as the real method of an AES
   entry: what sfxmake lets into an archive and what --check passes.
   ExtractEntry in the stub and --check's walk each have a case per method:
   a method added here is added there, and the count below makes the
   compiler say so. */
#define ZIP_UNPACKED_METHOD_COUNT 2
#define ZIP_UNPACKED_METHODS_TEXT "stored (0) and DEFLATE (8)"
static inline int ZipMethodIsUnpacked(uint32_t method)
{
    return method == ZIP_METHOD_STORED || method == ZIP_METHOD_DEFLATE;
}

#define ZIP_VERSION_STORED   10       /* 1.0: stored files */
#define ZIP_VERSION_DEFLATE  20       /* 2.0: DEFLATE, folders, traditional encryption */
#define ZIP_VERSION_ZIP64    45       /* 4.5: ZIP64 records */
#define ZIP_VERSION_AES      51       /* 5.1: AES entries (ZIP_METHOD_AES) */
#define ZIP_MADE_BY_FAT      0x0014   /* host 0 (MS-DOS/Windows attributes), version 2.0 */

/* Extra field ids. */
#define EXTRA_ZIP64              0x0001
#define EXTRA_NTFS               0x000A  /* reserved u32, then attributes: tag u16, size u16, data */
#define EXTRA_NTFS_TIMES         0x0001  /* NTFS attribute: modification, access, creation FILETIME */
#define EXTRA_EXTENDED_TIMESTAMP 0x5455  /* flags byte, then UTC seconds since 1970 for each flag bit set */
#define TIMESTAMP_MODIFIED       0x01    /* flag bit 0: the modification time follows */
#define EXTRA_UNICODE_PATH       0x7075  /* Info-ZIP Unicode Path: version, CRC of the name, UTF-8 name */
#define UNICODE_PATH_VERSION     1
#define EXTRA_AES                0x9901  /* version u16, vendor "AE", strength u8, real method u16 (zip_aes.h) */

/* The bytes of a local extra field that the stub reads, into its 2,048-byte
   input buffer: an AES field (or a time field) that does not lie whole
   inside them is not there for the stub, and --zip and --check hold the same
   bound. Writers put these fields in short extra fields; reading all of one
   (up to 65,535 bytes) would cost the stub a buffer of that size. */
#define ZIP_EXTRA_READ_MAX       2048

#define DOS_ATTRIBUTE_DIRECTORY 0x10u
#define DOS_ATTRIBUTE_ARCHIVE   0x20u

/* 0xFFFFFFFF and 0xFFFF in these fields mean "see the ZIP64 record", so the
   largest plain values are one less. */
#define ZIP32_VALUE_MAX    0xFFFFFFFEu
#define ZIP32_ENTRIES_MAX  0xFFFEu
#define ZIP_COMMENT_MAX    0xFFFFu

#define ENCRYPTION_HEADER_SIZE 12       /* traditional encryption, in front of the data; counts in its compressed size */

#ifdef __cplusplus
/* sfxmake's whole records: the signature, then the fields. */
#pragma pack(push, 1)
struct ZipSignature {
    uint32_t Signature;             /* SIG_* */
};
struct LocalFileHeader : ZipSignature, LocalHeaderFields {};
struct CentralFileHeader : ZipSignature, CentralHeaderFields {};
struct EndOfCentralDirectory : ZipSignature, EndRecordFields {};
struct Zip64EndRecord : ZipSignature, Zip64EndRecordFields {};
struct Zip64Locator : ZipSignature, Zip64LocatorFields {};
struct DataDescriptor : ZipSignature, DataDescriptorFields {};
#pragma pack(pop)

static_assert(sizeof(LocalFileHeader) == 30, "local file header layout");
static_assert(sizeof(CentralFileHeader) == 46, "central directory header layout");
static_assert(sizeof(EndOfCentralDirectory) == 22, "end of central directory layout");
static_assert(sizeof(Zip64EndRecord) == 56, "ZIP64 end of central directory layout");
static_assert(sizeof(Zip64Locator) == 20, "ZIP64 end of central directory locator layout");
static_assert(sizeof(DataDescriptor) == 16, "the stub skips 16 bytes after data with flag bit 3");
#endif

#endif

/* An existing ZIP archive to be wrapped with --zip: read through its central
   directory and rewritten so that the stub, which walks local headers only,
   finds sizes and CRC in every local header. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "code_page.h"
#include "system/mapped_file.h"
#include "packing/zip_writer.h"

struct WrappedEntry {
    ZipEntry Header;                    // as it will be written
    uint64_t DataOffset;                // of its data (encryption header included) in the source archive
    bool DescriptorDropped;             // flag bit 3 was cleared: sizes now in the local header only
};

struct WrappedZip {
    std::unique_ptr<MappedFile> File;   // the source archive
    std::vector<WrappedEntry> Entries;  // in central directory order
    std::string Comment;                // the archive comment
    uint64_t TotalSize = 0;             // uncompressed bytes of all entries
    size_t DescriptorsDropped = 0;      // entries whose flag bit 3 was cleared
    bool AnyEncrypted = false;          // some entry needs a password
};

// Reads and checks the archive. Names without the UTF-8 flag are read in
// `namesCodePage` (--zip-names) when it is not 0, else as UTF-8 when they are
// well-formed UTF-8 and not ASCII, else in the DOS code page that pairs with
// `codePage`; a matching Unicode Path field wins over both. ZIP64 records
// whose values all fit in 32 bits are dropped. BuildError for larger ZIP64
// values, split archives, a method other than stored or DEFLATE, strong
// encryption, a name longer than 200 bytes, not representable or refused by
// the stub's name rules, an AES field that the stub would not find, a central
// directory that its end record does not count or measure whole, damaged
// records.
WrappedZip ReadZipToWrap(const std::filesystem::path &path, const CodePage &codePage, unsigned namesCodePage = 0);

void WriteWrappedEntries(ZipWriter &writer, const WrappedZip &zip);

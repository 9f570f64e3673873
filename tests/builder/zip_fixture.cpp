/* The fixture writer. */
#include "zip_fixture.h"

#include "test_support.h"

namespace {

// Appends the low 16 bits of value, low byte first; higher bits are dropped, so 0x12345 writes 45
// 23.
void Put16(std::string &out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Two Put16 calls give little-endian order, so 0x04034B50 becomes the bytes 50 4B 03 04.
void Put32(std::string &out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string &out, uint64_t value)
{
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

} // namespace

std::string MakeFixtureZip(const std::vector<FixtureEntry> &entries, const std::string &prefix,
                           const std::string &comment, bool zip64End)
{
    std::string archive, central;
    for (const FixtureEntry &entry : entries) {
        // The CRC is always taken over Content, so a Data override such as a DEFLATE stream still
        // carries the CRC of what it decodes to.
        uint32_t crc = ZlibCrc(entry.Content);
        std::string data = entry.Data.empty() ? entry.Content : entry.Data;
        // With flag 1, an 11-byte header and a check byte are enciphered through ZipCipher ahead
        // of the data, byte by byte; with DataEnciphered set the data go out as given.
        if ((entry.Flags & 1) && !entry.DataEnciphered) {
            ZipCipher cipher(entry.Password);
            std::string header = "0123456789A";
            // With flag 8 the check byte is Time's high byte, otherwise the CRC's top byte; the
            // default Time 0x6000 gives 0x60.
            header += static_cast<char>((entry.Flags & 8) ? entry.Time >> 8 : crc >> 24);   // the check byte
            std::string enciphered;
            for (char c : header + data)
                enciphered += static_cast<char>(cipher.Encrypt(static_cast<uint8_t>(c)));
            data = enciphered;
        }
        bool descriptor = entry.Flags & 8;
        // Offsets count from the archive's own start, because the prefix is only put in front at
        // the return.
        uint32_t offset = static_cast<uint32_t>(archive.size());
        // For an encrypted entry the compressed size includes the 12 header bytes, while size
        // stays the Content length.
        uint32_t compressed = static_cast<uint32_t>(data.size()), size = static_cast<uint32_t>(entry.Content.size());

        Put32(archive, 0x04034B50);                                     // local header signature
        Put16(archive, 20);                                             // version needed
        Put16(archive, entry.Flags);
        Put16(archive, entry.Method);
        Put16(archive, entry.Time);
        Put16(archive, entry.Date);
        // Only the local CRC gets LocalCrcDelta, so a nonzero delta makes local and central
        // headers disagree; the sum wraps to 32 bits.
        Put32(archive, descriptor ? 0 : static_cast<uint32_t>(crc + entry.LocalCrcDelta));   // streaming writers leave 0
        Put32(archive, descriptor ? 0 : compressed);
        Put32(archive, descriptor ? 0 : size);
        Put16(archive, static_cast<uint32_t>(entry.Name.size()));
        Put16(archive, static_cast<uint32_t>(entry.LocalExtra.size()));
        archive += entry.Name + entry.LocalExtra + data;
        // The descriptor carries the real CRC and sizes after the data; without
        // DescriptorSignature it is 12 bytes with no signature.
        if (descriptor) {
            if (entry.DescriptorSignature)
                Put32(archive, 0x08074B50);
            Put32(archive, crc);
            Put32(archive, compressed);
            Put32(archive, size);
        }

        std::string extra = entry.CentralExtra;
        // Original size comes first, then the compressed size as its low 32 bits and a zero high
        // half: 16 bytes after tag and length.
        if (entry.Zip64Sizes) {
            Put16(extra, 0x0001);                                       // ZIP64 extended information
            Put16(extra, 16);
            Put64(extra, entry.Zip64Size ? entry.Zip64Size : size);     // original size, 8 bytes
            Put32(extra, compressed); Put32(extra, 0);                  // compressed size, 8 bytes
        }
        Put32(central, 0x02014B50);                                     // central header signature
        Put16(central, entry.VersionMadeBy);
        Put16(central, entry.Zip64Sizes ? 45 : 20);                     // version needed
        Put16(central, entry.Flags);
        Put16(central, entry.Method);
        Put16(central, entry.Time);
        Put16(central, entry.Date);
        Put32(central, crc);
        // 0xFFFFFFFF in both size fields sends a reader to the ZIP64 extra field.
        Put32(central, entry.Zip64Sizes ? 0xFFFFFFFF : compressed);
        Put32(central, entry.Zip64Sizes ? 0xFFFFFFFF : size);
        Put16(central, static_cast<uint32_t>(entry.Name.size()));
        Put16(central, static_cast<uint32_t>(extra.size()));
        Put16(central, 0);                                              // comment length
        Put16(central, 0);                                              // disk number start
        Put16(central, 0);                                              // internal attributes
        // A negative ExternalAttributes picks 0x10 for a name ending in '/' and 0x20 for any
        // other.
        Put32(central, entry.ExternalAttributes >= 0 ? static_cast<uint32_t>(entry.ExternalAttributes)
                       : entry.Name.back() == '/' ? 0x10 : 0x20);           // external attributes
        Put32(central, offset);
        central += entry.Name + extra;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    // The ZIP64 end record and its locator sit between the central directory and the plain end
    // record; the locator points back to recordAt.
    if (zip64End) {
        uint64_t recordAt = archive.size();
        Put32(archive, 0x06064B50);                                     // ZIP64 end record signature
        // 44 covers two 16-bit versions, two 32-bit disk numbers and four 64-bit values.
        Put64(archive, 44);                                             // size of the rest
        Put16(archive, 45);                                             // version made by
        Put16(archive, 45);                                             // version needed
        Put32(archive, 0);                                              // this disk
        Put32(archive, 0);                                              // disk of the central directory
        Put64(archive, entries.size());
        Put64(archive, entries.size());
        Put64(archive, central.size());
        Put64(archive, directoryOffset);
        Put32(archive, 0x07064B50);                                     // locator signature
        Put32(archive, 0);                                              // disk of the ZIP64 end record
        Put64(archive, recordAt);
        Put32(archive, 1);                                              // disks in all
    }
    // The plain end record keeps the real values even with the ZIP64 record present; its counts
    // are cut to 16 bits.
    Put32(archive, 0x06054B50);                                         // end record signature
    Put16(archive, 0);                                                  // this disk
    Put16(archive, 0);                                                  // disk of the central directory
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(central.size()));
    Put32(archive, directoryOffset);
    Put16(archive, static_cast<uint32_t>(comment.size()));
    archive += comment;
    return prefix + archive;
}

std::vector<uint16_t> CentralFlags(const std::string &zip)
{
    // The last end-record signature marks the end record; the entry count is at +10 and the
    // directory offset at +16, read as a position in zip, so the archive must start at byte 0.
    uint64_t end = zip.rfind(std::string("PK\005\006", 4));
    uint64_t at = U32(zip, end + 16);
    std::vector<uint16_t> flags;
    for (unsigned i = 0; i < U16(zip, end + 10); i++) {
        flags.push_back(U16(zip, at + 8));
        // Each central record is 46 fixed bytes plus name, extra field and comment, whose lengths
        // sit at +28, +30 and +32.
        at += 46 + U16(zip, at + 28) + U16(zip, at + 30) + U16(zip, at + 32);
    }
    return flags;
}

std::string UnicodePathField(const std::string &storedName, const std::string &utf8Name, uint32_t crcDelta)
{
    std::string field;
    Put16(field, 0x7075);
    // The length counts the version byte, the 4-byte CRC and the name, so a 4-byte utf8Name gives
    // 9.
    Put16(field, static_cast<uint32_t>(5 + utf8Name.size()));
    field += '\x01';                                                   // version
    // A nonzero crcDelta makes the CRC disagree with storedName.
    Put32(field, ZlibCrc(storedName) + crcDelta);
    return field + utf8Name;
}

/* Walking the archive of a finished self-extractor the way the stub does:
   sizes, CRC and flags come from the local headers only, central directory
   records are passed over, the first end record ends the walk. Whatever the
   stub would refuse, or extract into something other than what was packed,
   is a fault; so is a central directory that tells ZIP tools of other files
   than the local records hold. */
#include "check/archive_walk_check.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "format/entry_name.h"
#include "byte_layout.h"
#include "check/stub_decoder.h"
#include "format/config_record.h"
#include "packing/aes_encryption.h"
#include "packing/traditional_encryption.h"
#include "format/zip_format.h"

namespace {

constexpr size_t CipherChunk = 65536;   // deciphered stored data pass through a buffer of this size

// A record of the walk, kept to hold the central directory against the
// local records.
template <class Header>
struct Record {
    uint64_t At;                        // file offset of its signature
    Header Fields;
    std::string Name;                   // whole, NUL bytes included
};

struct Walk {
    const ArchiveWalkInput &In;
    uint64_t At;                        // the stub's file position: the next byte it reads
    ArchiveWalk Result;
    std::vector<Record<LocalFileHeader>> Locals;
    std::vector<Record<CentralFileHeader>> Centrals;
};

const std::string ShownDifferently = "; ZIP tools show other files than the program writes";

struct Unpacked {
    uint32_t Crc;
    uint64_t Size;
};

bool Fits(const Walk &walk, uint64_t at, uint64_t count)
{
    return RangeFits(at, count, walk.In.Size);
}

template <class Layout>
Layout Read(const Walk &walk, uint64_t at)
{
    return ReadLayout<Layout>(walk.In.Bytes, walk.In.Size, at, "a record");
}

std::string Count(uint64_t value)
{
    return std::to_string(value);
}

// The name as the stub reads it: at most 200 bytes, then at the position
// after it.
std::string ReadName(Walk &walk, uint16_t length, const std::string &record)
{
    if (length > SFX_NAME_MAX)
        Fault(record + ": its name is " + Count(length) + " bytes; the program refuses names longer than " +
              Count(SFX_NAME_MAX));
    if (!Fits(walk, walk.At, length))
        Fault(record + ": the file ends inside its name");
    std::string name(reinterpret_cast<const char *>(walk.In.Bytes + walk.At), length);
    walk.At += length;
    return name;
}

Unpacked CrcOfStored(const uint8_t *data, uint64_t size, TraditionalEncryptor *cipher)
{
    if (!cipher)
        return {libdeflate_crc32(0, data, size), size};
    std::vector<uint8_t> chunk(CipherChunk);
    uint32_t crc = 0;
    for (uint64_t done = 0; done < size;) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(size - done, chunk.size()));
        std::memcpy(chunk.data(), data + done, part);
        cipher->Decrypt(chunk.data(), part);
        crc = libdeflate_crc32(crc, chunk.data(), part);
        done += part;
    }
    return {crc, size};
}

// The program's own decoder decides, with the program's bit buffer word: a
// stream it refuses is damaged whatever other decoders make of it. Data
// left in the entry after its stream are passed over, as the stub does.
Unpacked Inflate(const uint8_t *data, uint64_t size, TraditionalEncryptor *cipher,
                 const LocalFileHeader &header, const std::string &entry, const std::string &guess)
{
    std::unique_ptr<uint8_t[]> plain;
    if (cipher) {
        plain.reset(new uint8_t[size]);
        std::memcpy(plain.get(), data, size);
        cipher->Decrypt(plain.get(), size);
        data = plain.get();
    }
    StubInflation inflation = InflateAsTheProgram(data, size);
    if (!inflation.Accepted)
        Fault(entry + ": damaged DEFLATE data" + guess);
    if (inflation.Produced > header.UncompressedSize)
        Fault(entry + ": unpacks to more than the " + Count(header.UncompressedSize) +
              " bytes that its local header gives" + guess);
    return {inflation.Crc, inflation.Produced};
}

// The entry's data, already deciphered when `cipher` is null, unpacked as
// the stub unpacks them and compared with the local header. As in the stub,
// an entry without data is an empty file whatever its method says.
void CheckUnpacked(Walk &walk, const LocalFileHeader &header, const uint8_t *data, uint64_t dataSize,
                   TraditionalEncryptor *cipher, const std::string &entry, const std::string &guess,
                   bool crcRecorded)
{
    Unpacked unpacked{0, 0};
    static_assert(ZIP_UNPACKED_METHOD_COUNT == 2, "a case for every method ZipMethodIsUnpacked accepts");
    if (dataSize > 0) {
        if (!ZipMethodIsUnpacked(header.Method))
            Fault(entry + ": compression method " + Count(header.Method) + ", which the program cannot unpack");
        if (header.Method == ZIP_METHOD_STORED)
            unpacked = CrcOfStored(data, dataSize, cipher);
        else
            unpacked = Inflate(data, dataSize, cipher, header, entry, guess);
    }
    if (crcRecorded && unpacked.Crc != header.Crc32)
        Fault(entry + ": bad CRC " + EightDigits(unpacked.Crc) + " (should be " + EightDigits(header.Crc32) + ")" +
              guess);
    if (unpacked.Size != header.UncompressedSize)
        Fault(entry + ": unpacks to " + Count(unpacked.Size) + " bytes; its local header says " +
              Count(header.UncompressedSize));
}

void RequirePassword(const Walk &walk, const std::string &entry)
{
    if (!walk.In.PasswordFlag)
        Fault(entry + " is encrypted, but SfxFlags lacks SFX_PASSWORD: the program would not ask for the "
                      "password and stops at it");
    if (walk.In.Password.empty())
        Fault(entry + " is encrypted: give its password with --password-file, --password-stdin or "
                      "--password-prompt");
}

// An AES entry as the stub reads it: the field of the local header, salt
// and verifier, the code over the enciphered data, then the unpacked data
// against the CRC where AE-1 records one.
void CheckAesFileEntry(Walk &walk, LocalFileHeader header, std::string_view extra, const std::string &entry)
{
    AesField field;
    uint64_t dataSize = header.CompressedSize;
    std::string fault = LocalAesEntryFault(extra, dataSize, field);
    if (!fault.empty())
        Fault(entry + ": " + fault);
    uint32_t headerSize = AesHeaderSize(field.Strength);
    if (!Fits(walk, walk.At, dataSize))
        Fault(entry + ": its " + Count(dataSize) + " data bytes run past the end of the file");
    const uint8_t *salt = walk.In.Bytes + walk.At;
    AesCipher cipher(walk.In.Utf8Password, salt, field.Strength);
    if (std::memcmp(cipher.Verifier(), salt + headerSize - ZIP_AES_VERIFIER_SIZE, ZIP_AES_VERIFIER_SIZE) != 0)
        Fault(entry + ": wrong password (its AES password verifier differs)");
    uint64_t plainSize = dataSize - AesOverhead(field.Strength);
    std::unique_ptr<uint8_t[]> plain(new uint8_t[plainSize ? plainSize : 1]);
    std::memcpy(plain.get(), salt + headerSize, plainSize);
    cipher.Decipher(plain.get(), plainSize);
    uint8_t code[ZIP_AES_CODE_SIZE];
    cipher.Finish(code);
    if (std::memcmp(code, salt + headerSize + plainSize, ZIP_AES_CODE_SIZE) != 0)
        Fault(entry + ": its AES authentication code differs: the data were changed or damaged (the program "
                      "reports a bad CRC)");
    walk.At += dataSize;
    walk.Result.Encrypted++;
    header.Method = field.Method;
    CheckUnpacked(walk, header, plain.get(), plainSize, nullptr, entry, "", field.Version == ZIP_AES_VENDOR_AE1);
}

void CheckFileEntry(Walk &walk, const LocalFileHeader &header, std::string_view extra, const std::string &entry)
{
    uint64_t dataSize = header.CompressedSize;
    std::optional<TraditionalEncryptor> cipher;
    bool encrypted = header.Flags & ZIP_FLAG_ENCRYPTED;
    if (encrypted)
        RequirePassword(walk, entry);
    if (encrypted && header.Method == ZIP_METHOD_AES) {
        CheckAesFileEntry(walk, header, extra, entry);
        return;
    }
    if (encrypted) {
        if (dataSize < ENCRYPTION_HEADER_SIZE)
            Fault(entry + ": encrypted, but its " + Count(dataSize) + " data bytes cannot hold the 12-byte "
                          "encryption header");
        if (!Fits(walk, walk.At, ENCRYPTION_HEADER_SIZE))
            Fault(entry + ": the file ends inside its encryption header");
        cipher.emplace(walk.In.Password);
        uint8_t head[ENCRYPTION_HEADER_SIZE];
        std::memcpy(head, walk.In.Bytes + walk.At, sizeof head);
        cipher->Decrypt(head, sizeof head);
        // With a data descriptor the writer knew no CRC yet and took the
        // high byte of the DOS time instead.
        uint8_t expected = (header.Flags & ZIP_FLAG_DESCRIPTOR) ? static_cast<uint8_t>(header.ModTime >> 8)
                                                                : static_cast<uint8_t>(header.Crc32 >> 24);
        if (head[ENCRYPTION_HEADER_SIZE - 1] != expected)
            Fault(entry + ": wrong password (the check byte of its encryption header differs)");
        walk.At += ENCRYPTION_HEADER_SIZE;
        dataSize -= ENCRYPTION_HEADER_SIZE;
        walk.Result.Encrypted++;
    }
    if (!Fits(walk, walk.At, dataSize))
        Fault(entry + ": its " + Count(dataSize) + " data bytes run past the end of the file");
    const uint8_t *data = walk.In.Bytes + walk.At;
    walk.At += dataSize;
    CheckUnpacked(walk, header, data, dataSize, cipher ? &*cipher : nullptr, entry,
                  encrypted ? " (wrong password?)" : "", true);
}

// Entered just after the signature of the local header at `headerAt`.
void CheckEntry(Walk &walk, uint64_t headerAt)
{
    if (!Fits(walk, headerAt, sizeof(LocalFileHeader)))
        Fault("entry at " + Hex(headerAt) + ": the file ends inside its local header");
    auto header = Read<LocalFileHeader>(walk, headerAt);
    walk.At = headerAt + sizeof header;
    std::string name = ReadName(walk, header.NameLength, "entry at " + Hex(headerAt));
    walk.Locals.push_back({headerAt, header, name});
    if (!Fits(walk, walk.At, header.ExtraLength))
        Fault("entry at " + Hex(headerAt) + ": the file ends inside its extra field");
    std::string_view extra(reinterpret_cast<const char *>(walk.In.Bytes + walk.At), header.ExtraLength);
    walk.At += header.ExtraLength;
    walk.Result.UnpackedBytes += header.UncompressedSize;

    // Every later use of the name ends at its first NUL.
    name.resize(std::strlen(name.c_str()));
    const std::string entry = "entry " + ShownText(name);
    if (name.empty()) {
        walk.Result.Nameless++;
        walk.At += header.CompressedSize;
    } else if (!EntryNameIsSafe(name.c_str())) {
        Fault(entry + ": the program refuses this name, which leaves the destination folder, names a device or "
                      "holds a character that Windows does not allow");
    } else if (IsSeparator(name.back())) {
        // The stub skips a folder's data only when it records no uncompressed
        // size; otherwise it reads on right after the extra field.
        if (header.CompressedSize > 0 && header.UncompressedSize != 0)
            Fault(entry + ": a folder that records " + Count(header.UncompressedSize) +
                  " bytes of data, which the program would read as records");
        walk.Result.Folders++;
        walk.Result.Names.push_back({name, true});
        walk.At += header.CompressedSize;
    } else {
        CheckFileEntry(walk, header, extra, entry);
        walk.Result.Files++;
        walk.Result.Names.push_back({name, false});
    }
    if (header.Flags & ZIP_FLAG_DESCRIPTOR)
        walk.At += sizeof(DataDescriptor);
}

void SkipCentralRecord(Walk &walk, uint64_t recordAt)
{
    const std::string record = "central directory record at " + Hex(recordAt);
    if (!Fits(walk, recordAt, sizeof(CentralFileHeader)))
        Fault(record + ": the file ends inside it");
    auto central = Read<CentralFileHeader>(walk, recordAt);
    walk.At = recordAt + sizeof central;
    walk.Centrals.push_back({recordAt, central, ReadName(walk, central.NameLength, record)});
    walk.At += uint64_t(central.ExtraLength) + central.CommentLength;
}

// What ZIP tools take from the central directory is what the program takes
// from the local header: name, method, flags, CRC and sizes.
void CompareWithLocal(const Record<CentralFileHeader> &central, const Record<LocalFileHeader> &local)
{
    const std::string record = "central directory record at " + Hex(central.At);
    if (central.Name != local.Name)
        Fault(record + ": its name " + ShownText(central.Name) + " differs from the local header's " +
              ShownText(local.Name) + ShownDifferently);
    const CentralFileHeader &c = central.Fields;
    const LocalFileHeader &l = local.Fields;
    const struct {
        const char *What;
        const char *Verb;
        std::string Central, Local;
    } fields[] = {
        {"method", "differs", Count(c.Method), Count(l.Method)},
        {"flags", "differ", Hex(c.Flags), Hex(l.Flags)},
        {"CRC", "differs", EightDigits(c.Crc32), EightDigits(l.Crc32)},
        {"compressed size", "differs", Count(c.CompressedSize), Count(l.CompressedSize)},
        {"uncompressed size", "differs", Count(c.UncompressedSize), Count(l.UncompressedSize)},
    };
    for (const auto &field : fields)
        if (field.Central != field.Local)
            Fault(record + ": its " + field.What + " " + field.Central + " " + field.Verb + " from the local header's " +
                  field.Local + ShownDifferently);
}

// The end record counts and measures the directory that the walk met, and
// every central record names a local header of the walk, each one once. The
// directory's offsets count from the archive's first byte, wherever that
// lies in the file, as ZIP tools take them.
void CheckDirectory(Walk &walk, const EndOfCentralDirectory &end, uint64_t endAt)
{
    const std::string record = "end record at " + Hex(endAt);
    uint64_t directoryStart = walk.Centrals.empty() ? endAt : walk.Centrals.front().At;
    size_t count = walk.Centrals.size();
    if (end.TotalEntries != count || end.EntriesOnDisk != count)
        Fault(record + ": it counts " + Count(end.TotalEntries != count ? end.TotalEntries : end.EntriesOnDisk) +
              " entries, but the central directory holds " + Count(count));
    if (end.CentralDirectorySize != endAt - directoryStart)
        Fault(record + ": it gives the central directory " + Count(end.CentralDirectorySize) +
              " bytes, but its records take " + Count(endAt - directoryStart));
    if (end.CentralDirectoryOffset > directoryStart)
        Fault(record + ": its central directory offset " + Hex(end.CentralDirectoryOffset) +
              " lies past the directory, which begins at " + Hex(directoryStart));
    uint64_t base = directoryStart - end.CentralDirectoryOffset;
    std::vector<bool> listed(walk.Locals.size(), false);
    for (const Record<CentralFileHeader> &central : walk.Centrals) {
        uint64_t localAt = base + central.Fields.LocalHeaderOffset;
        // The walk meets the local headers in the order of their offsets.
        auto local = std::lower_bound(walk.Locals.begin(), walk.Locals.end(), localAt,
                                      [](const Record<LocalFileHeader> &l, uint64_t at) { return l.At < at; });
        if (local == walk.Locals.end() || local->At != localAt)
            Fault("central directory record at " + Hex(central.At) + ": it points at " + Hex(localAt) +
                  ", where the walk met no local header" + ShownDifferently);
        size_t index = static_cast<size_t>(local - walk.Locals.begin());
        if (listed[index])
            Fault("central directory record at " + Hex(central.At) + ": it lists the local header at " +
                  Hex(localAt) + " a second time" + ShownDifferently);
        listed[index] = true;
        CompareWithLocal(central, *local);
    }
    for (size_t i = 0; i < listed.size(); i++)
        if (!listed[i])
            Fault("entry " + ShownText(walk.Locals[i].Name) + " at " + Hex(walk.Locals[i].At) +
                  ": the central directory does not list it" + ShownDifferently);
}

void ReadEndRecord(Walk &walk, uint64_t recordAt)
{
    if (!Fits(walk, recordAt, sizeof(EndOfCentralDirectory)))
        Fault("end record at " + Hex(recordAt) + ": the file ends inside it");
    auto end = Read<EndOfCentralDirectory>(walk, recordAt);
    walk.Result.EndRecordOffset = recordAt;
    walk.Result.ArchiveEnd = recordAt + sizeof end + end.CommentLength;
    CheckDirectory(walk, end, recordAt);
}

} // namespace

void Fault(const std::string &text)
{
    throw CheckFault(text);
}

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string EightDigits(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string ShownText(std::string_view bytes)
{
    std::string shown = "\"";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

ArchiveWalk WalkArchive(const ArchiveWalkInput &input)
{
    Walk walk{input, input.ArchiveOffset, {}, {}, {}};
    for (;;) {
        uint64_t at = walk.At;
        if (!Fits(walk, at, 4))
            Fault("the file ends at " + Hex(input.Size) + ", before the record that the program reads at " +
                  Hex(at) + ": it is cut short");
        uint32_t signature = Read<uint32_t>(walk, at);
        walk.At = at + 4;
        if (signature == SIG_LOCAL_HEADER) {
            CheckEntry(walk, at);
        } else if (signature == SIG_CENTRAL_HEADER) {
            SkipCentralRecord(walk, at);
        } else if (signature == SIG_END_RECORD) {
            ReadEndRecord(walk, at);
            return walk.Result;
        } else if (signature != SIG_SPAN_ONE_DISK) {
            Fault("no ZIP record at " + Hex(at) + " (bytes " + EightDigits(__builtin_bswap32(signature)) +
                  "): the program stops with \"Invalid ZIP header\"");
        }
    }
}

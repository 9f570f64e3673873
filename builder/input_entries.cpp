/* Compressing, enciphering and writing the entries of the inputs. */
#include "input_entries.h"

#include <libdeflate.h>

#include <memory>
#include <vector>

#include "build_error.h"
#include "extra_fields.h"
#include "mapped_file.h"
#include "traditional_encryption.h"

namespace {

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

ZipEntry HeaderFor(const SourceEntry &source)
{
    ZipEntry entry;
    entry.Name = source.StoredName;
    entry.LocalTime = source.Time;
    entry.CentralTime = source.Time;
    entry.ExternalAttributes = source.IsFolder ? DOS_ATTRIBUTE_DIRECTORY : DOS_ATTRIBUTE_ARCHIVE;
    // The DOS time is wall-clock time of this machine's zone; the stub and
    // ZIP tools take the exact instant from this field wherever they run.
    entry.LocalExtra = MakeModifiedTimeField(source.ModifiedSeconds);
    // Names are stored in the code page for the stub (flag bit 11 clear);
    // ZIP tools on other systems find the real name in this field.
    if (!IsAscii(source.Utf8Name))
        entry.LocalExtra += MakeUnicodePathField(source.StoredName, source.Utf8Name);
    entry.CentralExtra = entry.LocalExtra;
    return entry;
}

void WriteFolder(ZipWriter &writer, const SourceEntry &source)
{
    ZipEntry entry = HeaderFor(source);
    entry.VersionNeeded = ZIP_VERSION_DEFLATE;
    writer.AddEntry(entry, {});
}

void WriteFile(ZipWriter &writer, const SourceEntry &source, libdeflate_compressor *compressor,
               const EntryOptions &options)
{
    MappedFile input(source.Path);
    if (input.Size() != source.Size)
        throw BuildError(source.Path.string() + " changed while sfxmake was reading it");
    ZipEntry entry = HeaderFor(source);
    entry.Crc32 = libdeflate_crc32(0, input.Data(), input.Size());
    entry.UncompressedSize = static_cast<uint32_t>(input.Size());

    // Compressed output must be strictly smaller to be kept: libdeflate
    // returns 0 when it does not fit, and the entry is stored.
    std::vector<uint8_t> compressed(input.Size() > 1 ? input.Size() - 1 : 0);
    size_t compressedSize = 0;
    if (!compressed.empty())
        compressedSize = libdeflate_deflate_compress(compressor, input.Data(), input.Size(), compressed.data(),
                                                     compressed.size());
    const uint8_t *data = input.Data();
    size_t dataSize = input.Size();
    entry.Method = ZIP_METHOD_STORED;
    entry.VersionNeeded = ZIP_VERSION_STORED;
    if (compressedSize > 0) {
        entry.Method = ZIP_METHOD_DEFLATE;
        entry.VersionNeeded = ZIP_VERSION_DEFLATE;
        data = compressed.data();
        dataSize = compressedSize;
    }

    if (options.Password.empty()) {
        entry.CompressedSize = static_cast<uint32_t>(dataSize);
        writer.AddEntry(entry, {{data, dataSize}});
        return;
    }
    if (dataSize > ZIP32_VALUE_MAX - ENCRYPTION_HEADER_SIZE)
        throw BuildError(source.Path.string() + " is too large to encrypt in a self-extractor");
    // Without flag bit 3 the check byte is the high byte of the CRC.
    std::array<uint8_t, 12> header = MakeEncryptionHeader(static_cast<uint8_t>(entry.Crc32 >> 24));
    std::vector<uint8_t> enciphered(data, data + dataSize);
    TraditionalEncryptor encryptor(options.Password);
    encryptor.Encrypt(header.data(), header.size());
    encryptor.Encrypt(enciphered.data(), enciphered.size());
    entry.Flags |= ZIP_FLAG_ENCRYPTED;
    entry.VersionNeeded = ZIP_VERSION_DEFLATE;
    entry.CompressedSize = static_cast<uint32_t>(ENCRYPTION_HEADER_SIZE + dataSize);
    writer.AddEntry(entry, {{header.data(), header.size()}, {enciphered.data(), enciphered.size()}});
}

} // namespace

void WriteInputEntries(ZipWriter &writer, const InputTree &tree, const EntryOptions &options)
{
    Compressor compressor(libdeflate_alloc_compressor(options.CompressionLevel), libdeflate_free_compressor);
    if (!compressor)
        throw BuildError("cannot set up compression at level " + std::to_string(options.CompressionLevel));
    for (const SourceEntry &source : tree.Entries) {
        if (source.IsFolder)
            WriteFolder(writer, source);
        else
            WriteFile(writer, source, compressor.get(), options);
    }
}

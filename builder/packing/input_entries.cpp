/* Compressing, enciphering and writing the entries of the inputs. Worker
   threads prepare entries (read, CRC, compress, encipher) into buffers of
   their own; the calling thread writes them in archive order. */
#include "packing/input_entries.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "build_error.h"
#include "packing/extra_fields.h"
#include "system/mapped_file.h"
#include "packing/ordered_work.h"
#include "packing/traditional_encryption.h"

namespace {

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

// Entries compressed ahead of the writer, per thread: enough that no thread
// waits for a slow entry before it, few enough that the input and output
// held at once stay a few entries' worth, however large the input.
constexpr size_t WindowEntriesPerThread = 4;
constexpr uint64_t WindowBytesPerThread = 16u << 20;

// AES entries of files smaller than this record no CRC (AE-2).
constexpr uint32_t AesCrcSizeMin = 20;

// One entry ready to be written: its header and the bytes after the header.
struct PreparedEntry {
    ZipEntry Header;
    std::unique_ptr<MappedFile> Input;  // the file, kept while Data points into it (stored, not enciphered)
    std::unique_ptr<uint8_t[]> Output;  // compressed and/or enciphered data, encryption header first
    const uint8_t *Data = nullptr;      // the entry's data as written: into Input or Output
    size_t DataSize = 0;
};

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

void PrepareFolder(const SourceEntry &source, PreparedEntry &prepared)
{
    prepared.Header = HeaderFor(source);
    prepared.Header.VersionNeeded = ZIP_VERSION_DEFLATE;
}

void PrepareFile(const SourceEntry &source, libdeflate_compressor *compressor, const EntryOptions &options,
                 PreparedEntry &prepared)
{
    prepared.Input = std::make_unique<MappedFile>(source.Path);
    const MappedFile &input = *prepared.Input;
    if (input.Size() != source.Size)
        throw BuildError(source.Path.string() + " changed while sfxmake was reading it");
    ZipEntry &entry = prepared.Header = HeaderFor(source);
    entry.Crc32 = libdeflate_crc32(0, input.Data(), input.Size());
    entry.UncompressedSize = static_cast<uint32_t>(input.Size());

    // With a password the encryption header (traditional) or the salt and
    // verifier (AES) go in front of the data, and AES's code after them, so
    // Output has room for them and, should the entry be stored, for a copy
    // of the file.
    bool encrypted = !options.Password.empty();
    bool aes = encrypted && options.Encryption != EntryEncryption::ZipCrypto;
    uint8_t strength = options.Encryption == EntryEncryption::Aes128 ? ZIP_AES_STRENGTH_128 : ZIP_AES_STRENGTH_256;
    size_t room = !encrypted ? 0 : aes ? AesHeaderSize(strength) : ENCRYPTION_HEADER_SIZE;
    size_t overhead = aes ? AesOverhead(strength) : room;
    // Compressed output must be strictly smaller to be kept: libdeflate
    // returns 0 when it does not fit, and the entry is stored.
    size_t compressedLimit = input.Size() > 1 ? input.Size() - 1 : 0;
    size_t capacity = encrypted ? overhead + input.Size() : compressedLimit;
    // new[] of bytes leaves them unfilled: only the pages that the
    // compressor writes take memory, not the whole bound.
    if (capacity > 0)
        prepared.Output.reset(new uint8_t[capacity]);
    size_t compressedSize = 0;
    if (compressedLimit > 0)
        compressedSize = libdeflate_deflate_compress(compressor, input.Data(), input.Size(),
                                                     prepared.Output.get() + room, compressedLimit);
    if (compressedSize > 0) {
        entry.Method = ZIP_METHOD_DEFLATE;
        entry.VersionNeeded = ZIP_VERSION_DEFLATE;
        prepared.Data = prepared.Output.get() + room;
        prepared.DataSize = compressedSize;
        prepared.Input.reset();
    } else {
        entry.Method = ZIP_METHOD_STORED;
        entry.VersionNeeded = ZIP_VERSION_STORED;
        prepared.Data = input.Data();
        prepared.DataSize = input.Size();
        if (!encrypted)
            prepared.Output.reset();
    }

    if (!encrypted) {
        entry.CompressedSize = static_cast<uint32_t>(prepared.DataSize);
        return;
    }
    if (prepared.DataSize > ZIP32_VALUE_MAX - overhead)
        throw BuildError(source.Path.string() + " is too large to encrypt in a self-extractor");
    uint8_t *enciphered = prepared.Output.get();
    if (prepared.Input) {
        if (prepared.DataSize > 0)
            std::memcpy(enciphered + room, prepared.Data, prepared.DataSize);
        prepared.Input.reset();
    }
    if (aes) {
        EncipherAesEntry(options.Password, strength, enciphered, prepared.DataSize);
        // AE-2 records no CRC: for a file of a few bytes the CRC of the plain
        // text would give it away to a search. Larger files keep it (AE-1),
        // a second check of the unpacked data, as the format's authors do.
        bool small = entry.UncompressedSize < AesCrcSizeMin;
        std::string field = MakeAesField(small ? ZIP_AES_VENDOR_AE2 : ZIP_AES_VENDOR_AE1, strength, entry.Method);
        if (small)
            entry.Crc32 = 0;
        entry.Method = ZIP_AES_METHOD;
        entry.VersionNeeded = ZIP_VERSION_AES;
        entry.LocalExtra += field;
        entry.CentralExtra += field;
    } else {
        // Without flag bit 3 the check byte is the high byte of the CRC.
        std::array<uint8_t, ENCRYPTION_HEADER_SIZE> header =
            MakeEncryptionHeader(static_cast<uint8_t>(entry.Crc32 >> 24));
        std::memcpy(enciphered, header.data(), header.size());
        TraditionalEncryptor encryptor(options.Password);
        encryptor.Encrypt(enciphered, ENCRYPTION_HEADER_SIZE + prepared.DataSize);
        entry.VersionNeeded = ZIP_VERSION_DEFLATE;
    }
    entry.Flags |= ZIP_FLAG_ENCRYPTED;
    prepared.Data = enciphered;
    prepared.DataSize += overhead;
    entry.CompressedSize = static_cast<uint32_t>(prepared.DataSize);
}

} // namespace

unsigned DefaultCompressionThreads()
{
    unsigned cores = std::thread::hardware_concurrency();      // 0 when unknown
    return std::clamp(cores, 1u, CompressionThreadsMax);
}

void WriteInputEntries(ZipWriter &writer, const InputTree &tree, const EntryOptions &options)
{
    if (options.Threads < 1 || options.Threads > CompressionThreadsMax)
        throw BuildError("the number of threads must be 1 to " + std::to_string(CompressionThreadsMax));
    const std::vector<SourceEntry> &sources = tree.Entries;
    BuildProgress progress;
    progress.BytesTotal = tree.TotalSize;
    progress.FilesTotal = static_cast<size_t>(
        std::count_if(sources.begin(), sources.end(), [](const SourceEntry &source) { return !source.IsFolder; }));
    // No more threads, and compressors, than files to compress.
    unsigned threads =
        static_cast<unsigned>(std::min<size_t>(options.Threads, std::max<size_t>(progress.FilesTotal, 1)));
    std::vector<Compressor> compressors;
    for (unsigned thread = 0; thread < threads; thread++) {
        compressors.emplace_back(libdeflate_alloc_compressor(options.CompressionLevel), libdeflate_free_compressor);
        if (!compressors.back())
            throw BuildError("cannot set up compression at level " + std::to_string(options.CompressionLevel));
    }
    if (options.Progress)
        options.Progress(progress);

    // One slot per entry; a slot holds buffers only from its preparing to its
    // writing, which the window keeps to a few entries at a time.
    std::vector<PreparedEntry> prepared(sources.size());
    auto weight = [&](size_t item) { return sources[item].IsFolder ? uint64_t{0} : sources[item].Size; };
    auto prepare = [&](size_t item, unsigned worker) {
        if (sources[item].IsFolder)
            PrepareFolder(sources[item], prepared[item]);
        else
            PrepareFile(sources[item], compressors[worker].get(), options, prepared[item]);
    };
    auto write = [&](size_t item) {
        PreparedEntry entry = std::move(prepared[item]);
        std::vector<ByteSpan> data;
        if (entry.DataSize > 0)
            data.push_back({entry.Data, entry.DataSize});
        writer.AddEntry(entry.Header, data);
        if (!sources[item].IsFolder) {
            progress.FilesDone++;
            progress.BytesDone += sources[item].Size;
        }
        if (options.Progress)
            options.Progress(progress);
    };
    WorkWindow window{WindowEntriesPerThread * threads, WindowBytesPerThread * threads};
    RunInOrder(sources.size(), threads, window, weight, prepare, write);
}

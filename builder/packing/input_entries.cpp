/* Compressing, enciphering and writing the entries of the inputs. Worker
   threads prepare entries (read, CRC, compress, encipher) into buffers of
   their own; the calling thread writes them in archive order. */
#include "packing/input_entries.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "build_error.h"
#include "packing/deflate_chunks.h"
#include "packing/extra_fields.h"
#include "system/mapped_file.h"
#include "packing/ordered_work.h"
#include "packing/traditional_encryption.h"
#include "system/random_bytes.h"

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
        entry.Method = ZIP_METHOD_AES;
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

// What the threads work on: a whole entry, or one chunk of a large file.
struct WorkItem {
    size_t Source;                      // index of the entry in the input tree
    size_t Chunk;                       // 0 for a whole entry
    size_t ChunkCount;                  // 1 for a whole entry
};

// A large file as its chunks share it: mapped once, by the first chunk that
// needs it, and its CRC taken then, which an encryption header needs before
// the first chunk is written.
struct ChunkedFile {
    std::mutex Lock;                    // guards both below
    std::shared_ptr<const MappedFile> Input;    // null before the first chunk and after the last is written
    uint32_t Crc32 = 0;
};

// One compressed chunk, ready to be written.
struct PreparedChunk {
    std::shared_ptr<const MappedFile> Input;    // the whole file, for its CRC and to store it after all
    uint32_t Crc32 = 0;                 // of the whole file
    std::vector<uint8_t> Output;        // the chunk's stream, joinable unless it is the last
};

std::shared_ptr<const MappedFile> OpenChunkedFile(const SourceEntry &source, ChunkedFile &file, uint32_t &crc)
{
    std::lock_guard<std::mutex> lock(file.Lock);
    if (!file.Input) {
        auto input = std::make_shared<const MappedFile>(source.Path);
        if (input->Size() != source.Size)
            throw BuildError(source.Path.string() + " changed while sfxmake was reading it");
        file.Crc32 = libdeflate_crc32(0, input->Data(), input->Size());
        file.Input = input;
    }
    crc = file.Crc32;
    return file.Input;
}

// `scratch` is the thread's own buffer, as large as the worst case; the
// chunk keeps only the bytes its stream takes.
void PrepareChunk(const SourceEntry &source, const WorkItem &item, ChunkedFile &file,
                  libdeflate_compressor *compressor, std::vector<uint8_t> &scratch, PreparedChunk &prepared)
{
    prepared.Input = OpenChunkedFile(source, file, prepared.Crc32);
    size_t offset = item.Chunk * CompressionChunkSize;
    size_t size = std::min(CompressionChunkSize, prepared.Input->Size() - offset);
    size_t bound = libdeflate_deflate_compress_bound(compressor, size) + DEFLATE_JOIN_EXTRA;
    if (scratch.size() < bound)
        scratch.resize(bound);
    size_t compressed =
        libdeflate_deflate_compress(compressor, prepared.Input->Data() + offset, size, scratch.data(), bound);
    if (compressed == 0)
        throw BuildError("internal error: a chunk of " + source.Path.string() + " did not fit its bound");
    if (item.Chunk + 1 < item.ChunkCount)
        compressed = JoinableChunk(scratch.data(), compressed);
    prepared.Output.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(compressed));
}

// The writer's side of a chunked entry, from its first chunk to its last:
// each chunk is enciphered in order as it is written, with the traditional
// keystream or AES's, whose code follows the data.
class ChunkedEntryWriter {
public:
    ChunkedEntryWriter(ZipWriter &writer, const EntryOptions &options)
        : writer_(writer), password_(options.Password),
          aes_(!options.Password.empty() && options.Encryption != EntryEncryption::ZipCrypto),
          strength_(options.Encryption == EntryEncryption::Aes128 ? ZIP_AES_STRENGTH_128 : ZIP_AES_STRENGTH_256)
    {
    }

    void Begin(const SourceEntry &source, uint32_t crc)
    {
        fileSize_ = source.Size;
        storing_ = false;
        entry_ = HeaderFor(source);
        entry_.Crc32 = crc;
        entry_.UncompressedSize = static_cast<uint32_t>(source.Size);
        entry_.Method = ZIP_METHOD_DEFLATE;
        entry_.VersionNeeded = ZIP_VERSION_DEFLATE;
        if (!password_.empty())
            entry_.Flags |= ZIP_FLAG_ENCRYPTED;
        if (aes_) {
            // A chunked file is far larger than the AE-2 limit: AE-1, CRC
            // kept. The field's inner method is settled in Finish; its
            // length, which the local header written now holds, is not.
            entry_.Method = ZIP_METHOD_AES;
            entry_.VersionNeeded = ZIP_VERSION_AES;
            localExtra_ = entry_.LocalExtra;
            centralExtra_ = entry_.CentralExtra;
            SetAesField(ZIP_METHOD_DEFLATE);
            salt_.resize(ZipAesKeyLength(strength_) / 2);
            FillRandom(salt_.data(), salt_.size(), "the AES salt");
        }
        writer_.BeginEntry(entry_);
        // Without flag bit 3 the check byte is the high byte of the CRC.
        if (!password_.empty() && !aes_)
            encryptionHeader_ = MakeEncryptionHeader(static_cast<uint8_t>(crc >> 24));
        StartData();
    }

    // Once the chunks reach the file's size, the file will be stored after
    // all (Finish): what was written of them is dropped and the rest is not
    // written, so the file limit is held against the bytes that stay.
    void Add(std::vector<uint8_t> &chunk)
    {
        if (storing_)
            return;
        if (compressedSize_ + chunk.size() >= fileSize_) {
            storing_ = true;
            writer_.DropData();
            return;
        }
        WriteData(chunk);
    }

    // Compressed data must be strictly smaller than the file to be kept, as
    // for a whole entry; otherwise the file is written again, stored.
    void Finish(const SourceEntry &source, const MappedFile &input)
    {
        uint16_t method = ZIP_METHOD_DEFLATE;
        if (storing_ || compressedSize_ >= input.Size()) {
            writer_.DropData();
            method = ZIP_METHOD_STORED;
            if (!aes_) {
                entry_.Method = ZIP_METHOD_STORED;
                entry_.VersionNeeded = password_.empty() ? ZIP_VERSION_STORED : ZIP_VERSION_DEFLATE;
            }
            StartData();
            WriteStored(input);
        }
        uint64_t overhead = aes_ ? AesOverhead(strength_) : encryptor_ ? ENCRYPTION_HEADER_SIZE : 0;
        if (cipher_) {
            uint8_t code[ZIP_AES_CODE_SIZE];
            cipher_->Finish(code);
            writer_.AddData(code, sizeof code);
            SetAesField(method);
        }
        uint64_t dataSize = compressedSize_ + overhead;
        if (!password_.empty() && dataSize > ZIP32_VALUE_MAX)
            throw BuildError(source.Path.string() + " is too large to encrypt in a self-extractor");
        entry_.CompressedSize = static_cast<uint32_t>(std::min<uint64_t>(dataSize, ZIP32_VALUE_MAX));
        writer_.FinishEntry(entry_);
        encryptor_.reset();
        cipher_.reset();
    }

private:
    void SetAesField(uint16_t method)
    {
        std::string field = MakeAesField(ZIP_AES_VENDOR_AE1, strength_, method);
        entry_.LocalExtra = localExtra_ + field;
        entry_.CentralExtra = centralExtra_ + field;
    }

    // The data start again from their first byte: the keystream too.
    void StartData()
    {
        compressedSize_ = 0;
        if (password_.empty())
            return;
        if (aes_) {
            // The same salt again: the data written with it are dropped.
            cipher_ = std::make_unique<AesCipher>(password_, salt_.data(), strength_);
            writer_.AddData(salt_.data(), salt_.size());
            writer_.AddData(cipher_->Verifier(), ZIP_AES_VERIFIER_SIZE);
            return;
        }
        encryptor_ = std::make_unique<TraditionalEncryptor>(password_);
        std::array<uint8_t, ENCRYPTION_HEADER_SIZE> header = encryptionHeader_;
        encryptor_->Encrypt(header.data(), header.size());
        writer_.AddData(header.data(), header.size());
    }

    void WriteStored(const MappedFile &input)
    {
        if (password_.empty()) {
            writer_.AddData(input.Data(), input.Size());
            compressedSize_ = input.Size();
            return;
        }
        std::vector<uint8_t> piece;
        for (size_t offset = 0; offset < input.Size(); offset += piece.size()) {
            piece.assign(input.Data() + offset, input.Data() + std::min(input.Size(), offset + (1u << 20)));
            WriteData(piece);
        }
    }

    // Enciphered as the entry is: the keystream runs on from the bytes
    // written before.
    void WriteData(std::vector<uint8_t> &bytes)
    {
        if (encryptor_)
            encryptor_->Encrypt(bytes.data(), bytes.size());
        if (cipher_)
            cipher_->Encipher(bytes.data(), bytes.size());
        writer_.AddData(bytes.data(), bytes.size());
        compressedSize_ += bytes.size();
    }

    ZipWriter &writer_;
    std::string_view password_;
    bool aes_;                          // AES entries, else traditional ones (with a password)
    uint8_t strength_;                  // ZIP_AES_STRENGTH_* of AES entries
    ZipEntry entry_;                    // the entry under way
    std::array<uint8_t, ENCRYPTION_HEADER_SIZE> encryptionHeader_{};   // plain, kept to start again
    std::vector<uint8_t> salt_;         // AES: the entry's salt, kept to start again
    std::string localExtra_, centralExtra_;   // AES: the extra fields before the AES field
    std::unique_ptr<TraditionalEncryptor> encryptor_;   // traditional: the keystream at the data written
    std::unique_ptr<AesCipher> cipher_; // AES: the stream at the data written
    uint64_t compressedSize_ = 0;       // data bytes written, without what encryption adds
    uint64_t fileSize_ = 0;             // of the file under way
    bool storing_ = false;              // its chunks reached its size: it is stored, the chunks are dropped
};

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

    // A folder, an empty or small file is one item; a large file one per chunk.
    std::vector<WorkItem> items;
    std::vector<std::unique_ptr<ChunkedFile>> chunkedFiles(sources.size());
    size_t fileItems = 0;
    for (size_t index = 0; index < sources.size(); index++) {
        const SourceEntry &source = sources[index];
        size_t chunks = 1;
        if (!source.IsFolder && source.Size > CompressionChunkSize) {
            chunks = static_cast<size_t>((source.Size + CompressionChunkSize - 1) / CompressionChunkSize);
            chunkedFiles[index] = std::make_unique<ChunkedFile>();
        }
        for (size_t chunk = 0; chunk < chunks; chunk++)
            items.push_back({index, chunk, chunks});
        fileItems += source.IsFolder ? 0 : chunks;
    }

    // No more threads, and compressors, than files and chunks to compress.
    unsigned threads = static_cast<unsigned>(std::min<size_t>(options.Threads, std::max<size_t>(fileItems, 1)));
    std::vector<Compressor> compressors;
    for (unsigned thread = 0; thread < threads; thread++) {
        compressors.emplace_back(libdeflate_alloc_compressor(options.CompressionLevel), libdeflate_free_compressor);
        if (!compressors.back())
            throw BuildError("cannot set up compression at level " + std::to_string(options.CompressionLevel));
    }
    std::vector<std::vector<uint8_t>> scratch(threads);
    if (options.Progress)
        options.Progress(progress);

    // One slot per item; a slot holds buffers only from its preparing to its
    // writing, which the window keeps to a few items at a time.
    std::vector<PreparedEntry> prepared(items.size());
    std::vector<PreparedChunk> preparedChunks(items.size());
    auto weight = [&](size_t index) {
        const WorkItem &item = items[index];
        const SourceEntry &source = sources[item.Source];
        if (source.IsFolder)
            return uint64_t{0};
        if (item.ChunkCount == 1)
            return source.Size;
        return std::min<uint64_t>(CompressionChunkSize, source.Size - uint64_t{item.Chunk} * CompressionChunkSize);
    };
    auto prepare = [&](size_t index, unsigned worker) {
        const WorkItem &item = items[index];
        const SourceEntry &source = sources[item.Source];
        if (source.IsFolder)
            PrepareFolder(source, prepared[index]);
        else if (item.ChunkCount == 1)
            PrepareFile(source, compressors[worker].get(), options, prepared[index]);
        else
            PrepareChunk(source, item, *chunkedFiles[item.Source], compressors[worker].get(), scratch[worker],
                         preparedChunks[index]);
    };
    ChunkedEntryWriter chunkWriter(writer, options);
    auto writeChunk = [&](const WorkItem &item, PreparedChunk chunk) {
        const SourceEntry &source = sources[item.Source];
        if (item.Chunk == 0)
            chunkWriter.Begin(source, chunk.Crc32);
        chunkWriter.Add(chunk.Output);
        if (item.Chunk + 1 == item.ChunkCount) {
            chunkWriter.Finish(source, *chunk.Input);
            // The last chunk is written: the mapping goes with this one.
            std::lock_guard<std::mutex> lock(chunkedFiles[item.Source]->Lock);
            chunkedFiles[item.Source]->Input.reset();
        }
    };
    auto write = [&](size_t index) {
        const WorkItem &item = items[index];
        const SourceEntry &source = sources[item.Source];
        if (item.ChunkCount > 1) {
            writeChunk(item, std::move(preparedChunks[index]));
            progress.BytesDone += weight(index);
        } else {
            PreparedEntry entry = std::move(prepared[index]);
            std::vector<ByteSpan> data;
            if (entry.DataSize > 0)
                data.push_back({entry.Data, entry.DataSize});
            writer.AddEntry(entry.Header, data);
            progress.BytesDone += source.IsFolder ? 0 : source.Size;
        }
        if (!source.IsFolder && item.Chunk + 1 == item.ChunkCount)
            progress.FilesDone++;
        if (options.Progress)
            options.Progress(progress);
    };
    WorkWindow window{WindowEntriesPerThread * threads, WindowBytesPerThread * threads};
    RunInOrder(items.size(), threads, window, weight, prepare, write);
}

/* Large files compressed in chunks: chunk streams made joinable inflate as
   one stream (zlib as the oracle) whatever bit their final block ends on; a
   file of several chunks gives the same archive with 1 and 4 threads, at
   sizes on and just past a chunk boundary, and ZIP tools and the stub's way
   of reading take it back. */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "build_error.h"
#include "packing/deflate_chunks.h"
#include "packing/input_entries.h"
#include "test_support.h"

namespace {

std::string Text(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += "chunk " + std::to_string(random() % 3000) + " of a large file that compresses\n";
    return text.substr(0, size);
}

std::string Inflate(const std::string &stream, size_t expectedSize)
{
    std::string plain(expectedSize + 1, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(plain.data());
    z.avail_out = static_cast<uInt>(plain.size());
    int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    plain.resize(z.total_out);
    inflateEnd(&z);
    return plain;
}

// Pieces of every kind that libdeflate compresses differently: empty, one
// byte, text (dynamic blocks), random bytes (stored blocks), short runs
// (static blocks), at the fastest, a middle and the slowest levels; enough
// of them that the final blocks end on every bit of a byte.
TEST(JoinedStream, InflatesAsOneStreamFromEveryEndBit)
{
    std::mt19937 random(11);
    std::string whole, joined;
    std::set<unsigned> endBits;
    for (int level : {1, 6, 12}) {
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(level), libdeflate_free_compressor);
        for (unsigned piece = 0; piece < 60; piece++) {
            std::string input;
            switch (piece % 5) {
            case 0: input = piece == 0 ? "" : "x"; break;
            case 1: input = Text(1000 + random() % 60000, piece); break;
            case 2: input = RandomBytes(1 + random() % 70000, random); break;
            case 3: input = std::string(1 + random() % 40, static_cast<char>('a' + piece % 7)); break;
            default: input = Text(200 + random() % 3000, piece) + RandomBytes(random() % 300, random); break;
            }
            std::vector<uint8_t> stream(libdeflate_deflate_compress_bound(compressor.get(), input.size()) +
                                        DEFLATE_JOIN_EXTRA);
            size_t size = libdeflate_deflate_compress(compressor.get(), input.data(), input.size(), stream.data(),
                                                      stream.size());
            ASSERT_GT(size, 0u);
            endBits.insert(static_cast<unsigned>(FindFinalBlock(stream.data(), size).EndBit % 8));
            size = JoinableChunk(stream.data(), size);
            joined.append(reinterpret_cast<const char *>(stream.data()), size);
            whole += input;
        }
    }
    // The last stream stays final: a lone final empty stored block ends it.
    joined += std::string("\x01\x00\x00\xFF\xFF", 5);
    EXPECT_EQ(endBits.size(), 8u) << "not every end bit was tried";
    EXPECT_TRUE(Inflate(joined, whole.size()) == whole);
}

// Streams that end before their final block does, or that break the format,
// are never taken for complete: the walk must not run on into made-up bits.
TEST(JoinedStream, BrokenStreamIsRefused)
{
    std::string input = Text(50000, 3);
    std::vector<uint8_t> stream(input.size() + 100);
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(6), libdeflate_free_compressor);
    size_t size = libdeflate_deflate_compress(compressor.get(), input.data(), input.size(), stream.data(),
                                              stream.size());
    ASSERT_GT(size, 10u);
    const std::vector<uint8_t> typeThree = {0x07};                  // BFINAL 1, block type 3
    const std::vector<uint8_t> badStoredLength = {0x01, 0x05, 0x00, 0x00, 0x00};   // NLEN not LEN's complement
    EXPECT_THROW(FindFinalBlock(stream.data(), size / 2), BuildError);
    EXPECT_THROW(FindFinalBlock(stream.data(), size - 1), BuildError);
    EXPECT_THROW(FindFinalBlock(typeThree.data(), typeThree.size()), BuildError);
    EXPECT_THROW(FindFinalBlock(badStoredLength.data(), badStoredLength.size()), BuildError);
    EXPECT_EQ((FindFinalBlock(stream.data(), size).EndBit + 7) / 8, size);
}

// Sync markers (an empty stored block after a byte boundary) in an entry's
// data, deciphered first: at least one between every two chunks.
size_t SyncMarkers(const WalkedEntry &entry, const std::string &password)
{
    std::string data = entry.Data;
    if (entry.Flags & 1) {
        ZipCipher cipher(password);
        for (char &c : data)
            c = static_cast<char>(cipher.Decrypt(static_cast<uint8_t>(c)));
        data.erase(0, 12);
    }
    size_t count = 0;
    for (size_t at = data.find(std::string("\x00\x00\xFF\xFF", 4)); at != std::string::npos;
         at = data.find(std::string("\x00\x00\xFF\xFF", 4), at + 1))
        count++;
    return count;
}

struct ChunkCase {
    std::string Label;
    size_t Size;                        // of the one large file
    bool Compresses;                    // text, or random bytes that are stored after all
    std::vector<std::string> Options;
};

const ChunkCase ChunkCases[] = {
    {"ExactMultipleOfTheChunk", 2 * CompressionChunkSize, true, {"--level", "1"}},
    {"OneByteOverAMultiple", 2 * CompressionChunkSize + 1, true, {"--level", "6"}},
    {"OneByteOverOneChunkEncrypted", CompressionChunkSize + 1, true,
     {"--level", "1", "--password-stdin", "--encryption", "zipcrypto"}},
    {"OneByteOverOneChunkAes", CompressionChunkSize + 1, true, {"--level", "1", "--password-stdin"}},
    {"IncompressibleStoredAfterAll", CompressionChunkSize + 1, false, {"--level", "1"}},
    {"IncompressibleEncryptedStoredAfterAll", CompressionChunkSize + 1, false,
     {"--level", "1", "--password-stdin", "--encryption", "zipcrypto"}},
    {"IncompressibleAesStoredAfterAll", CompressionChunkSize + 1, false,
     {"--level", "1", "--password-stdin", "--encryption", "aes128"}},
};

// What an entry's data hold in front of and behind the compressed or
// stored bytes: a traditional encryption header, or AES's salt, verifier and
// code.
size_t EncryptionOverhead(const WalkedEntry &entry)
{
    if (!(entry.Flags & 1))
        return 0;
    std::optional<AesFieldView> field = AesFieldOf(entry.LocalExtra);
    if (entry.Method != 99 || !field)
        return 12;
    return (field->Strength == 1 ? 8 : field->Strength == 2 ? 12 : 16) + 2 + 10;
}

// The method inside an AES entry's encryption, or the entry's own.
uint16_t InnerMethod(const WalkedEntry &entry)
{
    std::optional<AesFieldView> field = AesFieldOf(entry.LocalExtra);
    return entry.Method == 99 && field ? field->Method : entry.Method;
}

class LargeFileInChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(LargeFileInChunks, SameWithOneAndFourThreadsAndReadBack)
{
    const ChunkCase &c = GetParam();
    bool encrypted = std::find(c.Options.begin(), c.Options.end(), "--password-stdin") != c.Options.end();
    TempFolder work;
    std::string large = c.Compresses ? Text(c.Size, 5) : RandomBytes(c.Size, 5);
    WriteFile(work / "in/large.bin", large);
    WriteFile(work / "in/small.txt", Text(1000, 6));    // an entry after the large one
    std::string files[2];
    const char *threads[2] = {"1", "4"};
    for (int run = 0; run < 2; run++) {
        std::vector<std::string> arguments{(work / "in").string(), "--threads", threads[run]};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        fs::path out = work / ("out" + std::string(threads[run]) + ".exe");
        MakeSfx(TestStubPath(), out, arguments, {}, encrypted ? "pw\n" : "");
        files[run] = ReadFile(out);
    }
    ASSERT_FALSE(files[0].empty());
    // Enciphered data begin with random bytes; everything else must agree.
    if (!encrypted)
        EXPECT_TRUE(files[0] == files[1]) << "the archive depends on the number of threads";
    for (const std::string &file : files) {
        std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
        ASSERT_EQ(entries.size(), 3u);
        const WalkedEntry &entry = entries[1];
        ASSERT_EQ(entry.Name, "in/large.bin");
        bool aes = entry.Method == 99;
        EXPECT_EQ(InnerMethod(entry), c.Compresses ? 8 : 0);
        if (c.Compresses && !aes)
            EXPECT_GE(SyncMarkers(entry, "pw"), (c.Size - 1) / CompressionChunkSize) << "not compressed in chunks";
        else if (!c.Compresses)
            EXPECT_EQ(entry.CompressedSize, c.Size + EncryptionOverhead(entry));
        EXPECT_TRUE(EntryContent(entry, "pw") == large);
        EXPECT_EQ(EntryContent(entries[2], "pw"), Text(1000, 6));
    }
    fs::path out = work / "out4.exe";
    // Info-ZIP unzip reads no AES entries; 7-Zip does, its code included.
    bool aes = encrypted && std::find(c.Options.begin(), c.Options.end(), "zipcrypto") == c.Options.end();
    if (aes) {
        RunResult test = RunProgram({"7zz", "t", "-tzip", "-ppw", out.string()});
        EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
        return;
    }
    RunResult test = RunProgram({"unzip", "-t", "-P", "pw", out.string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;
}

void PrintTo(const ChunkCase &c, std::ostream *out)
{
    *out << c.Label;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFileInChunks, testing::ValuesIn(ChunkCases),
                         [](const testing::TestParamInfo<ChunkCase> &info) { return info.param.Label; });

} // namespace

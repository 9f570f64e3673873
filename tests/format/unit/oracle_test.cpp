// The decoder against zlib's and libdeflate's compressors on data of several
// kinds and sizes: the output must be the original, every OutputFlush must
// see a full staging buffer, and the whole stream (no more) is read.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>

#include "decoder_harness.h"

namespace {

// Kinds of input: noise, text-like words, long runs, and all three mixed.
Bytes MakeData(int kind, size_t size, uint32_t seed)
{
    // The generator is seeded, so a given kind, size and seed always yields the same bytes, and a
    // failing case can be rebuilt from its trace.
    std::mt19937 rng(seed);
    static const char *words[] = {"deflate ", "window ", "staging ", "the ", "of ", "archive ",
                                  "entry ", "Korvel ", "\r\n", "a ", "32768 ", "block "};
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        // Kind 3 draws kind 0, 1 or 2 afresh for each piece. A piece counts loop rounds, not
        // bytes: one byte, one word or one run per round. Every push checks size, so the output
        // ends at exactly size bytes.
        int k = kind == 3 ? static_cast<int>(rng() % 3) : kind;
        size_t piece = kind == 3 ? 1 + rng() % 3000 : size;
        for (size_t i = 0; i < piece && out.size() < size; i++) {
            switch (k) {
            case 0:
                out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 1: {
                const char *w = words[rng() % 12];
                while (*w && out.size() < size)
                    out.push_back(static_cast<uint8_t>(*w++));
                break;
            }
            default: {
                // Runs use only four byte values and last 1 to 300 bytes, so long matches and
                // repeated literals dominate.
                uint8_t b = static_cast<uint8_t>(rng() % 4);
                size_t run = 1 + rng() % 300;
                for (size_t r = 0; r < run && out.size() < size; r++)
                    out.push_back(b);
                break;
            }
            }
        }
    }
    return out;
}

Bytes ZlibRawDeflate(const Bytes &data, int level, int strategy)
{
    z_stream z{};
    // Negative window bits give a raw DEFLATE stream with a 32 KiB window and no zlib header or
    // trailer, which is what the decoder reads.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound plus a margin lets a single Z_FINISH call finish the stream, so the expectation
    // of Z_STREAM_END holds.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes LibdeflateRaw(const Bytes &data, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    // The bound guarantees the output fits, so the returned length is the stream's real size.
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

struct Compressor {
    std::string name;
    std::function<Bytes(const Bytes &)> compress;
};

std::vector<Compressor> Compressors()
{
    std::vector<Compressor> list;
    // Level 0 gives stored blocks only, so the decoder's copy path is exercised too.
    for (int level : {0, 1, 6, 9})
        list.push_back({"zlib level " + std::to_string(level),
                        [level](const Bytes &d) { return ZlibRawDeflate(d, level, Z_DEFAULT_STRATEGY); }});
    // Z_FIXED, Z_HUFFMAN_ONLY and Z_RLE force fixed codes, literals only, and distance-1 matches
    // only.
    list.push_back({"zlib fixed codes", [](const Bytes &d) { return ZlibRawDeflate(d, 6, Z_FIXED); }});
    list.push_back({"zlib Huffman only", [](const Bytes &d) { return ZlibRawDeflate(d, 6, Z_HUFFMAN_ONLY); }});
    list.push_back({"zlib runs", [](const Bytes &d) { return ZlibRawDeflate(d, 6, Z_RLE); }});
    for (int level : {1, 6, 12})
        list.push_back({"libdeflate level " + std::to_string(level),
                        [level](const Bytes &d) { return LibdeflateRaw(d, level); }});
    return list;
}

TEST(OracleTest, DecodesWhatZlibAndLibdeflateCompress)
{
    DecoderHarness harness;
    // The sizes straddle 32768, the window size, and multiples of 2048; 258 is DEFLATE's longest
    // match.
    const size_t sizes[] = {0, 1, 258, 2048, 32767, 32768, 32769, 70000, 300000};
    // Each case gets a new seed, so no two cases share data.
    uint32_t seed = 1;
    for (const Compressor &c : Compressors()) {
        for (int kind = 0; kind < 4; kind++) {
            for (size_t size : sizes) {
                SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind << ", " << size << " bytes");
                Bytes data = MakeData(kind, size, seed++);
                Bytes stream = c.compress(data);
                // After seed++ the second argument is 2048 for odd seeds and 1 + seed % 13
                // otherwise. For example, the first case uses data seed 1, then seed is 2, so it
                // passes 3.
                InflateRun run = harness.Inflate(stream, seed % 2 ? 2048 : 1 + seed % 13);
                ASSERT_EQ(run.result, 0);
                ASSERT_EQ(run.output, data);
                // For example, 70000 bytes give 34 flushes of 2048 and a remainder of 368.
                EXPECT_EQ(run.flushCounts.size(), size / 2048);
                for (int32_t count : run.flushCounts)
                    ASSERT_EQ(count, 2048);
                EXPECT_EQ(run.remainder, static_cast<int32_t>(size % 2048));
                // The decoder must take the whole stream and not one byte past it.
                EXPECT_EQ(run.bytesTaken, stream.size());
                EXPECT_LE(run.dryRefills, 1);
                EXPECT_EQ(run.tablesOutstanding, 0);
            }
        }
    }
}

// Bytes after a stream's final block are not the decoder's: it stops there,
// reading at most the bit buffer's look-ahead beyond the stream.
TEST(OracleTest, StopsAtTheFinalBlock)
{
    DecoderHarness harness;
    Bytes data = MakeData(3, 50000, 99);
    Bytes stream = ZlibRawDeflate(data, 6, Z_DEFAULT_STRATEGY);
    Bytes withTrailer = stream;
    for (int i = 0; i < 100; i++)
        withTrailer.push_back(static_cast<uint8_t>(0xA5 ^ i));
    InflateRun run = harness.Inflate(withTrailer, 2048);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, data);
    EXPECT_GE(run.bytesTaken, stream.size());
    // At most two trailer bytes may be taken, the allowed look-ahead.
    EXPECT_LE(run.bytesTaken, stream.size() + 2);
}

} // namespace

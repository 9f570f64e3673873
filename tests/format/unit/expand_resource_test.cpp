// ExpandResource: memory-to-memory expansion of the program's own compressed
// resources. Output never goes past the destination's capacity, however much
// the stream expands to.
#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <random>

#include "decoder_harness.h"

extern "C" {
#include "format/byte_source.h"
#include "format/inflate.h"
}

namespace {

Bytes Resource(size_t size)
{
    std::mt19937 rng(5);
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i % 97 < 40 ? 'A' + rng() % 20 : i % 251);
    return data;
}

Bytes Compress(const Bytes &data)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct CapacityCase {
    const char *name;
    uint32_t capacity;
    int overflow;
};

// The destination is a heap block of exactly the capacity, so that the
// address sanitizer stops any write past it.
TEST(ExpandResourceTest, OutputStaysInsideTheDestination)
{
    DecoderHarness harness;
    const Bytes data = Resource(4295);
    const Bytes stream = Compress(data);
    const CapacityCase cases[] = {
        {"larger than the resource", 5617, 0},
        {"exactly the resource", 4295, 0},
        {"one byte short", 4294, 1},
        {"short of a staging piece", 2047, 1},
        {"a few bytes", 3, 1},
        {"nothing", 0, 1},
    };
    for (const CapacityCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> destination(new uint8_t[c.capacity + 1]);
        std::fill(destination.get(), destination.get() + c.capacity + 1, 0xEE);
        ExpandRun run = harness.Expand(stream, destination.get(), c.capacity);
        EXPECT_EQ(run.overflow, c.overflow);
        size_t kept = std::min<size_t>(c.capacity, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + kept, destination.get()));
        EXPECT_EQ(destination[c.capacity], 0xEE) << "written past the capacity";
        EXPECT_TRUE(run.stateCleared);
        EXPECT_EQ(run.tablesOutstanding, 0);
        EXPECT_LE(run.dryRefills, 1);
    }
}

// After an interrupted flush StagingCount can be left at a full buffer;
// the expansion must still make progress and fill its destination.
TEST(ExpandResourceTest, StaleStagingCountDoesNotStallTheExpansion)
{
    DecoderHarness harness;
    const Bytes data = Resource(3000);
    StagingCount = PIPE_BUFFER_SIZE;
    Bytes destination(3000);
    ExpandRun run = harness.Expand(Compress(data), destination.data(), 3000);
    EXPECT_EQ(run.overflow, 0);
    EXPECT_EQ(destination, data);
}

// A stream that ends before its source does leaves input unread; the
// source's cursor is cleared, so its count must be too.
TEST(ExpandResourceTest, UnreadInputIsForgotten)
{
    DecoderHarness harness;
    Bytes stream = Compress(Resource(500));
    stream.insert(stream.end(), 64, 0x55);
    Bytes destination(600);
    ExpandRun run = harness.Expand(stream, destination.data(), 600);
    EXPECT_EQ(run.overflow, 0);
    EXPECT_TRUE(run.stateCleared);
}

} // namespace

// libFuzzer target: arbitrary bytes as a raw DEFLATE stream, decoded as an
// entry (InflateStream through the staging buffer) and as a resource
// (ExpandResource into a block that is often too small), with zlib as the
// oracle wherever it accepts the stream.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoder_harness.h"

namespace {

void Check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "fuzz check failed: %s\n", what);
        abort();
    }
}

uint32_t Hash(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

constexpr size_t kOracleLimit = 1 << 20;   // zlib's output is compared up to this size

struct ZlibResult {
    bool accepted;
    std::string message;
    const uint8_t *output;            // in a buffer kept between inputs
    size_t size;
};

ZlibResult ZlibInflate(const uint8_t *data, size_t size)
{
    static uint8_t *buffer = new uint8_t[kOracleLimit];
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = buffer;
    z.avail_out = static_cast<uInt>(kOracleLimit);
    int status = inflate(&z, Z_FINISH);
    ZlibResult r{status == Z_STREAM_END, z.msg ? z.msg : status == Z_BUF_ERROR ? "ran out" : "",
                 buffer, z.total_out};
    inflateEnd(&z);
    return r;
}

// What the decoder accepts by design and zlib refuses: a distance before
// the stream's start (the window keeps what it held), a length repeat as
// the first code length (it repeats 0), and a code-length code of one
// length-1 code (an incomplete code is allowed when its longest length is 1).
bool KnownLeniency(const std::string &zlibMessage)
{
    return zlibMessage == "invalid distance too far back" ||
           zlibMessage == "invalid bit length repeat" ||
           zlibMessage == "invalid code lengths set";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DecoderHarness *harness = new DecoderHarness();
    static const size_t chunks[] = {1, 3, 7, 64, 2048};
    uint32_t hash = Hash(data, size);
    Bytes stream(data, data + size);

    harness->ClearWindow();
    InflateRun run = harness->Inflate(stream, chunks[hash % 5]);
    Check(!run.fatal, "no fatal error");
    Check(run.result >= 0 && run.result <= 2, "result is 0, 1 or 2");
    Check(run.tablesOutstanding == 0, "every table released");
    Check(run.dryRefills <= 3, "a dry source is asked at most three times");
    for (int32_t count : run.flushCounts)
        Check(count == 2048, "OutputFlush sees a full staging buffer");
    Check(run.output.size() == run.flushCounts.size() * 2048 + run.remainder,
          "output is the full pieces and the remainder");
    if (run.result == 0)
        Check(run.dryRefills <= 2, "a valid stream reads at most two bytes past its end");

    ZlibResult z = ZlibInflate(data, size);
    if (z.accepted) {
        Check(run.result == 0, "what zlib accepts is accepted");
        Check(run.output.size() == z.size &&
                  (z.size == 0 || memcmp(run.output.data(), z.output, z.size) == 0),
              "the same output as zlib");
    } else if (run.result == 0 && z.size < kOracleLimit) {
        Check(KnownLeniency(z.message), "accepted only where zlib refuses by design");
    }

    // The same stream as a resource, into a block of at most the output's
    // size + 1 bytes: what fits is the same, nothing is written past it.
    uint32_t capacity = static_cast<uint32_t>((hash >> 8) % (run.output.size() + 2));
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity == 0 ? 1 : capacity]);
    harness->ClearWindow();
    ExpandRun expand = harness->Expand(stream, block.get(), capacity);
    size_t kept = std::min<size_t>(capacity, run.output.size());
    Check(kept == 0 || memcmp(block.get(), run.output.data(), kept) == 0,
          "a resource expands to the same bytes");
    Check(expand.overflow == (run.output.size() > capacity), "overflow reported exactly when output was dropped");
    Check(expand.stateCleared, "memory mode state cleared");
    Check(expand.tablesOutstanding == 0, "every table released after a resource");
    return 0;
}

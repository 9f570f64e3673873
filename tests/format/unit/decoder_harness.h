// What the stub's pipeline, error reporting and table memory give the DEFLATE
// decoder, rebuilt natively for the tests: a memory byte source delivered in
// chunks (so that refills happen), an OutputFlush that collects and checks
// every staged piece, a FatalError that returns to the test, and table
// memory from calloc that can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct InflateRun {
    int result = -1;                  // InflateStream's result; -1 after a fatal error
    Bytes output;                     // flushed bytes plus the staged remainder
    std::vector<int32_t> flushCounts; // StagingCount seen by each OutputFlush
    int32_t remainder = 0;            // StagingCount after the stream: the final partial write
    size_t bytesTaken = 0;            // bytes NextByte delivered from the source
    int dryRefills = 0;               // InputRefill calls that found the source used up
    bool fatal = false;
    std::string fatalText;
    long tablesOutstanding = 0;       // table blocks allocated and not released
};

struct ExpandRun {
    int overflow = -1;                // ExpandResource's result
    int dryRefills = 0;               // InputRefill calls made in MemoryMode
    bool stateCleared = false;        // MemoryMode, InputCursor and InputAvail cleared after
    long tablesOutstanding = 0;
};

// Owns the window and the two pipeline buffers for one test; one at a time.
class DecoderHarness {
public:
    DecoderHarness();
    ~DecoderHarness();
    DecoderHarness(const DecoderHarness &) = delete;
    DecoderHarness &operator=(const DecoderHarness &) = delete;

    // Decodes stream as an entry: NextByte is fed chunk bytes per refill.
    InflateRun Inflate(const Bytes &stream, size_t chunk = 7);

    // Expands stream into destination[0, capacity).
    ExpandRun Expand(const Bytes &stream, uint8_t *destination, uint32_t capacity);

    // Zero-fills the window, as start-up leaves it.
    void ClearWindow();

    // The n-th table allocation from now (1-based) fails; 0: none fails.
    void FailAllocationAt(long n);
    long Allocations() const;         // table allocations since the harness was made
};

// Runs code that may end in FatalError; returns the text, or "" if none.
// Table memory outstanding afterwards is in *tablesOutstanding.
std::string CatchFatal(void (*code)(void *), void *context, long *tablesOutstanding);

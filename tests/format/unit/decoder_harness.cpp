// The pipeline ends, error reporting and table memory that the decoder calls,
// over process-wide test state (the decoder itself is process-wide too).
#include "decoder_harness.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" {
#include "format/byte_source.h"
#include "format/inflate.h"
#include "stub/messages/messages.h"
}

namespace {

const uint8_t *sourceData;        // the stream being decoded
size_t sourceSize;
size_t sourceOffset;              // bytes handed to InputBuffer so far
size_t sourceChunk;               // bytes per refill
int dryRefills;                   // refills that found nothing left
int memoryModeRefills;            // refills asked for while in MemoryMode
Bytes flushed;                    // bytes OutputFlush received
std::vector<int32_t> flushCounts; // StagingCount at each OutputFlush

long allocations;                 // table allocations so far
long outstanding;                 // table blocks not yet released
// An absolute allocation number; FailAllocationAt converts its relative count into it.
long failAt;                      // allocation number that fails; 0: none

jmp_buf fatalReturn;
bool fatalArmed;
std::string fatalText;

bool harnessAlive;

} // namespace

// With a 20-byte stream and chunk 7, successive calls return 7, 7 and 6, then 0, and each 0 counts
// as a dry refill.
extern "C" int32_t InputRefill(void)
{
    if (MemoryMode) {
        // The stub's pipeline must not read the archive for a resource.
        memoryModeRefills++;
        return 0;
    }
    size_t left = sourceSize - sourceOffset;
    if (left == 0) {
        dryRefills++;
        return 0;
    }
    size_t want = left < sourceChunk ? left : sourceChunk;
    memcpy(InputBuffer, sourceData + sourceOffset, want);
    sourceOffset += want;
    InputCursor = InputBuffer;
    return static_cast<int32_t>(want);
}

extern "C" void OutputFlush(void)
{
    // Recorded before the MemoryMode branch, so Expand's flushes are counted too.
    flushCounts.push_back(StagingCount);
    if (MemoryMode) {
        // In MemoryMode only the count is reset: the staged bytes are not collected and
        // StagingCursor is left as it is.
        StagingCount = 0;
        return;
    }
    flushed.insert(flushed.end(), StagingBuffer, StagingBuffer + StagingCount);
    StagingCursor = StagingBuffer;
    StagingCount = 0;
}

extern "C" void FatalError(const char *text)
{
    // Kept even on the abort path.
    fatalText = text;
    if (!fatalArmed)
        abort();
    // Disarmed before the jump, so a FatalError after CatchFatal has returned aborts instead of
    // jumping into a dead frame.
    fatalArmed = false;
    longjmp(fatalReturn, 1);
}

extern "C" void *AllocateTableMemory(uint32_t bytes)
{
    // Failed allocations still advance the count but not outstanding, so FreeTableMemory only
    // balances blocks that were handed out.
    allocations++;
    if (failAt != 0 && allocations == failAt)
        return nullptr;
    outstanding++;
    return calloc(1, bytes);
}

extern "C" void FreeTableMemory(void *block)
{
    outstanding--;
    free(block);
}

std::string CatchFatal(void (*code)(void *), void *context, long *tablesOutstanding)
{
    fatalText.clear();
    fatalArmed = true;
    // setjmp returns 0 on the first pass and runs code; after FatalError's longjmp it returns 1
    // and code is skipped, and both paths then disarm and report.
    if (setjmp(fatalReturn) == 0)
        code(context);
    fatalArmed = false;
    if (tablesOutstanding)
        *tablesOutstanding = outstanding;
    return fatalText;
}

DecoderHarness::DecoderHarness()
{
    // All the harness state is in file-scope globals and the decoder's own buffers are
    // process-wide, so a second harness would share and then free them.
    if (harnessAlive)
        throw std::logic_error("one DecoderHarness at a time");
    harnessAlive = true;
    SlidingWindow = static_cast<unsigned char *>(calloc(1, WINDOW_ALLOC));
    InputBuffer = static_cast<unsigned char *>(calloc(1, PIPE_BUFFER_ALLOC));
    StagingBuffer = static_cast<unsigned char *>(calloc(1, PIPE_BUFFER_ALLOC));
    InputCursor = nullptr;
    InputAvail = 0;
    MemoryMode = 0;
    allocations = outstanding = failAt = 0;
}

DecoderHarness::~DecoderHarness()
{
    free(SlidingWindow);
    free(InputBuffer);
    free(StagingBuffer);
    SlidingWindow = InputBuffer = StagingBuffer = nullptr;
    harnessAlive = false;
}

void DecoderHarness::ClearWindow()
{
    memset(SlidingWindow, 0, WINDOW_ALLOC);
}

void DecoderHarness::FailAllocationAt(long n)
{
    // With 5 allocations made so far, n = 2 gives failAt 7, the second allocation from now.
    failAt = n == 0 ? 0 : allocations + n;
}

long DecoderHarness::Allocations() const
{
    return allocations;
}

namespace {
int lastResult;
void RunInflateStream(void *) { lastResult = InflateStream(); }
} // namespace

InflateRun DecoderHarness::Inflate(const Bytes &stream, size_t chunk)
{
    // The pipeline's start of an entry.
    sourceData = stream.data();
    sourceSize = stream.size();
    sourceOffset = 0;
    // A chunk of 0, or one larger than PIPE_BUFFER_SIZE, becomes PIPE_BUFFER_SIZE, so a refill
    // never copies more than that into InputBuffer.
    sourceChunk = chunk == 0 || chunk > PIPE_BUFFER_SIZE ? PIPE_BUFFER_SIZE : chunk;
    dryRefills = 0;
    flushed.clear();
    flushCounts.clear();
    InputAvail = 0;
    InputCursor = nullptr;
    StagingCursor = StagingBuffer;
    StagingCount = 0;

    InflateRun run;
    // Set before the call so a stale result from an earlier run cannot leak into this one.
    lastResult = -1;
    run.fatalText = CatchFatal(RunInflateStream, nullptr, &run.tablesOutstanding);
    run.fatal = !run.fatalText.empty();
    run.result = run.fatal ? -1 : lastResult;
    run.output = flushed;
    // Bytes still staged and never flushed are appended so that output holds everything decoded.
    run.output.insert(run.output.end(), StagingBuffer, StagingBuffer + StagingCount);
    run.flushCounts = flushCounts;
    run.remainder = StagingCount;
    // Bytes copied into InputBuffer but not yet consumed are subtracted, so this counts only what
    // the decoder actually took.
    run.bytesTaken = sourceOffset - static_cast<size_t>(InputAvail);
    run.dryRefills = dryRefills;
    return run;
}

ExpandRun DecoderHarness::Expand(const Bytes &stream, uint8_t *destination, uint32_t capacity)
{
    memoryModeRefills = 0;
    flushCounts.clear();
    ExpandRun run;
    run.overflow = ExpandResource(stream.data(), static_cast<uint32_t>(stream.size()),
                                  destination, capacity);
    run.dryRefills = memoryModeRefills;
    // Checks that ExpandResource leaves memory mode and the input state reset for the next entry.
    run.stateCleared = MemoryMode == 0 && InputCursor == nullptr && InputAvail == 0;
    run.tablesOutstanding = outstanding;
    return run;
}

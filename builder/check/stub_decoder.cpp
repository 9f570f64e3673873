/* What the program's pipeline gives its DEFLATE decoder, rebuilt over memory:
   input in blocks of the program's size through InputRefill, output through
   the staging buffer into a running CRC, table memory from the heap, and a
   fatal error that returns here. The decoder's files are compiled into
   sfxmake with the program's 32-bit bit buffer word (see CMakeLists.txt). */
#include "check/stub_decoder.h"

#include <libdeflate.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include "format/byte_source.h"
#include "format/inflate.h"
}

namespace {

const uint8_t *source;             // the entry's data
uint64_t sourceSize;
uint64_t sourceOffset;             // bytes handed to InputBuffer so far
uint32_t outputCrc;
uint64_t outputSize;
std::jmp_buf fatalReturn;
std::vector<void *> tables;        // table blocks not yet released, freed after a fatal error

void Stage(const unsigned char *from, int32_t count)
{
    outputCrc = libdeflate_crc32(outputCrc, from, static_cast<size_t>(count));
    outputSize += static_cast<uint64_t>(count);
}

} // namespace

extern "C" int32_t InputRefill(void)
{
    uint64_t left = sourceSize - sourceOffset;
    uint32_t piece = left < PIPE_BUFFER_SIZE ? static_cast<uint32_t>(left) : PIPE_BUFFER_SIZE;
    std::memcpy(InputBuffer, source + sourceOffset, piece);
    sourceOffset += piece;
    InputCursor = InputBuffer;
    return static_cast<int32_t>(piece);
}

extern "C" void OutputFlush(void)
{
    Stage(StagingBuffer, StagingCount);
    StagingCursor = StagingBuffer;
    StagingCount = 0;
}

// Only the table memory ends the decoder this way.
extern "C" void FatalError(const char *)
{
    std::longjmp(fatalReturn, 1);
}

extern "C" void *AllocateTableMemory(uint32_t bytes)
{
    void *block = std::calloc(1, bytes);
    if (block)
        tables.push_back(block);
    return block;
}

extern "C" void FreeTableMemory(void *block)
{
    for (size_t i = 0; i < tables.size(); i++) {
        if (tables[i] == block) {
            tables[i] = tables.back();
            tables.pop_back();
            break;
        }
    }
    std::free(block);
}

namespace {

// The decoder's window and pipeline buffers, for the whole process.
void AllocateBuffers()
{
    static std::vector<unsigned char> window(WINDOW_ALLOC), input(PIPE_BUFFER_ALLOC),
        staging(PIPE_BUFFER_ALLOC);
    SlidingWindow = window.data();
    InputBuffer = input.data();
    StagingBuffer = staging.data();
}

int result;

void Run()
{
    result = InflateStream();
}

} // namespace

StubInflation InflateAsTheProgram(const uint8_t *data, uint64_t size)
{
    AllocateBuffers();
    // A distance before the stream's start reads what the program's window
    // holds from earlier work, which no check can know: a pattern here that
    // no writer counts on makes such a stream fail its CRC.
    std::memset(SlidingWindow, 0xA5, WINDOW_ALLOC);
    source = data;
    sourceSize = size;
    sourceOffset = 0;
    outputCrc = 0;
    outputSize = 0;
    InputCursor = InputBuffer;
    InputAvail = 0;
    StagingCursor = StagingBuffer;
    StagingCount = 0;
    MemoryMode = 0;

    // setjmp in a frame without objects that need destruction.
    if (setjmp(fatalReturn) != 0) {
        for (void *block : tables)
            std::free(block);
        tables.clear();
        throw std::bad_alloc();
    }
    Run();
    Stage(StagingBuffer, StagingCount);

    // Whole bytes left unused in the bit buffer were read ahead; the padding
    // (zero bytes past the end) was never input.
    uint64_t lookAhead = BitCount > PaddingBits ? (BitCount - PaddingBits) / 8 : 0;
    uint64_t consumed = sourceOffset - static_cast<uint64_t>(InputAvail) - lookAhead;
    return {result == INFLATE_OK, outputCrc, outputSize, consumed};
}

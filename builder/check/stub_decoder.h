/* The self-extractor's own DEFLATE decoder, run over an entry's data in
   memory with the bit buffer word the program has (32 bits), so that --check
   accepts and refuses exactly the streams that the program does. */
#pragma once

#include <cstdint>

struct StubInflation {
    bool Accepted;                      // the decoder ended the stream without bad data
    uint32_t Crc;                       // CRC-32 of everything it produced
    uint64_t Produced;                  // bytes it produced
    uint64_t Consumed;                  // input bytes the stream took, look-ahead not counted
};

// Decodes one raw DEFLATE stream of size bytes at data. Runs one at a time
// (the decoder's state is process-wide); throws std::bad_alloc when table
// memory runs out.
StubInflation InflateAsTheProgram(const uint8_t *data, uint64_t size);

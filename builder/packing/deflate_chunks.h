/* Joining DEFLATE streams that were compressed independently into one
   stream: a large file is compressed in chunks on several threads, and each
   chunk but the last is made to end the way a sync flush ends, so the next
   chunk's blocks follow on at a byte boundary and a decoder reads them all
   as one stream. */
#pragma once

#include <cstddef>
#include <cstdint>

// Where a stream's final block lies, in bits from the stream's first byte
// (bit 0 is the lowest bit of byte 0).
struct FinalBlock {
    uint64_t HeaderBit;                 // its BFINAL bit, the first bit of its header
    uint64_t EndBit;                    // just past its end-of-block code (or stored data)
};

// Bytes that JoinableChunk may add after the stream: the three header bits of
// an empty stored block, rounded up to a byte, and its LEN and NLEN.
constexpr size_t DEFLATE_JOIN_EXTRA = 5;

// Walks the blocks of one complete DEFLATE stream, decoding its codes without
// producing output, to the end of its final block. BuildError when the
// stream is not valid DEFLATE or ends before its final block does.
FinalBlock FindFinalBlock(const uint8_t *stream, size_t size);

// Turns a complete stream into one that continues: the final block's BFINAL
// bit is cleared and an empty stored block that is not final (the four bytes
// 00 00 FF FF after a byte boundary, as a sync flush writes) is put where the
// final block ends. `stream` must have room for DEFLATE_JOIN_EXTRA bytes
// after `size`; returns the new size.
size_t JoinableChunk(uint8_t *stream, size_t size);

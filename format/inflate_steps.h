/* The steps of the DEFLATE decoder that its files share: bit input over
   NextByte, the code decoder and the window flush. Only the decoder's own
   files and its tests include it. */
#ifndef KORVEL_INFLATE_STEPS_H
#define KORVEL_INFLATE_STEPS_H

#include <assert.h>
#include <stdint.h>
#include "inflate.h"
#include "huffman.h"
#include "byte_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Primary index widths asked of BuildHuffmanTable: long enough that most
   codes need one table access, short enough to build quickly per block. */
#define DYNAMIC_LITERAL_BITS     10
#define DYNAMIC_DISTANCE_BITS    8
#define DYNAMIC_CODE_LENGTH_BITS 7
#define FIXED_LITERAL_BITS       7
#define FIXED_DISTANCE_BITS      5
#define LITERAL_PRIMARY_BITS_MAX DYNAMIC_LITERAL_BITS   /* the wider of the two literal widths */
static_assert(FIXED_LITERAL_BITS <= LITERAL_PRIMARY_BITS_MAX, "the literal widths' maximum");

/* Zero bytes the bit readers may take in place of input past the stream's
   end. A valid stream's last lookup can be a primary index as wide as the
   widest table (a dynamic literal/length table whose longest code reaches
   its width) over a single real bit: its final end-of-block code of 1 bit.
   Change the widths, change the padding. */
#define INPUT_PADDING_BYTES 2
static_assert(1 + 8 * INPUT_PADDING_BYTES >= DYNAMIC_LITERAL_BITS &&
              1 + 8 * INPUT_PADDING_BYTES >= DYNAMIC_DISTANCE_BITS &&
              1 + 8 * INPUT_PADDING_BYTES >= DYNAMIC_CODE_LENGTH_BITS &&
              1 + 8 * INPUT_PADDING_BYTES >= FIXED_LITERAL_BITS &&
              1 + 8 * INPUT_PADDING_BYTES >= FIXED_DISTANCE_BITS,
              "one real bit and the padding cover a lookup of any primary width");
static_assert(1 + 8 * (INPUT_PADDING_BYTES - 1) < LITERAL_PRIMARY_BITS_MAX,
              "no more padding than the widest lookup needs");

extern const uint32_t BitMask[17];   /* 2^n - 1: "the low n bits" of BitBuffer */

/* Called when NextByte has no byte left: allows INPUT_PADDING_BYTES zero
   bytes in its place (result 0) and reports a truncated stream (result 1)
   after that. */
int FetchPadding(void);

/* Makes at least needed bits (at most 16) wait in BitBuffer, fetching byte
   by byte only what is needed. Returns 1 when the stream is truncated. The
   code decoder reads with a bit buffer of its own (decode_codes.c). */
static inline int NeedBits(uint32_t needed)
{
    while (BitCount < needed) {
        uint16_t cell;
        if (!NextByte(&cell)) {
            if (FetchPadding())
                return 1;
            cell = 0;
        }
        BitBuffer |= (uint32_t)cell << BitCount;
        BitCount += 8;
    }
    return 0;
}

static inline void DropBits(uint32_t used)
{
    BitBuffer >>= used;
    BitCount -= used;
}

int InflateBlock(int *finalBlock);
int InflateStoredBlock(void);
int InflateFixedBlock(void);
int InflateDynamicBlock(void);

/* Decodes literals and matches up to the end-of-block code: 0 there, 1 at an
   invalid code or a truncated stream. A null table is an empty code. */
int DecodeCodes(const HuffmanEntry *literalTable, uint32_t literalWidth,
                const HuffmanEntry *distanceTable, uint32_t distanceWidth);

/* Hands window bytes 0..count-1 to the staging buffer in pieces that end
   exactly where the staging buffer is full, calling OutputFlush there. */
void FlushWindow(uint32_t count);

#ifdef __cplusplus
}
#endif

#endif

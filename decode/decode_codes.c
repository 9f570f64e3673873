/* The DEFLATE decoder's inner loop: literal/length and distance codes into
   the sliding window (RFC 1951, 3.2.5), and the hand-over of window bytes to
   the staging buffer. The per-symbol and per-byte paths live here. */
#include <string.h>
#include "inflate_steps.h"

/* Stands in for an empty code (all lengths zero): with index width 0 every
   lookup lands on this invalid entry. */
static const HuffmanEntry EmptyCode = {HUF_OP_INVALID, 0, {0}};

/* Walks from a primary entry through its sub-tables to the entry of the
   code and takes the code's bits; null when the code is invalid or the
   stream is truncated. */
static inline const HuffmanEntry *FindEntry(const HuffmanEntry *table, uint32_t mask,
                                            uint32_t width, uint32_t *buffer, uint32_t *count)
{
    if (FillBits(buffer, count, width))
        return NULL;
    const HuffmanEntry *entry = table + (*buffer & mask);
    while (entry->op > HUF_OP_LITERAL) {
        if (entry->op == HUF_OP_INVALID)
            return NULL;
        *buffer >>= entry->bits;
        *count -= entry->bits;
        uint32_t indexBits = entry->op - HUF_OP_LINK_BASE;
        if (FillBits(buffer, count, indexBits))
            return NULL;
        entry = entry->v.table + (*buffer & BitMask[indexBits]);
    }
    *buffer >>= entry->bits;
    *count -= entry->bits;
    return entry;
}

/* Format notes: a distance may reach back before the first byte of this
   stream; it then reads what the window holds there (zeros after start-up,
   else an earlier stream's bytes), since the window is never cleared. A
   match is copied byte by byte so that a distance shorter than the length
   repeats the bytes just written. */
int DecodeCodes(const HuffmanEntry *literalTable, uint32_t literalWidth,
                const HuffmanEntry *distanceTable, uint32_t distanceWidth)
{
    if (literalTable == NULL) {
        literalTable = &EmptyCode;
        literalWidth = 0;
    }
    if (distanceTable == NULL) {
        distanceTable = &EmptyCode;
        distanceWidth = 0;
    }
    /* Locals, not the process-wide state: stores into the window may alias
       any global, which would force a reload after every byte. */
    uint32_t buffer = BitBuffer, count = BitCount, position = WindowPosition;
    unsigned char *const window = SlidingWindow;
    const uint32_t literalMask = BitMask[literalWidth];
    const uint32_t distanceMask = BitMask[distanceWidth];
    int result;

    for (;;) {
        const HuffmanEntry *entry =
            FindEntry(literalTable, literalMask, literalWidth, &buffer, &count);
        if (entry == NULL) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (entry->op == HUF_OP_LITERAL) {
            window[position++] = (unsigned char)entry->v.value;
            if (position == WINDOW_SIZE) {
                FlushWindow(WINDOW_SIZE);
                position = 0;
            }
            continue;
        }
        if (entry->op == HUF_OP_END_OF_BLOCK) {
            result = INFLATE_OK;
            break;
        }

        /* A distance code always follows the length's extra bits: asking
           for both at once fetches the same bytes as asking in turn. */
        uint32_t extraBits = entry->op;
        if (FillBits(&buffer, &count, extraBits + distanceWidth)) {
            result = INFLATE_BAD_DATA;
            break;
        }
        uint32_t length = entry->v.value + (buffer & BitMask[extraBits]);
        buffer >>= extraBits;
        count -= extraBits;

        entry = FindEntry(distanceTable, distanceMask, distanceWidth, &buffer, &count);
        if (entry == NULL) {
            result = INFLATE_BAD_DATA;
            break;
        }
        extraBits = entry->op;
        if (FillBits(&buffer, &count, extraBits)) {
            result = INFLATE_BAD_DATA;
            break;
        }
        /* At most 24,577 + 8,191 = 32,768 back: modulo the window size the
           source is always inside it. */
        uint32_t source = (position - entry->v.value - (buffer & BitMask[extraBits]))
                          & (WINDOW_SIZE - 1);
        buffer >>= extraBits;
        count -= extraBits;

        if (source + length <= WINDOW_SIZE && position + length < WINDOW_SIZE) {
            /* Neither end reaches the window's end: one run. Byte by byte,
               four to a round, each byte read after the one before it was
               written, so that a short distance repeats the latest bytes. */
            const unsigned char *from = window + source;
            unsigned char *to = window + position;
            position += length;
            for (; length >= 4; length -= 4, to += 4, from += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = from[3];
            }
            for (; length > 0; length--)
                *to++ = *from++;
            continue;
        }
        do {
            /* Copy up to whichever of source and destination reaches the
               window's end first; both wrap to 0 there. */
            uint32_t piece = WINDOW_SIZE - (source > position ? source : position);
            if (piece > length)
                piece = length;
            length -= piece;
            const unsigned char *from = window + source;
            unsigned char *to = window + position;
            source += piece;
            position += piece;
            while (piece-- > 0)
                *to++ = *from++;
            if (position == WINDOW_SIZE) {
                FlushWindow(WINDOW_SIZE);
                position = 0;
            }
            source &= WINDOW_SIZE - 1;
        } while (length != 0);
    }

    BitBuffer = buffer;
    BitCount = count;
    WindowPosition = position;
    return result;
}

/* In MemoryMode the staging cursor runs through the caller's destination
   block; nothing is written at or past MemoryLimit, what does not fit is
   dropped and MemoryOverflow tells the caller. */
static void CopyToMemory(const unsigned char *from, uint32_t piece)
{
    uint32_t room = (uint32_t)(MemoryLimit - StagingCursor);
    if (piece > room) {
        piece = room;
        MemoryOverflow = 1;
    }
    if (piece == 0)
        return;
    memcpy(StagingCursor, from, piece);
    StagingCursor += piece;
}

void FlushWindow(uint32_t count)
{
    const unsigned char *from = SlidingWindow;
    while (count > 0) {
        uint32_t piece = PIPE_BUFFER_SIZE - (uint32_t)StagingCount;
        if (piece > count)
            piece = count;
        if (MemoryMode) {
            CopyToMemory(from, piece);
        } else {
            memcpy(StagingCursor, from, piece);
            StagingCursor += piece;
        }
        StagingCount += (int32_t)piece;
        if (StagingCount == PIPE_BUFFER_SIZE)
            OutputFlush();
        from += piece;
        count -= piece;
    }
}

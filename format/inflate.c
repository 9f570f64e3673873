/* The DEFLATE decoder's stream and block level (RFC 1951, 3.2.3 to 3.2.7):
   block headers, stored blocks, the fixed and dynamic codes, and the
   expansion of the program's own compressed resources into memory. */
#include <assert.h>
#include <stddef.h>
#include <string.h>
#include "inflate_steps.h"

unsigned char *SlidingWindow;
uint32_t WindowPosition;
uint32_t BitBuffer;
uint32_t BitCount;
uint32_t PaddingBits;

#define MAX_LITERAL_CODES   286   /* HLIT + 257 may not exceed this */
#define MAX_DISTANCE_CODES  30    /* HDIST + 1 may not exceed this */
#define CODE_LENGTH_CODES   19
#define LITERAL_SIMPLE      257   /* literals and end of block; lengths from here on */
#define FIXED_LITERAL_CODES 288   /* 286 and 287 take part in the fixed code but are invalid */
#define FIXED_DISTANCE_CODES 30   /* distance codes 30 and 31 get no entry and decode as invalid */

const uint32_t BitMask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF
};

/* Length codes 257..287 (RFC 1951, 3.2.5). Code 285 is 258 with no extra
   bits; 286 and 287 only fill the fixed code and are invalid (op 99). */
static const uint16_t LengthBase[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0
};
static const uint8_t LengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, HUF_OP_INVALID, HUF_OP_INVALID
};
/* Distance codes 0..29 (RFC 1951, 3.2.5). */
static const uint16_t DistanceBase[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577
};
static const uint8_t DistanceExtra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13
};
/* The order in which code-length code lengths are sent (RFC 1951, 3.2.7). */
static const uint8_t CodeLengthOrder[CODE_LENGTH_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15
};

static_assert(sizeof LengthBase / sizeof LengthBase[0] == FIXED_LITERAL_CODES - LITERAL_SIMPLE,
              "one length entry per code 257..287");
static_assert(sizeof DistanceBase / sizeof DistanceBase[0] == MAX_DISTANCE_CODES,
              "one distance entry per code 0..29");

/* Format notes: a valid stream can make the bit reader fetch bytes past its
   end (a short final end-of-block code under a wider table index), and
   those bytes' bits are never used. So the first fetches from a dry source
   yield zero bytes, as many as the widest lookup can need, and the stream
   goes on; one more proves that bits were used that the stream does not
   have, and ends it as bad data. InflateStream also rejects a stream that
   consumed any of the padding. */
int FetchPadding(void)
{
    if (PaddingBits >= 8 * INPUT_PADDING_BYTES)
        return 1;
    PaddingBits += 8;
    return 0;
}

int InflateStream(void)
{
    WindowPosition = 0;
    BitBuffer = 0;
    BitCount = 0;
    PaddingBits = 0;

    /* The padding is the last bytes in the bit buffer: fewer bits left than
       it has means that made-up bits were used, and whatever they led to,
       the stream was cut short. */
    int finalBlock;
    do {
        int result = InflateBlock(&finalBlock);
        if (result != INFLATE_OK)   /* what the window holds since its last flush is dropped */
            return BitCount < PaddingBits ? INFLATE_BAD_DATA : result;
    } while (!finalBlock);
    if (BitCount < PaddingBits)
        return INFLATE_BAD_DATA;
    FlushWindow(WindowPosition);
    return INFLATE_OK;
}

int InflateBlock(int *finalBlock)
{
    if (NeedBits(1))
        return INFLATE_BAD_DATA;
    *finalBlock = (int)(BitBuffer & 1);
    DropBits(1);
    if (NeedBits(2))
        return INFLATE_BAD_DATA;
    uint32_t type = BitBuffer & 3;
    DropBits(2);
    switch (type) {
    case 0:
        return InflateStoredBlock();
    case 1:
        return InflateFixedBlock();
    case 2:
        return InflateDynamicBlock();
    default:
        return INFLATE_BAD_BLOCK_TYPE;
    }
}

/* Format notes: LEN and NLEN start at the next byte boundary. They go
   through the bit buffer, and so do the first data bytes while look-ahead
   bytes fetched before the boundary are left in it. */
int InflateStoredBlock(void)
{
    DropBits(BitCount & 7);
    if (NeedBits(16))
        return INFLATE_BAD_DATA;
    uint32_t length = BitBuffer & 0xFFFF;
    DropBits(16);
    if (NeedBits(16))
        return INFLATE_BAD_DATA;
    if (length != (~BitBuffer & 0xFFFF))
        return INFLATE_BAD_DATA;
    DropBits(16);

    uint32_t position = WindowPosition;
    unsigned char *window = SlidingWindow;
    /* BitCount is a whole number of bytes here: every fetch since the
       boundary added 8 bits and 32 were used. */
    while (length > 0 && BitCount >= 8) {
        window[position++] = (unsigned char)BitBuffer;
        DropBits(8);
        length--;
        if (position == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            position = 0;
        }
    }
    /* The rest comes straight from the source: runs of what InputAvail
       says is waiting at InputCursor, and NextByte (which refills) when
       nothing is. A source that runs dry here leaves the block short. */
    while (length > 0) {
        uint32_t run;
        if (InputAvail > 0) {
            run = (uint32_t)InputAvail;
            if (run > length)
                run = length;
            if (run > WINDOW_SIZE - position)
                run = WINDOW_SIZE - position;
            memcpy(window + position, InputCursor, run);
            InputCursor += run;
            InputAvail -= (int32_t)run;
        } else {
            uint16_t cell;
            if (!NextByte(&cell)) {
                WindowPosition = position;
                return INFLATE_BAD_DATA;
            }
            window[position] = (unsigned char)cell;
            run = 1;
        }
        position += run;
        length -= run;
        if (position == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            position = 0;
        }
    }
    WindowPosition = position;
    return INFLATE_OK;
}

/* The fixed code (RFC 1951, 3.2.6) is built afresh for each fixed block. */
int InflateFixedBlock(void)
{
    uint16_t lengths[FIXED_LITERAL_CODES];
    uint32_t symbol = 0;
    for (; symbol < 144; symbol++)
        lengths[symbol] = 8;
    for (; symbol < 256; symbol++)
        lengths[symbol] = 9;
    for (; symbol < 280; symbol++)
        lengths[symbol] = 7;
    for (; symbol < FIXED_LITERAL_CODES; symbol++)
        lengths[symbol] = 8;

    HuffmanEntry *literalTable;
    uint32_t literalWidth = FIXED_LITERAL_BITS;
    int result = BuildHuffmanTable(lengths, FIXED_LITERAL_CODES, LITERAL_SIMPLE,
                                   LengthBase, LengthExtra, &literalTable, &literalWidth);
    if (result != HUF_BUILD_OK) {
        FreeHuffmanTables(literalTable);
        return result;
    }

    for (symbol = 0; symbol < FIXED_DISTANCE_CODES; symbol++)
        lengths[symbol] = 5;
    HuffmanEntry *distanceTable;
    uint32_t distanceWidth = FIXED_DISTANCE_BITS;
    /* 30 of 32 five-bit codes: incomplete by design, the two left over are
       invalid entries. */
    result = BuildHuffmanTable(lengths, FIXED_DISTANCE_CODES, 0,
                               DistanceBase, DistanceExtra, &distanceTable, &distanceWidth);
    if (result > HUF_BUILD_INCOMPLETE) {
        FreeHuffmanTables(literalTable);
        return result;
    }

    result = DecodeCodes(literalTable, literalWidth, distanceTable, distanceWidth);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result != 0 ? INFLATE_BAD_DATA : INFLATE_OK;
}

/* Reads the literal/length and distance code lengths of a dynamic block as
   one list (repeats may cross from one to the other). Format notes: a 16 at
   the start repeats length 0; every repeat is checked against the list's
   end before anything is stored. */
static int ReadCodeLengths(const HuffmanEntry *table, uint32_t width,
                           uint16_t *lengths, uint32_t total)
{
    if (table == NULL)
        return INFLATE_BAD_DATA;   /* all code-length code lengths were zero */
    uint32_t index = 0;
    uint16_t previous = 0;
    while (index < total) {
        if (NeedBits(width))
            return INFLATE_BAD_DATA;
        /* The op is not looked at: an unused pattern of a lone length-1
           code carries the value of the code before it. */
        const HuffmanEntry *entry = table + (BitBuffer & BitMask[width]);
        DropBits(entry->bits);
        uint16_t symbol = entry->v.value;
        if (symbol < 16) {
            lengths[index++] = symbol;
            previous = symbol;
            continue;
        }
        uint32_t repeat;
        uint16_t repeated = 0;
        if (symbol == 16) {
            if (NeedBits(2))
                return INFLATE_BAD_DATA;
            repeat = 3 + (BitBuffer & 3);
            DropBits(2);
            repeated = previous;
        } else if (symbol == 17) {
            if (NeedBits(3))
                return INFLATE_BAD_DATA;
            repeat = 3 + (BitBuffer & 7);
            DropBits(3);
        } else {
            if (NeedBits(7))
                return INFLATE_BAD_DATA;
            repeat = 11 + (BitBuffer & 127);
            DropBits(7);
        }
        if (index + repeat > total)
            return INFLATE_BAD_DATA;
        while (repeat-- > 0)
            lengths[index++] = repeated;
        previous = repeated;
    }
    return INFLATE_OK;
}

int InflateDynamicBlock(void)
{
    uint16_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];

    if (NeedBits(5))
        return INFLATE_BAD_DATA;
    uint32_t literalCodes = 257 + (BitBuffer & 31);
    DropBits(5);
    if (NeedBits(5))
        return INFLATE_BAD_DATA;
    uint32_t distanceCodes = 1 + (BitBuffer & 31);
    DropBits(5);
    if (NeedBits(4))
        return INFLATE_BAD_DATA;
    uint32_t codeLengthCodes = 4 + (BitBuffer & 15);
    DropBits(4);
    if (literalCodes > MAX_LITERAL_CODES || distanceCodes > MAX_DISTANCE_CODES)
        return INFLATE_BAD_DATA;

    for (uint32_t j = 0; j < CODE_LENGTH_CODES; j++) {
        uint16_t length = 0;
        if (j < codeLengthCodes) {
            if (NeedBits(3))
                return INFLATE_BAD_DATA;
            length = (uint16_t)(BitBuffer & 7);
            DropBits(3);
        }
        lengths[CodeLengthOrder[j]] = length;
    }
    HuffmanEntry *codeLengthTable;
    uint32_t codeLengthWidth = DYNAMIC_CODE_LENGTH_BITS;
    int result = BuildHuffmanTable(lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, NULL, NULL,
                                   &codeLengthTable, &codeLengthWidth);
    if (result != HUF_BUILD_OK) {
        FreeHuffmanTables(codeLengthTable);
        return result;
    }
    result = ReadCodeLengths(codeLengthTable, codeLengthWidth, lengths,
                             literalCodes + distanceCodes);
    FreeHuffmanTables(codeLengthTable);
    if (result != INFLATE_OK)
        return result;

    HuffmanEntry *literalTable;
    uint32_t literalWidth = DYNAMIC_LITERAL_BITS;
    result = BuildHuffmanTable(lengths, literalCodes, LITERAL_SIMPLE, LengthBase, LengthExtra,
                               &literalTable, &literalWidth);
    if (result != HUF_BUILD_OK) {
        FreeHuffmanTables(literalTable);
        return result;
    }
    HuffmanEntry *distanceTable;
    uint32_t distanceWidth = DYNAMIC_DISTANCE_BITS;
    result = BuildHuffmanTable(lengths + literalCodes, distanceCodes, 0, DistanceBase,
                               DistanceExtra, &distanceTable, &distanceWidth);
    if (result != HUF_BUILD_OK) {
        FreeHuffmanTables(distanceTable);
        FreeHuffmanTables(literalTable);
        return result;
    }

    result = DecodeCodes(literalTable, literalWidth, distanceTable, distanceWidth);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result != 0 ? INFLATE_BAD_DATA : INFLATE_OK;
}

/* Memory-to-memory expansion of a stored resource. FlushWindow stops at
   MemoryLimit, so a resource that expands to more than its block holds can
   never write past it: the rest is dropped and reported. */
int ExpandResource(const unsigned char *source, uint32_t count,
                   unsigned char *destination, uint32_t capacity)
{
    InputCursor = (unsigned char *)source;   /* only ever read */
    InputAvail = (int32_t)count;
    StagingCursor = destination;
    /* A count left at PIPE_BUFFER_SIZE by an interrupted flush would leave
       no room for any piece; in MemoryMode it only decides the split. */
    StagingCount = 0;
    MemoryLimit = destination + capacity;
    MemoryOverflow = 0;
    MemoryMode = 1;

    InflateStream();

    MemoryMode = 0;
    InputCursor = NULL;
    /* Look-ahead left unread must not send NextByte to a cleared cursor. */
    InputAvail = 0;
    return MemoryOverflow;
}

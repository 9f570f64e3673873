/* The DEFLATE decoder's inner loop: literal/length and distance codes into
   the sliding window (RFC 1951, 3.2.5), and the hand-over of window bytes to
   the staging buffer. The per-symbol and per-byte paths live here. */
#include <assert.h>
#include <string.h>
#include "inflate_steps.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bit buffer loads input words least significant byte first"
#endif

/* For the steps of the inner loop: the stub is built for size, and would
   otherwise call them for every symbol. */
#define HOT_INLINE static inline __attribute__((always_inline))

/* The inner loop's bit buffer: a machine word, 32 bits in the stub and 64
   natively, so that one refill serves a whole symbol or most of one.
   KORVEL_DECODER_WORD_32 gives the stub's word on any host, for sfxmake's
   check, which must decode exactly as the stub does. */
#ifdef KORVEL_DECODER_WORD_32
typedef uint32_t BitWord;
#else
typedef uintptr_t BitWord;
#endif
#define BIT_WORD_BITS ((uint32_t)(sizeof(BitWord) * 8))

#define MATCH_LENGTH_MAX   258
#define CODE_BITS_MAX      15    /* the longest code of any DEFLATE code */
#define LENGTH_BITS_MAX    20    /* a literal/length code and 5 extra bits */
/* The fast loop runs while the words of a round can be loaded at the input
   (at most three loads, all but the last taking at most a word less one
   byte) and the literals of a round and the longest match with its slack
   still end before the window's end; then no symbol needs a check of
   either. */
#define FAST_INPUT_MIN     ((int32_t)(3 * sizeof(BitWord)))
#define FAST_LITERALS_MAX  (BIT_WORD_BITS >= 64 ? 3 : 1)   /* literals decoded after one refill */
static_assert(FAST_LITERALS_MAX == 1 || FAST_LITERALS_MAX == 3,
              "DecodeFast writes out the literal steps of a round for these");
static_assert(BIT_WORD_BITS - 8 - (FAST_LITERALS_MAX - 1) * CODE_BITS_MAX >= LENGTH_BITS_MAX,
              "a refill holds the literals of a round and then a length with its extra bits");
/* Whether DecodeFast looks a round's first entry up in the round before:
   natively a round ends with the bits of that entry still in the buffer
   (after two literals from the primary table and one more code, or after a
   match with its own refill). */
#define PRELOAD_ENTRY      (BIT_WORD_BITS >= 64)
static_assert(!PRELOAD_ENTRY || BIT_WORD_BITS - 8 - 2 * LITERAL_PRIMARY_BITS_MAX - CODE_BITS_MAX
                                    >= LITERAL_PRIMARY_BITS_MAX,
              "after a round the buffer holds the bits of the next entry");
/* Bytes that CopyMatch always copies, and so may write past a match and
   then restores: two words natively, one in the stub, where it costs less
   code. */
#define MATCH_SLACK        (BIT_WORD_BITS >= 64 ? 16 : 8)
#define FAST_WINDOW_END    (WINDOW_SIZE - MATCH_SLACK - MATCH_LENGTH_MAX - (FAST_LITERALS_MAX - 1))

/* What the inner loop keeps in registers. The bits above count are either
   zero or the input bytes that follow (a word load takes more than it
   counts), so a later load or NextByte ORs the same bits in again. taken
   is how many of the most recent bytes came from the input block at
   InputCursor: those can be handed back when the block's codes end. */
typedef struct CodeReader {
    BitWord buffer;
    uint32_t count;
    uint32_t taken;
    uint32_t position;
} CodeReader;

/* Stands in for an empty code (all lengths zero): with index width 0 every
   lookup lands on this invalid entry. */
static const HuffmanEntry EmptyCode = {HUF_OP_INVALID, 0, {0}};

/* Byte by byte through NextByte, as the other steps read: only what is
   needed, zero bytes of padding (FetchPadding) when the source is dry. */
static inline int FillReader(CodeReader *reader, uint32_t needed)
{
    while (reader->count < needed) {
        uint16_t cell;
        if (InputAvail == 0)
            reader->taken = 0;   /* a refill replaces the block that earlier bytes came from */
        if (NextByte(&cell)) {
            reader->taken++;
        } else {
            if (FetchPadding())
                return 1;
            cell = 0;
        }
        reader->buffer |= (BitWord)cell << reader->count;
        reader->count += 8;
    }
    return 0;
}

/* Tops the buffer up to at least BIT_WORD_BITS - 8 bits with one word load;
   only the whole bytes counted are taken from the input. */
HOT_INLINE void RefillReader(CodeReader *reader, const unsigned char **input)
{
    BitWord word;
    memcpy(&word, *input, sizeof word);
    reader->buffer |= word << reader->count;
    uint32_t bytes = (BIT_WORD_BITS - 1 - reader->count) >> 3;
    *input += bytes;
    reader->count |= BIT_WORD_BITS - 8;
}

HOT_INLINE void DropReaderBits(CodeReader *reader, uint32_t used)
{
    reader->buffer >>= used;
    reader->count -= used;
}

/* Takes a literal straight from a primary entry: 1 if it was one. */
HOT_INLINE int PutLiteral(const HuffmanEntry *entry, CodeReader *reader, unsigned char *window)
{
    if (entry->op != HUF_OP_LITERAL)
        return 0;
    DropReaderBits(reader, entry->bits);
    window[reader->position++] = (unsigned char)entry->v.value;
    return 1;
}

/* Walks from a primary entry through its sub-tables to the entry of the
   code and takes the code's bits; null for an invalid code. The bits must
   be in the buffer already. */
HOT_INLINE const HuffmanEntry *TakeCode(const HuffmanEntry *entry, CodeReader *reader)
{
    while (entry->op > HUF_OP_LITERAL) {
        if (entry->op == HUF_OP_INVALID)
            return NULL;
        DropReaderBits(reader, entry->bits);
        entry = entry->v.table + (reader->buffer & BitMask[entry->op - HUF_OP_LINK_BASE]);
    }
    DropReaderBits(reader, entry->bits);
    return entry;
}

/* As TakeCode, fetching each level's bits first; null also for a
   truncated stream. */
static inline const HuffmanEntry *FetchCode(const HuffmanEntry *table, uint32_t width,
                                            CodeReader *reader)
{
    if (FillReader(reader, width))
        return NULL;
    const HuffmanEntry *entry = table + (reader->buffer & BitMask[width]);
    while (entry->op > HUF_OP_LITERAL) {
        if (entry->op == HUF_OP_INVALID)
            return NULL;
        DropReaderBits(reader, entry->bits);
        uint32_t indexBits = entry->op - HUF_OP_LINK_BASE;
        if (FillReader(reader, indexBits))
            return NULL;
        entry = entry->v.table + (reader->buffer & BitMask[indexBits]);
    }
    DropReaderBits(reader, entry->bits);
    return entry;
}

HOT_INLINE void CopyEight(unsigned char *to, const unsigned char *from)
{
    uint64_t eight;
    memcpy(&eight, from, sizeof eight);
    memcpy(to, &eight, sizeof eight);
}

/* Copies a match byte by byte: each byte is read after the byte one
   distance before it was written, so that a distance shorter than the
   length repeats the latest bytes, and before it is rewritten itself where
   the source lies ahead, in the part of the window from the previous pass.
   Both indexes wrap at the window's end, where a full window is flushed.
   Returns the new window position. */
static uint32_t CopyMatchBytes(uint32_t source, uint32_t position, uint32_t length)
{
    unsigned char *const window = SlidingWindow;
    while (length-- > 0) {
        window[position++] = window[source++];
        source &= WINDOW_SIZE - 1;
        if (position == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            position = 0;
        }
    }
    return position;
}

/* Copies a match that ends at least MATCH_SLACK bytes before the window's
   end, as CopyMatchBytes would, but in words where source and destination
   lie a word apart or more: the first MATCH_SLACK bytes always (short
   matches then take no branch on their length), then 8 at a time. Words run
   up to MATCH_SLACK - 1 bytes past the match, over bytes that a distance
   near 32,768 may still read: those are put back afterwards. */
static inline void CopyMatch(unsigned char *window, uint32_t source, uint32_t position,
                             uint32_t length)
{
    unsigned char *to = window + position;
    const unsigned char *from = window + source;
    unsigned char *const end = to + length;
    if (source < position ? position - source < 8
                          : source - position < 8 || source + length > WINDOW_SIZE ||
                                source > WINDOW_ALLOC - MATCH_SLACK) {
        /* Less than a word apart (runs of one short pattern), or a source
           whose words would run off the window's end. */
        CopyMatchBytes(source, position, length);
        return;
    }
    uint64_t after[MATCH_SLACK / 8];           /* word moves, not a string move */
    for (uint32_t i = 0; i < MATCH_SLACK / 8; i++)
        memcpy(&after[i], end + 8 * i, 8);
    for (uint32_t i = 0; i < MATCH_SLACK; i += 8)
        CopyEight(to + i, from + i);
    if (end > to + MATCH_SLACK) {
        to += MATCH_SLACK;
        from += MATCH_SLACK;
        do {
            CopyEight(to, from);
            to += 8;
            from += 8;
        } while (to < end);
    }
    for (uint32_t i = 0; i < MATCH_SLACK / 8; i++)
        memcpy(end + 8 * i, &after[i], 8);
}

/* Decodes symbols with no input or window checks while both have room;
   returns 0 at the end-of-block code, 1 at an invalid code, -1 when the
   room ran out. */
static int DecodeFast(CodeReader *reader, const HuffmanEntry *literalTable, uint32_t literalMask,
                      const HuffmanEntry *distanceTable, uint32_t distanceMask)
{
    const unsigned char *input = InputCursor;
    const unsigned char *const inputStop = InputCursor + InputAvail - FAST_INPUT_MIN;
    unsigned char *const window = SlidingWindow;
    int result = -1;

    /* Natively the next round's first entry is looked up as soon as its
       bits are known (before a match's copy, so that the table load and the
       copy overlap); it stays valid through the refill, which only adds bits
       above those. On 32 bits it is looked up after the refill. */
    const HuffmanEntry *entry = NULL;
    if (PRELOAD_ENTRY) {
        RefillReader(reader, &input);
        entry = literalTable + (reader->buffer & literalMask);
    }
    while (input <= inputStop && reader->position < FAST_WINDOW_END) {
        RefillReader(reader, &input);
        if (!PRELOAD_ENTRY)
            entry = literalTable + (reader->buffer & literalMask);
        /* Literals straight from the primary table, the common case, written
           out: natively one refill holds three of them, or two and a length. */
        if (PutLiteral(entry, reader, window)) {
            if (FAST_LITERALS_MAX == 1)
                continue;
            entry = literalTable + (reader->buffer & literalMask);
            if (PutLiteral(entry, reader, window)) {
                entry = literalTable + (reader->buffer & literalMask);
                if (PutLiteral(entry, reader, window)) {
                    entry = literalTable + (reader->buffer & literalMask);
                    continue;
                }
            }
        }
        /* A length, the end of the block, or a code through a sub-table. */
        entry = TakeCode(entry, reader);
        if (entry == NULL) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (entry->op == HUF_OP_LITERAL) {
            window[reader->position++] = (unsigned char)entry->v.value;
            if (PRELOAD_ENTRY)
                entry = literalTable + (reader->buffer & literalMask);
            continue;
        }
        if (entry->op == HUF_OP_END_OF_BLOCK) {
            result = INFLATE_OK;
            break;
        }
        uint32_t length = entry->v.value + (uint32_t)(reader->buffer & BitMask[entry->op]);
        DropReaderBits(reader, entry->op);

        /* Natively a refill here covers the distance code and its extra
           bits; on 32 bits the code, and the extra bits may need another.
           Unconditional: a branch on the bits left would be mispredicted. */
        RefillReader(reader, &input);
        entry = TakeCode(distanceTable + (reader->buffer & distanceMask), reader);
        if (entry == NULL) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (BIT_WORD_BITS < 64 && reader->count < entry->op)
            RefillReader(reader, &input);
        /* At most 24,577 + 8,191 = 32,768 back: modulo the window size the
           source is always inside it. */
        uint32_t source = (reader->position - entry->v.value
                           - (uint32_t)(reader->buffer & BitMask[entry->op])) & (WINDOW_SIZE - 1);
        DropReaderBits(reader, entry->op);
        if (PRELOAD_ENTRY)
            entry = literalTable + (reader->buffer & literalMask);
        CopyMatch(window, source, reader->position, length);
        reader->position += length;
    }
    reader->taken += (uint32_t)(input - InputCursor);
    InputAvail -= (int32_t)(input - InputCursor);
    InputCursor = (unsigned char *)input;
    return result;
}

/* Decodes one symbol near the end of the input block or of the window,
   fetching bits byte by byte; the same results as DecodeFast, and -1 after
   a literal or a match. */
static int DecodeSlow(CodeReader *reader, const HuffmanEntry *literalTable, uint32_t literalWidth,
                      const HuffmanEntry *distanceTable, uint32_t distanceWidth)
{
    unsigned char *const window = SlidingWindow;
    const HuffmanEntry *entry = FetchCode(literalTable, literalWidth, reader);
    if (entry == NULL)
        return INFLATE_BAD_DATA;
    if (entry->op == HUF_OP_LITERAL) {
        window[reader->position++] = (unsigned char)entry->v.value;
        if (reader->position == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            reader->position = 0;
        }
        return -1;
    }
    if (entry->op == HUF_OP_END_OF_BLOCK)
        return INFLATE_OK;

    /* A distance code always follows the length's extra bits: asking for
       both at once fetches the same bytes as asking in turn. */
    uint32_t extraBits = entry->op;
    if (FillReader(reader, extraBits + distanceWidth))
        return INFLATE_BAD_DATA;
    uint32_t length = entry->v.value + (uint32_t)(reader->buffer & BitMask[extraBits]);
    DropReaderBits(reader, extraBits);

    entry = FetchCode(distanceTable, distanceWidth, reader);
    if (entry == NULL)
        return INFLATE_BAD_DATA;
    extraBits = entry->op;
    if (FillReader(reader, extraBits))
        return INFLATE_BAD_DATA;
    uint32_t source = (reader->position - entry->v.value
                       - (uint32_t)(reader->buffer & BitMask[extraBits])) & (WINDOW_SIZE - 1);
    DropReaderBits(reader, extraBits);

    reader->position = CopyMatchBytes(source, reader->position, length);
    return -1;
}

/* Format notes: a distance may reach back before the first byte of this
   stream; it then reads what the window holds there (zeros after start-up,
   else an earlier stream's bytes), since the window is never cleared.
   The bit buffer here may run ahead of the other steps' by a word; the
   whole bytes it holds unused at the end go back to the input block they
   came from, so that the block header, a stored block and the stream's end
   see the input as if it had been read byte by byte. */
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
    /* A local reader, not the process-wide state: stores into the window
       may alias any global, which would force a reload after every byte. */
    CodeReader reader = {BitBuffer, BitCount, 0, WindowPosition};
    const uint32_t literalMask = BitMask[literalWidth];
    const uint32_t distanceMask = BitMask[distanceWidth];
    int result;

    do {
        if (InputAvail >= FAST_INPUT_MIN && reader.position < FAST_WINDOW_END)
            result = DecodeFast(&reader, literalTable, literalMask, distanceTable, distanceMask);
        else
            result = DecodeSlow(&reader, literalTable, literalWidth, distanceTable, distanceWidth);
    } while (result < 0);

    /* Whole unused bytes that came from the input block now at InputCursor
       go back to it; older ones (fetched before a refill, or the padding)
       stay in the bit buffer, as reading byte by byte leaves them: at most
       a request's worth, so the buffer fits 32 bits again. */
    uint32_t handBack = reader.count / 8;
    if (handBack > reader.taken)
        handBack = reader.taken;
    InputCursor -= handBack;
    InputAvail += (int32_t)handBack;
    reader.count -= handBack * 8;
    BitBuffer = (uint32_t)(reader.buffer & (((BitWord)1 << reader.count) - 1));
    BitCount = reader.count;
    WindowPosition = reader.position;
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

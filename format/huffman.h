/* Multi-level Huffman lookup tables of the DEFLATE decoder. Each block builds
   its tables, decodes with them and releases them; nothing outlives a block.
   Free of Win32 types: it also builds natively. */
#ifndef KORVEL_HUFFMAN_H
#define KORVEL_HUFFMAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The op field of a HuffmanEntry. Ops 0..13 are not named: a length or
   distance base follows that takes op extra bits. */
#define HUF_OP_END_OF_BLOCK 15    /* literal/length symbol 256 */
#define HUF_OP_LITERAL      16    /* a literal byte; in the code-length table a code-length symbol */
#define HUF_OP_LINK_BASE    16    /* a link is this plus the index width of its sub-table (17..32) */
#define HUF_OP_INVALID      99    /* codes 286, 287, fixed distances 30, 31, unused patterns */

#define HUF_MAX_CODE_LENGTH 16    /* BuildHuffmanTable accepts lengths 0..16 */
#define HUF_MAX_SYMBOLS     288   /* the fixed literal/length code, 286 and 287 included */

/* Results of BuildHuffmanTable. */
#define HUF_BUILD_OK             0
#define HUF_BUILD_INCOMPLETE     1   /* unused patterns became invalid entries; the table exists */
#define HUF_BUILD_OVERSUBSCRIBED 2   /* no table was made */
#define HUF_BUILD_NO_MEMORY      3   /* never returned: FatalError reports it instead */

/* One table entry. A table of index width j holds 2^j entries, indexed by the
   next j input bits (the first input bit is the least significant index bit):

     op    8 bits  see HUF_OP_*; 0..13 = extra bits of a length or distance
     bits  8 bits  input bits this entry consumes at its own level
     v     value   the symbol, the length base (3..258) or distance base
                   (1..24,577); for a link, the sub-table

   Every table is one allocation of 2^j + 1 entries: the hidden entry in front
   of the first real one links to the next table of the same build, so that
   FreeHuffmanTables can release the whole chain from the primary table. */
typedef struct HuffmanEntry {
    uint8_t op;
    uint8_t bits;
    union {
        uint16_t value;
        struct HuffmanEntry *table;
    } v;
} HuffmanEntry;

/* Builds the tables of the canonical code given by lengths (count of them, in
   symbol order). Symbols below simpleCount stand for themselves (op 16 below
   256, op 15 otherwise); the others take op and value from extraList and
   baseList at symbol - simpleCount. *width is the requested primary index
   width on entry and the width used on return. A code of zero lengths only
   yields no table (*table null, *width 0, result 0). */
int BuildHuffmanTable(const uint16_t *lengths, unsigned count, unsigned simpleCount,
                      const uint16_t *baseList, const uint8_t *extraList,
                      HuffmanEntry **table, uint32_t *width);

/* Releases every table of one build; table may be null. */
void FreeHuffmanTables(HuffmanEntry *table);

#ifdef __cplusplus
}
#endif

#endif

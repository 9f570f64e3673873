/* Builds and releases the multi-level lookup tables of one DEFLATE block from
   a list of code lengths (RFC 1951, 3.2.2). Input bits arrive least
   significant first, so the builder works throughout with the code in
   reversed bit order: the code pattern. */
#include <stddef.h>
#include "huffman.h"
#include "inflate.h"

/* Opens the next table of a build: a zero-filled block of 2^indexBits + 1
   entries whose hidden first entry carries the chain to the next table. On
   failure the tables made so far by this build are released and the run ends
   with "not enough memory". */
static HuffmanEntry *AllocateTable(unsigned indexBits, HuffmanEntry **chainStart,
                                   HuffmanEntry ***chainEnd)
{
    uint32_t entries = (1u << indexBits) + 1;
    HuffmanEntry *block = AllocateTableMemory(entries * (uint32_t)sizeof(HuffmanEntry));
    if (block == NULL) {
        FreeHuffmanTables(*chainStart);
        *chainStart = NULL;
        FatalError("not enough memory");
    }
    block[0].v.table = NULL;
    **chainEnd = block + 1;
    *chainEnd = &block[0].v.table;
    return block + 1;
}

/* Format notes: a code may be incomplete. The builder counts the missing
   codes as dummies of the longest length, so that every pattern of every
   table gets an entry: the dummies become invalid entries (op 99), which the
   decoder rejects when they are met. An over-subscribed code cannot be laid
   out at all and is refused before anything is allocated. */
int BuildHuffmanTable(const uint16_t *lengths, unsigned count, unsigned simpleCount,
                      const uint16_t *baseList, const uint8_t *extraList,
                      HuffmanEntry **table, uint32_t *width)
{
    unsigned codesOfLength[HUF_MAX_CODE_LENGTH + 1] = {0};
    unsigned sortOffset[HUF_MAX_CODE_LENGTH + 1];
    uint16_t sortedSymbols[HUF_MAX_SYMBOLS];          /* symbols with a code, by length, then symbol */
    HuffmanEntry *levelTable[HUF_MAX_CODE_LENGTH + 1]; /* the open table of each level */
    unsigned levelSize[HUF_MAX_CODE_LENGTH + 1];      /* its number of entries */
    unsigned levelPattern[HUF_MAX_CODE_LENGTH + 1];   /* the low pattern bits that lead to it */

    *table = NULL;
    /* The callers pass at most 288 lengths of at most 15 bits; a wider list
       would overrun the sort array, so it is refused like a bad code. */
    if (count > HUF_MAX_SYMBOLS)
        return HUF_BUILD_OVERSUBSCRIBED;
    for (unsigned symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] > HUF_MAX_CODE_LENGTH)
            return HUF_BUILD_OVERSUBSCRIBED;
        codesOfLength[lengths[symbol]]++;
    }
    if (codesOfLength[0] == count) {
        *width = 0;
        return HUF_BUILD_OK;
    }

    unsigned shortest = 1;
    while (codesOfLength[shortest] == 0)
        shortest++;
    unsigned longest = HUF_MAX_CODE_LENGTH;
    while (codesOfLength[longest] == 0)
        longest--;
    unsigned primaryBits = *width;
    if (primaryBits < shortest)
        primaryBits = shortest;
    if (primaryBits > longest)
        primaryBits = longest;
    *width = primaryBits;

    /* Code space: 2^shortest patterns at the shortest length, each length
       using its codes and doubling what is left for the next. */
    int32_t spare = (int32_t)1 << shortest;
    for (unsigned length = shortest; length < longest; length++) {
        spare -= (int32_t)codesOfLength[length];
        if (spare < 0)
            return HUF_BUILD_OVERSUBSCRIBED;
        spare <<= 1;
    }
    spare -= (int32_t)codesOfLength[longest];
    if (spare < 0)
        return HUF_BUILD_OVERSUBSCRIBED;

    unsigned realCodes = 0;
    for (unsigned length = 1; length <= HUF_MAX_CODE_LENGTH; length++) {
        sortOffset[length] = realCodes;
        realCodes += codesOfLength[length];
    }
    for (unsigned symbol = 0; symbol < count; symbol++)
        if (lengths[symbol] != 0)
            sortedSymbols[sortOffset[lengths[symbol]]++] = (uint16_t)symbol;
    codesOfLength[longest] += (unsigned)spare;

    HuffmanEntry **chainEnd = table;
    const uint16_t *nextSymbol = sortedSymbols;
    const uint16_t *symbolsEnd = sortedSymbols + realCodes;
    HuffmanEntry entry = {0, 0, {0}};
    unsigned pattern = 0;
    int level = -1;
    int consumed = -(int)primaryBits;   /* bits the tables above the current one take */
    levelPattern[0] = 0;

    for (unsigned length = shortest; length <= longest; length++) {
        for (unsigned further = codesOfLength[length]; further-- > 0;) {
            /* further: codes of this length still to come after this one */
            while ((int)length > consumed + (int)primaryBits) {
                level++;
                consumed += (int)primaryBits;
                /* Size the new table: as wide as the codes that share its
                   prefix need, at most the primary width, and no wider than
                   the longest code reaches. */
                unsigned limit = longest - (unsigned)consumed;
                if (limit > primaryBits)
                    limit = primaryBits;
                unsigned indexBits = length - (unsigned)consumed;
                /* A first code more than a table width below this level
                   gets there through a further level: this table holds
                   only links, at full width. */
                if (indexBits > limit)
                    indexBits = limit;
                uint32_t unused = 1u << indexBits;
                if (unused > further + 1 && indexBits < limit) {
                    unused -= further + 1;
                    unsigned nextLength = length;
                    while (++indexBits < limit) {
                        unused <<= 1;
                        if (unused <= codesOfLength[++nextLength])
                            break;
                        unused -= codesOfLength[nextLength];
                    }
                }
                levelTable[level] = AllocateTable(indexBits, table, &chainEnd);
                levelSize[level] = 1u << indexBits;
                if (level > 0) {
                    HuffmanEntry link;
                    link.op = (uint8_t)(HUF_OP_LINK_BASE + indexBits);
                    link.bits = (uint8_t)primaryBits;
                    link.v.table = levelTable[level];
                    levelPattern[level] = pattern;
                    unsigned upperIndex = (pattern >> ((unsigned)consumed - primaryBits))
                                          & (levelSize[level - 1] - 1);
                    levelTable[level - 1][upperIndex] = link;
                }
            }

            entry.bits = (uint8_t)(length - (unsigned)consumed);
            if (nextSymbol >= symbolsEnd) {
                entry.op = HUF_OP_INVALID;   /* a dummy; keeps the value made before it */
            } else if (*nextSymbol < simpleCount) {
                entry.op = *nextSymbol < 256 ? HUF_OP_LITERAL : HUF_OP_END_OF_BLOCK;
                entry.v.value = *nextSymbol++;
            } else {
                entry.op = extraList[*nextSymbol - simpleCount];
                entry.v.value = baseList[*nextSymbol - simpleCount];
                nextSymbol++;
            }

            /* The code fills every index whose low bits are its pattern. */
            unsigned step = 1u << (length - (unsigned)consumed);
            for (unsigned index = pattern >> consumed; index < levelSize[level]; index += step)
                levelTable[level][index] = entry;

            /* Next canonical code: an increment in reversed bit order. */
            unsigned bit = 1u << (length - 1);
            while (pattern & bit) {
                pattern ^= bit;
                bit >>= 1;
            }
            pattern ^= bit;

            /* Back up to the table whose prefix the new pattern still has. */
            while ((pattern & ((1u << consumed) - 1)) != levelPattern[level]) {
                level--;
                consumed -= (int)primaryBits;
            }
        }
    }

    /* A lone code of length 1 is allowed to be incomplete: its other
       pattern stays invalid. */
    return spare != 0 && longest != 1 ? HUF_BUILD_INCOMPLETE : HUF_BUILD_OK;
}

void FreeHuffmanTables(HuffmanEntry *table)
{
    while (table != NULL) {
        HuffmanEntry *block = table - 1;
        table = block->v.table;
        FreeTableMemory(block);
    }
}

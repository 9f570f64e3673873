/* The block walk behind chunk joining, following the format top-down: bits,
   stored blocks, code construction, fixed and dynamic blocks, codes. Only
   the positions are wanted, so symbols are decoded and dropped; distances
   are not checked against the window, which the stream's own compressor
   wrote correctly. */
#include "packing/deflate_chunks.h"

#include <cstring>
#include <string>
#include <vector>

#include "build_error.h"

namespace {

constexpr unsigned DEFLATE_MAX_CODE_BITS = 15;        // longest code of the format
constexpr unsigned DEFLATE_LITLEN_SYMBOLS = 288;      // literal/length alphabet, 286 and 287 never used
constexpr unsigned DEFLATE_DIST_SYMBOLS = 32;         // distance alphabet, 30 and 31 never used
constexpr unsigned DEFLATE_END_OF_BLOCK = 256;

// Extra bits of the length symbols 257..285.
constexpr uint8_t LengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Order in which the code length code's lengths are sent.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void Malformed(const char *what)
{
    throw BuildError(std::string("internal error: compressed chunk is not valid DEFLATE (") + what + ")");
}

// Bits are taken from the lowest bit of each byte up; past the last byte the
// reader gives zeros, and the walk checks its position against the end.
struct BitReader {
    const uint8_t *Data;
    size_t Size;
    uint64_t Position = 0;              // bits consumed

    // The next `count` bits (at most 32), lowest first.
    uint32_t Peek(unsigned count) const
    {
        size_t byte = static_cast<size_t>(Position >> 3);
        uint64_t window = 0;
        if (byte + 8 <= Size) {
            std::memcpy(&window, Data + byte, 8);   // little-endian hosts only, as the builder's layouts are
        } else {
            for (size_t i = 0; byte + i < Size && i < 8; i++)
                window |= uint64_t{Data[byte + i]} << (8 * i);
        }
        window >>= Position & 7;
        return static_cast<uint32_t>(window & ((uint64_t{1} << count) - 1));
    }
    uint32_t Take(unsigned count)
    {
        uint32_t bits = Peek(count);
        Position += count;
        return bits;
    }
    void CheckInside() const
    {
        if (Position > uint64_t{Size} * 8)
            Malformed("it ends inside a block");
    }
};

// A canonical code as one table indexed by the next Bits input bits: each
// entry is symbol << 4 | code length, 0 for bit patterns no code begins with.
struct CodeTable {
    std::vector<uint16_t> Entries;
    unsigned Bits = 0;                  // the longest code length
};

// Format note: a code may be incomplete (one distance code of one bit, or
// none at all when a block has only literals), never over-subscribed.
void BuildCodeTable(const uint8_t *lengths, unsigned count, CodeTable &table)
{
    unsigned lengthCount[DEFLATE_MAX_CODE_BITS + 1] = {};
    for (unsigned symbol = 0; symbol < count; symbol++)
        lengthCount[lengths[symbol]]++;
    lengthCount[0] = 0;
    unsigned nextCode[DEFLATE_MAX_CODE_BITS + 1] = {};
    unsigned code = 0;
    table.Bits = 0;
    for (unsigned bits = 1; bits <= DEFLATE_MAX_CODE_BITS; bits++) {
        code = (code + lengthCount[bits - 1]) << 1;
        nextCode[bits] = code;
        if (lengthCount[bits] > 0)
            table.Bits = bits;
        if (code + lengthCount[bits] > (1u << bits))
            Malformed("over-subscribed code");
    }
    table.Entries.assign(size_t{1} << table.Bits, 0);
    for (unsigned symbol = 0; symbol < count; symbol++) {
        unsigned length = lengths[symbol];
        if (length == 0)
            continue;
        unsigned value = nextCode[length]++;
        unsigned reversed = 0;              // codes are sent from their highest bit down
        for (unsigned bit = 0; bit < length; bit++)
            reversed |= ((value >> bit) & 1) << (length - 1 - bit);
        for (size_t index = reversed; index < table.Entries.size(); index += size_t{1} << length)
            table.Entries[index] = static_cast<uint16_t>(symbol << 4 | length);
    }
}

unsigned DecodeSymbol(BitReader &in, const CodeTable &table)
{
    uint16_t entry = table.Bits > 0 ? table.Entries[in.Peek(table.Bits)] : 0;
    if (entry == 0)
        Malformed("bits that no code begins with");
    in.Position += entry & 15;
    return entry >> 4;
}

// Format note: a stored block's LEN and NLEN start at the next byte boundary.
void SkipStoredBlock(BitReader &in)
{
    in.Position = (in.Position + 7) & ~uint64_t{7};
    uint32_t length = in.Take(16);
    if ((in.Take(16) ^ 0xFFFF) != length)
        Malformed("stored length and its complement differ");
    in.Position += uint64_t{length} * 8;
    in.CheckInside();
}

void SkipCodes(BitReader &in, const CodeTable &literals, const CodeTable &distances)
{
    for (;;) {
        unsigned symbol = DecodeSymbol(in, literals);
        if (symbol < DEFLATE_END_OF_BLOCK)
            continue;
        if (symbol == DEFLATE_END_OF_BLOCK)
            break;
        if (symbol > 285)
            Malformed("length symbol 286 or 287");
        in.Position += LengthExtraBits[symbol - 257];
        unsigned distance = DecodeSymbol(in, distances);
        if (distance >= 30)
            Malformed("distance symbol 30 or 31");
        in.Position += distance < 4 ? 0 : distance / 2 - 1;
        // A walk on made-up zeros past the end would otherwise run on.
        in.CheckInside();
    }
    in.CheckInside();
}

void FixedCodes(CodeTable &literals, CodeTable &distances)
{
    uint8_t lengths[DEFLATE_LITLEN_SYMBOLS];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    BuildCodeTable(lengths, DEFLATE_LITLEN_SYMBOLS, literals);
    std::memset(lengths, 5, DEFLATE_DIST_SYMBOLS);
    BuildCodeTable(lengths, DEFLATE_DIST_SYMBOLS, distances);
}

// Format note: the literal/length and distance lengths form one sequence, so
// a repeat (16, 17, 18) may run from one into the other, never past the end.
void DynamicCodes(BitReader &in, CodeTable &literals, CodeTable &distances)
{
    unsigned literalCount = in.Take(5) + 257;
    unsigned distanceCount = in.Take(5) + 1;
    unsigned codeLengthCount = in.Take(4) + 4;
    if (literalCount > 286 || distanceCount > 30)
        Malformed("too many codes");
    uint8_t codeLengthLengths[19] = {};
    for (unsigned i = 0; i < codeLengthCount; i++)
        codeLengthLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(in.Take(3));
    CodeTable codeLengths;
    BuildCodeTable(codeLengthLengths, 19, codeLengths);

    uint8_t lengths[DEFLATE_LITLEN_SYMBOLS + DEFLATE_DIST_SYMBOLS] = {};
    unsigned total = literalCount + distanceCount;
    for (unsigned filled = 0; filled < total;) {
        unsigned symbol = DecodeSymbol(in, codeLengths);
        if (symbol < 16) {
            lengths[filled++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        unsigned times;
        if (symbol == 16) {
            if (filled == 0)
                Malformed("repeat with no length before it");
            repeated = lengths[filled - 1];
            times = 3 + in.Take(2);
        } else if (symbol == 17) {
            times = 3 + in.Take(3);
        } else {
            times = 11 + in.Take(7);
        }
        if (filled + times > total)
            Malformed("lengths beyond the codes");
        std::memset(lengths + filled, repeated, times);
        filled += times;
    }
    in.CheckInside();
    if (lengths[DEFLATE_END_OF_BLOCK] == 0)
        Malformed("no end-of-block code");
    BuildCodeTable(lengths, literalCount, literals);
    BuildCodeTable(lengths + literalCount, distanceCount, distances);
}

} // namespace

FinalBlock FindFinalBlock(const uint8_t *stream, size_t size)
{
    BitReader in{stream, size};
    CodeTable literals, distances;
    for (;;) {
        uint64_t header = in.Position;
        bool final = in.Take(1) != 0;
        unsigned type = in.Take(2);
        in.CheckInside();
        if (type == 0)
            SkipStoredBlock(in);
        else if (type == 1 || type == 2) {
            if (type == 1)
                FixedCodes(literals, distances);
            else
                DynamicCodes(in, literals, distances);
            SkipCodes(in, literals, distances);
        } else
            Malformed("block type 3");
        if (final)
            return {header, in.Position};
    }
}

size_t JoinableChunk(uint8_t *stream, size_t size)
{
    FinalBlock last = FindFinalBlock(stream, size);
    stream[last.HeaderBit >> 3] &= static_cast<uint8_t>(~(1u << (last.HeaderBit & 7)));
    // The bits after the end-of-block code up to the byte boundary become the
    // empty block's header (BFINAL 0, type 00) and its padding: all zeros,
    // in the byte where the block ends and, if fewer than three are left
    // there, in one more byte.
    size_t end = static_cast<size_t>(last.EndBit >> 3);
    unsigned used = static_cast<unsigned>(last.EndBit & 7);
    if (used > 0)
        stream[end++] &= static_cast<uint8_t>((1u << used) - 1);
    if (used == 0 || used > 5)
        stream[end++] = 0;
    const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};     // LEN 0, NLEN its complement
    std::memcpy(stream + end, lengths, sizeof lengths);
    return end + sizeof lengths;
}

// Writes DEFLATE streams field by field for the tests (RFC 1951, 3.1.1):
// header fields and extra bits go least significant bit first, Huffman codes
// most significant bit first. Also the test's own copy of the code tables, so
// that streams are written independently of the decoder's.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "decoder_harness.h"

class BitWriter {
public:
    BitWriter &Field(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++)
            PutBit((value >> i) & 1);
        return *this;
    }
    BitWriter &Code(uint32_t code, int count)
    {
        for (int i = count - 1; i >= 0; i--)
            PutBit((code >> i) & 1);
        return *this;
    }
    BitWriter &AlignToByte()
    {
        while (bits_ % 8 != 0)
            PutBit(0);
        return *this;
    }
    BitWriter &Raw(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
            Field(b, 8);
        return *this;
    }
    size_t BitLength() const { return bits_; }
    Bytes Finish() const { return bytes_; }   // the last byte is padded with zero bits

private:
    void PutBit(uint32_t bit)
    {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(bit << (bits_ % 8));
        bits_++;
    }
    Bytes bytes_;
    size_t bits_ = 0;
};

// Canonical Huffman codes of RFC 1951, 3.2.2, from code lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths)
{
    int count[17] = {0};
    for (int l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t next[17] = {0};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

struct ExtraCode {
    int code;        // length code 257..285 or distance code 0..29
    int extraBits;
    uint32_t extra;
};

inline ExtraCode LengthCode(int length)
{
    static const int base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    if (length < 3 || length > 258)
        throw std::invalid_argument("match length");
    int i = 28;
    while (base[i] > length)
        i--;
    return {257 + i, extra[i], static_cast<uint32_t>(length - base[i])};
}

inline ExtraCode DistanceCode(int distance)
{
    static const int base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                                 8193, 12289, 16385, 24577};
    if (distance < 1 || distance > 32768)
        throw std::invalid_argument("match distance");
    int i = 29;
    while (base[i] > distance)
        i--;
    int extra = i < 4 ? 0 : i / 2 - 1;
    return {i, extra, static_cast<uint32_t>(distance - base[i])};
}

// A Huffman code for writing symbols: lengths and their canonical codes.
struct WriterCode {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit WriterCode(std::vector<int> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
    void Put(BitWriter &w, int symbol) const
    {
        if (symbol < 0 || symbol >= static_cast<int>(lengths.size()) || lengths[symbol] == 0)
            throw std::invalid_argument("symbol without a code");
        w.Code(codes[symbol], lengths[symbol]);
    }
};

// The literal/length and distance codes of one block, fixed or dynamic.
struct BlockCode {
    WriterCode literal;
    WriterCode distance;

    void Literal(BitWriter &w, int symbol) const { literal.Put(w, symbol); }
    void EndOfBlock(BitWriter &w) const { literal.Put(w, 256); }
    void Match(BitWriter &w, int length, int distanceValue) const
    {
        ExtraCode l = LengthCode(length);
        literal.Put(w, l.code);
        w.Field(l.extra, l.extraBits);
        ExtraCode d = DistanceCode(distanceValue);
        distance.Put(w, d.code);
        w.Field(d.extra, d.extraBits);
    }
};

// The fixed code of RFC 1951, 3.2.6, all 288 literal/length and 32 distance
// symbols (286, 287, 30 and 31 included, to write invalid streams).
inline BlockCode FixedCode()
{
    std::vector<int> literal(288);
    for (int s = 0; s < 288; s++)
        literal[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return BlockCode{WriterCode(literal), WriterCode(std::vector<int>(32, 5))};
}

// Order of the code-length code lengths in a dynamic header (RFC 1951, 3.2.7).
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                  11, 4, 12, 3, 13, 2, 14, 1, 15};

// A complete code-length code: symbols 0..12 four bits, 13..18 five bits.
inline std::vector<int> DefaultCodeLengthLengths()
{
    std::vector<int> l(19, 4);
    for (int s = 13; s < 19; s++)
        l[s] = 5;
    return l;
}

// One code-length symbol with its repeat field (extra bits: 2 for 16, 3 for
// 17, 7 for 18, none otherwise).
struct LengthSymbol {
    int symbol;
    uint32_t extra = 0;
};

// Writes a dynamic block header: BFINAL, BTYPE 2, HLIT, HDIST, HCLEN, the
// code-length code lengths (all 19) and the given code-length symbols.
inline void WriteDynamicHeader(BitWriter &w, bool final, int literalCodes, int distanceCodes,
                               const std::vector<int> &codeLengthLengths,
                               const std::vector<LengthSymbol> &symbols)
{
    w.Field(final ? 1 : 0, 1);                 // BFINAL
    w.Field(2, 2);                             // BTYPE: dynamic
    w.Field(literalCodes - 257, 5);            // HLIT
    w.Field(distanceCodes - 1, 5);             // HDIST
    w.Field(19 - 4, 4);                        // HCLEN: all 19 code-length lengths follow
    for (int s : kCodeLengthOrder)
        w.Field(codeLengthLengths[s], 3);
    WriterCode code(codeLengthLengths);
    for (const LengthSymbol &ls : symbols) {
        code.Put(w, ls.symbol);
        if (ls.symbol == 16)
            w.Field(ls.extra, 2);
        else if (ls.symbol == 17)
            w.Field(ls.extra, 3);
        else if (ls.symbol == 18)
            w.Field(ls.extra, 7);
    }
}

// Writes a dynamic block header that sends every length as a plain symbol and
// returns the block's code for writing its data.
inline BlockCode WriteDynamicBlock(BitWriter &w, bool final, const std::vector<int> &literal,
                                   const std::vector<int> &distance)
{
    std::vector<LengthSymbol> symbols;
    for (int l : literal)
        symbols.push_back({l});
    for (int l : distance)
        symbols.push_back({l});
    WriteDynamicHeader(w, final, static_cast<int>(literal.size()),
                       static_cast<int>(distance.size()), DefaultCodeLengthLengths(), symbols);
    return BlockCode{WriterCode(literal), WriterCode(distance)};
}

// Literal/length lengths of a complete dynamic code over all 286 symbols:
// 226 of length 8 and 60 of length 9 fill 226/256 + 60/512 = 1.
inline std::vector<int> SimpleLiteralLengths()
{
    std::vector<int> l(286, 8);
    for (int s = 226; s < 286; s++)
        l[s] = 9;
    return l;
}

// A complete 30-symbol distance code: 2 of length 4, 28 of length 5.
inline std::vector<int> SimpleDistanceLengths()
{
    std::vector<int> l(30, 5);
    l[0] = l[1] = 4;
    return l;
}

// A final dynamic block header whose first code-length symbol is a 16
// (repeat the previous length) before any length: the stub's decoder
// repeats length 0, which some other decoders refuse. Symbols 0..2 get
// length 0 from it; 3..231 length 8 and 232..285 length 9 then complete the
// code, which had the 16 repeated anything else would be over-subscribed.
// Returns the literal/length code for the block's data.
inline WriterCode WriteHeaderRepeatingFirst(BitWriter &w)
{
    std::vector<LengthSymbol> symbols = {{16, 0}};
    std::vector<int> literal(286, 0);
    for (int s = 3; s < 286; s++) {
        literal[s] = s < 232 ? 8 : 9;
        symbols.push_back({literal[s]});
    }
    for (int l : SimpleDistanceLengths())
        symbols.push_back({l});
    WriteDynamicHeader(w, true, 286, 30, DefaultCodeLengthLengths(), symbols);
    return WriterCode(literal);
}

// Stored block: BFINAL, BTYPE 0, alignment, LEN, NLEN, data.
inline void WriteStoredBlock(BitWriter &w, bool final, const Bytes &data)
{
    w.Field(final ? 1 : 0, 1);                 // BFINAL
    w.Field(0, 2);                             // BTYPE: stored
    w.AlignToByte();
    w.Field(static_cast<uint32_t>(data.size()), 16);             // LEN
    w.Field(static_cast<uint32_t>(~data.size()) & 0xFFFF, 16);   // NLEN
    w.Raw(data);
}

// The bytes a list of literals and matches stands for: the reference for
// streams written by hand (a match copies byte by byte, so overlaps repeat).
inline void ReferenceMatch(Bytes &out, int length, int distance)
{
    for (int i = 0; i < length; i++)
        out.push_back(out[out.size() - distance]);
}

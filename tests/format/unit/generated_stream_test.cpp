// Valid streams that mainstream compressors rarely write, made with the bit
// writer: a table of named cases, then a seeded sweep of random dynamic
// blocks. zlib (raw inflate) is the oracle for every stream: it must accept
// it and give the output the generator meant, and the decoder must give the
// same, read exactly the whole stream, and do so whatever the input chunks.
//
// The sweep's size by hand: KORVEL_SWEEP_STREAMS (default 300) streams from
// KORVEL_SWEEP_SEED (default 1951).
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "bit_writer.h"
#include "decoder_harness.h"

namespace {

struct ZlibResult {
    bool accepted;
    std::string message;
    Bytes output;
};

ZlibResult ZlibInflateRaw(const Bytes &stream, size_t expectedSize)
{
    z_stream z{};
    inflateInit2(&z, -15);
    Bytes out(expectedSize + 1);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    ZlibResult r{status == Z_STREAM_END && z.avail_in == 0, z.msg ? z.msg : "", {}};
    out.resize(z.total_out);
    r.output = out;
    inflateEnd(&z);
    return r;
}

// The input chunks the decoder is fed in: byte by byte, odd sizes, and the
// stub's whole input block.
const size_t kChunks[] = {1, 7, 300, 2048};

void ExpectDecodesLikeZlib(DecoderHarness &harness, const Bytes &stream, const Bytes &expected)
{
    ZlibResult z = ZlibInflateRaw(stream, expected.size());
    ASSERT_TRUE(z.accepted) << "the generator wrote a stream zlib refuses: " << z.message;
    ASSERT_EQ(z.output, expected) << "the generator's reference differs from zlib";
    for (size_t chunk : kChunks) {
        SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
        harness.ClearWindow();
        InflateRun run = harness.Inflate(stream, chunk);
        ASSERT_EQ(run.result, 0);
        ASSERT_EQ(run.output, expected);
        EXPECT_EQ(run.bytesTaken, stream.size());
        EXPECT_EQ(run.tablesOutstanding, 0);
    }
}

// A stream together with the output it stands for.
struct Written {
    BitWriter w;
    Bytes out;

    void Literal(const BlockCode &code, uint8_t byte)
    {
        code.Literal(w, byte);
        out.push_back(byte);
    }
    void Match(const BlockCode &code, int length, int distance)
    {
        code.Match(w, length, distance);
        ReferenceMatch(out, length, distance);
    }
    void Stored(bool final, const Bytes &data)
    {
        WriteStoredBlock(w, final, data);
        out.insert(out.end(), data.begin(), data.end());
    }
};

Bytes Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Lengths 1, 2, ..., longest and one more of longest over the given
// symbols, in order: a complete code with one code of each length.
std::vector<int> Staircase(size_t size, const std::vector<int> &symbols, int longest)
{
    std::vector<int> lengths(size, 0);
    for (int i = 0; i < longest; i++)
        lengths[symbols[i]] = i + 1;
    lengths[symbols[longest]] = longest;
    return lengths;
}

// A final dynamic block with the given code: literals of two kinds and its
// end code, as many of each kind (up to 15) as make the block end exactly on
// a byte boundary, so that the end code is the input's last bits.
void EndOnByteBoundary(Written &s, const std::vector<int> &literal, uint8_t first, uint8_t second)
{
    for (int firsts = 0; firsts < 16; firsts++) {
        for (int seconds = 0; seconds < 16; seconds++) {
            Written t = s;
            BlockCode code = WriteDynamicBlock(t.w, true, literal, {0});
            for (int i = 0; i < firsts; i++)
                t.Literal(code, first);
            for (int i = 0; i < seconds; i++)
                t.Literal(code, second);
            code.EndOfBlock(t.w);
            if (t.w.BitLength() % 8 == 0) {
                s = t;
                return;
            }
        }
    }
    throw std::logic_error("no count of the literals ends the block on a byte boundary");
}

// A final dynamic block of exactly size bytes whose last bits are its end
// code: literals of 8 bits (0..225 in the simple code) and of 9 bits
// (226..255) make up the length.
Bytes StreamOfExactSize(size_t size, Bytes &expected)
{
    Written s;
    BlockCode code = WriteDynamicBlock(s.w, true, SimpleLiteralLengths(), {0});
    size_t left = size * 8 - s.w.BitLength() - 9;    // the end code is 9 bits
    size_t nines = left % 8;
    size_t eights = (left - 9 * nines) / 8;
    std::mt19937 pick(static_cast<uint32_t>(size));
    for (size_t i = 0; i < eights; i++)
        s.Literal(code, static_cast<uint8_t>(pick() % 226));
    for (size_t i = 0; i < nines; i++)
        s.Literal(code, static_cast<uint8_t>(226 + pick() % 30));
    code.EndOfBlock(s.w);
    expected = s.out;
    return s.w.Finish();
}

// Symbols of a staircase code whose end code is the last, of 15 bits.
const std::vector<int> kEndLast = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                   'i', 'j', 'k', 'l', 'm', 'n', 'o', 256};

struct GeneratedCase {
    const char *name;
    std::function<Written()> write;
};

class GeneratedStreamTest : public ::testing::Test {
protected:
    DecoderHarness harness;
};

TEST_F(GeneratedStreamTest, NamedCases)
{
    const BlockCode fixed = FixedCode();
    const Bytes text = {'t', 'h', 'e', ' ', 'w', 'i', 'n', 'd', 'o', 'w'};
    const GeneratedCase cases[] = {
        {"codes of 1 bit and of 15 bits", [&] {
             // Literal/length: 'e' 1 bit ... one code of each length to 15,
             // the end code and length 3 among them; distance: code 0 1 bit,
             // codes 1..14 2..15 bits and code 15 15 bits.
             std::vector<int> order = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h',
                                       'r', 'd', 'l', 257, 'u', 256, 'c', 'm'};
             std::vector<int> distanceOrder;
             for (int d = 0; d < 16; d++)
                 distanceOrder.push_back(d);
             Written s;
             BlockCode code = WriteDynamicBlock(s.w, true, Staircase(286, order, 15),
                                                Staircase(30, distanceOrder, 15));
             for (int round = 0; round < 3; round++)
                 for (int symbol : order)
                     if (symbol < 256)
                         s.Literal(code, static_cast<uint8_t>(symbol));
             // Distance code 0 (1 bit) and 15 (15 bits: distances 193..256).
             s.Match(code, 3, 1);
             s.Match(code, 3, 1);
             s.Match(code, 3, 16);    // distance code 7 (2 bits of extra)
             for (int i = 0; i < 250; i++)
                 s.Literal(code, 'm');
             s.Match(code, 3, 256);
             code.EndOfBlock(s.w);
             return s;
         }},
        {"a distance code with a single code", [&] {
             // One distance code (code 6: distances 9..12) of length 1; the
             // other pattern of that bit is unused.
             std::vector<int> distance(7, 0);
             distance[6] = 1;
             Written s;
             BlockCode code = WriteDynamicBlock(s.w, true, SimpleLiteralLengths(), distance);
             for (int i = 0; i < 12; i++)
                 s.Literal(code, text[i % text.size()]);
             s.Match(code, 20, 9);
             s.Match(code, 258, 12);
             code.EndOfBlock(s.w);
             return s;
         }},
        {"all 30 distance codes", [&] {
             // History first (a stored block), then each distance code at its
             // smallest and its largest distance.
             Written s;
             s.Stored(false, Noise(32768, 3));
             BlockCode code = WriteDynamicBlock(s.w, true, SimpleLiteralLengths(),
                                                SimpleDistanceLengths());
             static const int base[31] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97,
                                          129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
                                          3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769};
             for (int d = 0; d < 30; d++) {
                 s.Match(code, 5 + d, base[d]);
                 s.Match(code, 40 - d, base[d + 1] - 1);
             }
             code.EndOfBlock(s.w);
             return s;
         }},
        {"length 258 at distance 32,768", [&] {
             Written s;
             s.Stored(false, Noise(32768, 4));
             BlockCode code = WriteDynamicBlock(s.w, true, SimpleLiteralLengths(),
                                                SimpleDistanceLengths());
             for (int i = 0; i < 300; i++)
                 s.Match(code, 258, 32768);
             code.EndOfBlock(s.w);
             return s;
         }},
        {"the end code as the shortest code, the longest 15 bits", [&] {
             std::vector<int> order = {256, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                                       'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'};
             Written s;
             BlockCode code = WriteDynamicBlock(s.w, false, Staircase(257, order, 15), {0});
             for (int i = 0; i < 40; i++)
                 s.Literal(code, static_cast<uint8_t>('a' + i % 15));
             code.EndOfBlock(s.w);
             // A second block: the end code of 1 bit again, now the stream's last bit.
             std::vector<int> literal(257, 0);
             literal[256] = 1;
             for (int i = 0; i < 10; i++)
                 literal['a' + i] = i + 2 < 11 ? i + 2 : 11;
             literal['a' + 10] = 11;
             EndOnByteBoundary(s, literal, 'a', 'b');
             return s;
         }},
        {"the end code of 15 bits as the last bits of the input", [&] {
             Written s;
             EndOnByteBoundary(s, Staircase(257, kEndLast, 15), 'o', 'b');
             return s;
         }},
        {"the end code of 7 bits as the last bits, after one of 15 bits", [&] {
             Written s;
             BlockCode code = WriteDynamicBlock(s.w, false, Staircase(257, kEndLast, 15), {0});
             for (int i = 0; i < 9; i++)
                 s.Literal(code, static_cast<uint8_t>('a' + i));
             code.EndOfBlock(s.w);
             // 127 literals and the end code, all of 7 bits.
             std::vector<int> seven(257, 0);
             for (int symbol = 0; symbol < 127; symbol++)
                 seven[symbol] = 7;
             seven[256] = 7;
             EndOnByteBoundary(s, seven, 'A', 'B');
             return s;
         }},
        {"stored blocks of 0 and 65,535 bytes", [&] {
             Written s;
             s.Stored(false, {});
             s.Stored(false, Noise(65535, 5));
             s.Stored(false, {});
             s.Stored(true, Noise(65535, 6));
             return s;
         }},
        {"empty blocks of each type", [&] {
             Written s;
             s.Stored(false, {});
             s.w.Field(0, 1).Field(1, 2);
             fixed.EndOfBlock(s.w);
             BlockCode code = WriteDynamicBlock(s.w, false, SimpleLiteralLengths(), {0});
             code.EndOfBlock(s.w);
             s.w.Field(0, 1).Field(1, 2);
             s.Literal(fixed, 'x');
             fixed.EndOfBlock(s.w);
             code = WriteDynamicBlock(s.w, true, SimpleLiteralLengths(), SimpleDistanceLengths());
             code.EndOfBlock(s.w);
             return s;
         }},
        {"fixed blocks between dynamic ones", [&] {
             Written s;
             for (int block = 0; block < 6; block++) {
                 bool final = block == 5;
                 if (block % 2 == 0) {
                     BlockCode code = WriteDynamicBlock(s.w, final, SimpleLiteralLengths(),
                                                        SimpleDistanceLengths());
                     for (int i = 0; i < 30; i++)
                         s.Literal(code, text[(i + block) % text.size()]);
                     s.Match(code, 100, 7);
                     code.EndOfBlock(s.w);
                 } else {
                     s.w.Field(final ? 1 : 0, 1).Field(1, 2);
                     s.Literal(fixed, static_cast<uint8_t>(200 + block));
                     s.Match(fixed, 258, 31);
                     fixed.EndOfBlock(s.w);
                 }
             }
             return s;
         }},
    };
    for (const GeneratedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Written s = c.write();
        ExpectDecodesLikeZlib(harness, s.w.Finish(), s.out);
    }
}

// Streams of exactly one and two input blocks: the last refill delivers the
// stream's last byte and leaves nothing waiting, with the end code of 9 bits
// (a simple code) or of 1 bit under 15-bit codes as the last bits.
TEST_F(GeneratedStreamTest, StreamsThatEndAtTheRefillEdge)
{
    const std::vector<int> endFirst = {256, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                                       'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'};
    for (size_t size : {size_t{2048}, size_t{4096}}) {
        SCOPED_TRACE(size);
        Bytes expected;
        Bytes stream = StreamOfExactSize(size, expected);
        ASSERT_EQ(stream.size(), size);
        ExpectDecodesLikeZlib(harness, stream, expected);

        // 'a' is 2 bits and 'b' 3: any number of bits from 2 on is a sum of them.
        Written s;
        BlockCode code = WriteDynamicBlock(s.w, true, Staircase(257, endFirst, 15), {0});
        size_t left = size * 8 - s.w.BitLength() - 1;
        size_t threes = left % 2;
        for (size_t i = 0; i < (left - 3 * threes) / 2; i++)
            s.Literal(code, 'a');
        for (size_t i = 0; i < threes; i++)
            s.Literal(code, 'b');
        code.EndOfBlock(s.w);
        ASSERT_EQ(s.w.BitLength(), size * 8);
        ExpectDecodesLikeZlib(harness, s.w.Finish(), s.out);
    }
}

// --- The random sweep --------------------------------------------------------

// Random complete code over count symbols (at least 2) with no code longer
// than maxLength: a random leaf of the code tree is split until there are
// count leaves, then the leaves go to the symbols in random order.
std::vector<int> RandomCompleteLengths(std::mt19937 &rng, size_t count, int maxLength)
{
    std::vector<int> leaves = {0};
    while (leaves.size() < count) {
        // Half the time the newest leaf, which makes long chains of codes.
        size_t pick = rng() % 2 ? leaves.size() - 1 : rng() % leaves.size();
        if (leaves[pick] >= maxLength) {
            pick = 0;
            while (leaves[pick] >= maxLength)
                pick++;
        }
        int depth = leaves[pick] + 1;
        leaves[pick] = depth;
        leaves.push_back(depth);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    return leaves;
}

// Chooses which of size symbols get codes (always the ones in required), and
// gives them random complete lengths; a single symbol gets length 1.
std::vector<int> RandomCode(std::mt19937 &rng, size_t size, const std::vector<int> &required,
                            size_t used, int maxLength)
{
    std::vector<int> symbols(required);
    std::vector<int> others;
    for (size_t s = 0; s < size; s++)
        if (std::find(required.begin(), required.end(), static_cast<int>(s)) == required.end())
            others.push_back(static_cast<int>(s));
    std::shuffle(others.begin(), others.end(), rng);
    for (size_t i = 0; symbols.size() < used && i < others.size(); i++)
        symbols.push_back(others[i]);
    std::vector<int> lengths(size, 0);
    if (symbols.size() == 1) {
        lengths[symbols[0]] = 1;
        return lengths;
    }
    std::vector<int> tree = RandomCompleteLengths(rng, symbols.size(), maxLength);
    for (size_t i = 0; i < symbols.size(); i++)
        lengths[symbols[i]] = tree[i];
    return lengths;
}

// The code lengths of a dynamic block as code-length symbols, runs written
// as repeats (16, 17, 18) at random, crossing from the literal into the
// distance lengths where they fall.
std::vector<LengthSymbol> RunLengthSymbols(std::mt19937 &rng, const std::vector<int> &all)
{
    std::vector<LengthSymbol> out;
    size_t i = 0;
    while (i < all.size()) {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i])
            run++;
        if (all[i] == 0 && run >= 11 && rng() % 4 != 0) {
            size_t n = std::min<size_t>(run, 11 + rng() % 128);
            out.push_back({18, static_cast<uint32_t>(n - 11)});
            i += n;
        } else if (all[i] == 0 && run >= 3 && rng() % 3 != 0) {
            size_t n = std::min<size_t>(run, 3 + rng() % 8);
            out.push_back({17, static_cast<uint32_t>(n - 3)});
            i += n;
        } else if (i > 0 && all[i - 1] == all[i] && run >= 3 && rng() % 2 == 0) {
            size_t n = std::min<size_t>(run, 3 + rng() % 4);
            out.push_back({16, static_cast<uint32_t>(n - 3)});
            i += n;
        } else {
            out.push_back({all[i]});
            i++;
        }
    }
    return out;
}

// Length bases of codes 257..285 and distance bases of codes 0..29, with the
// first value past each code's range.
const int kLengthBase[30] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
const int kDistanceBase[31] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                               8193, 12289, 16385, 24577, 32769};

// One random dynamic block: random codes, a code-length code fitted to the
// symbols its header uses, and random literals and matches over the codes.
void RandomDynamicBlock(std::mt19937 &rng, Written &s, bool final)
{
    // One draw per statement: the order of draws in one expression is not fixed.
    size_t literalRange = rng() % 2 ? 30 : 285;
    size_t literalsUsed = 2 + rng() % literalRange;
    size_t literalCount = 257 + rng() % 30;
    std::vector<int> literal = RandomCode(rng, literalCount, {256}, literalsUsed, 15);
    bool matches = false;
    for (size_t sym = 257; sym < literal.size(); sym++)
        matches = matches || literal[sym] != 0;
    std::vector<int> distance;
    size_t distanceCount = 1 + rng() % 30;
    if (!matches && rng() % 4 == 0) {
        distance.assign(distanceCount, 0);     // an empty distance code
    } else {
        size_t distancesUsed = 1 + rng() % 30;
        distance = RandomCode(rng, distanceCount, {}, distancesUsed, 15);
    }
    while (literal.size() > 257 && literal.back() == 0 && rng() % 2)
        literal.pop_back();

    std::vector<int> all(literal);
    all.insert(all.end(), distance.begin(), distance.end());
    std::vector<LengthSymbol> symbols = RunLengthSymbols(rng, all);
    std::vector<int> used;
    for (const LengthSymbol &ls : symbols)
        if (std::find(used.begin(), used.end(), ls.symbol) == used.end())
            used.push_back(ls.symbol);
    if (used.size() == 1)
        used.push_back(used[0] == 0 ? 1 : 0);   // a code-length code must be complete
    std::vector<int> codeLengthLengths = RandomCode(rng, 19, used, used.size(), 7);
    WriteDynamicHeader(s.w, final, static_cast<int>(literal.size()),
                       static_cast<int>(distance.size()), codeLengthLengths, symbols);
    BlockCode code{WriterCode(literal), WriterCode(distance)};

    std::vector<int> literalSymbols, lengthSymbols, distanceSymbols;
    for (size_t sym = 0; sym < literal.size(); sym++)
        if (literal[sym] != 0 && sym != 256)
            (sym < 256 ? literalSymbols : lengthSymbols).push_back(static_cast<int>(sym));
    for (size_t sym = 0; sym < distance.size(); sym++)
        if (distance[sym] != 0)
            distanceSymbols.push_back(static_cast<int>(sym));

    size_t count = rng() % 4 == 0 ? 8 : 3000;
    count = rng() % count;
    for (size_t i = 0; i < count; i++) {
        if (!lengthSymbols.empty() && !distanceSymbols.empty() && rng() % 3 == 0) {
            int l = lengthSymbols[rng() % lengthSymbols.size()] - 257;
            int d = distanceSymbols[rng() % distanceSymbols.size()];
            int distanceValue = kDistanceBase[d] +
                                static_cast<int>(rng() % (kDistanceBase[d + 1] - kDistanceBase[d]));
            int length = kLengthBase[l] + static_cast<int>(rng() % (kLengthBase[l + 1] - kLengthBase[l]));
            if (static_cast<size_t>(distanceValue) <= s.out.size()) {
                s.Match(code, length, distanceValue);
                continue;
            }
        }
        if (!literalSymbols.empty())
            s.Literal(code, static_cast<uint8_t>(literalSymbols[rng() % literalSymbols.size()]));
    }
    code.EndOfBlock(s.w);
}

Written RandomStream(std::mt19937 &rng)
{
    const BlockCode fixed = FixedCode();
    Written s;
    size_t blocks = 1 + rng() % 4;
    for (size_t b = 0; b < blocks; b++) {
        bool final = b + 1 == blocks;
        switch (rng() % 8) {
        case 0: {
            size_t size = rng() % 3 == 0 ? 0 : 5000;
            size = size == 0 ? 0 : rng() % size;
            uint32_t seed = rng();
            s.Stored(final, Noise(size, seed));
            break;
        }
        case 1: {
            s.w.Field(final ? 1 : 0, 1).Field(1, 2);
            size_t count = rng() % 500;
            for (size_t i = 0; i < count; i++) {
                if (s.out.size() >= 3 && rng() % 3 == 0) {
                    int length = 3 + static_cast<int>(rng() % 256);
                    int distance = 1 + static_cast<int>(rng() % std::min<size_t>(s.out.size(), 32768));
                    s.Match(fixed, length, distance);
                } else {
                    s.Literal(fixed, static_cast<uint8_t>(rng()));
                }
            }
            fixed.EndOfBlock(s.w);
            break;
        }
        default:
            RandomDynamicBlock(rng, s, final);
        }
    }
    return s;
}

unsigned long EnvironmentNumber(const char *name, unsigned long fallback)
{
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

TEST_F(GeneratedStreamTest, RandomDynamicBlocksDecodeLikeZlib)
{
    unsigned long streams = EnvironmentNumber("KORVEL_SWEEP_STREAMS", 300);
    unsigned long seed = EnvironmentNumber("KORVEL_SWEEP_SEED", 1951);
    for (unsigned long n = 0; n < streams; n++) {
        std::mt19937 rng(static_cast<uint32_t>(seed + n));
        SCOPED_TRACE(testing::Message() << "KORVEL_SWEEP_SEED=" << seed + n << " KORVEL_SWEEP_STREAMS=1");
        Written s = RandomStream(rng);
        ExpectDecodesLikeZlib(harness, s.w.Finish(), s.out);
        if (HasFatalFailure())
            return;
    }
}

} // namespace

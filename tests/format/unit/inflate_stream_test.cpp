// InflateStream on streams written field by field: known vectors, every
// bad-data result, the three block types, window wrap and the staging
// pieces, truncated sources and the one-byte look-ahead.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "bit_writer.h"
#include "decoder_harness.h"

extern "C" {
#include "format/inflate.h"
}

namespace {

Bytes Hex(const std::string &text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// A dry source is asked once for each of the two padding bytes and once
// more for the refusal; a valid stream never gets to the refusal.
constexpr int kDryRefillsMax = 3;
constexpr int kValidDryRefillsMax = 2;

class InflateStreamTest : public ::testing::Test {
protected:
    DecoderHarness harness;
};

struct HexCase {
    const char *name;
    const char *stream;
    int result;
    const char *output;
};

TEST_F(InflateStreamTest, KnownStreams)
{
    const HexCase cases[] = {
        {"fixed block with only the end code", "03 00", 0, ""},
        {"final stored block of length 0", "01 00 00 ff ff", 0, ""},
        {"stored abc", "01 03 00 fc ff 61 62 63", 0, "abc"},
        {"zlib's fixed block for a", "4b 04 00", 0, "a"},
        {"zlib's fixed block for abcabcabc (a match)", "4b 4c 4a 4e 04 23 00", 0, "abcabcabc"},
        {"stored NLEN not the complement of LEN", "01 03 00 fc fe 61 62 63", 1, ""},
        {"block type 3", "07", 2, ""},
    };
    for (const HexCase &c : cases) {
        SCOPED_TRACE(c.name);
        InflateRun run = harness.Inflate(Hex(c.stream));
        EXPECT_EQ(run.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(run.output, Text(c.output));
        }
        EXPECT_EQ(run.tablesOutstanding, 0);
    }
}

struct WrittenCase {
    const char *name;
    std::function<Bytes()> write;
    int result;
    Bytes output;                     // checked when result is 0
};

// Invalid streams, each for one row of the decoder's failure table.
TEST_F(InflateStreamTest, BadDataResults)
{
    const BlockCode fixed = FixedCode();
    const WrittenCase cases[] = {
        {"HLIT gives 287 literal/length codes", [] {
             BitWriter w;
             w.Field(1, 1).Field(2, 2);       // BFINAL, BTYPE dynamic
             w.Field(30, 5);                  // HLIT: 257 + 30 = 287 > 286
             w.Field(0, 5).Field(15, 4);      // HDIST 1, HCLEN 19
             w.Field(0, 32);
             return w.Finish();
         }, 1, {}},
        {"HDIST gives 31 distance codes", [] {
             BitWriter w;
             w.Field(1, 1).Field(2, 2);       // BFINAL, BTYPE dynamic
             w.Field(0, 5);                   // HLIT: 257
             w.Field(30, 5);                  // HDIST: 1 + 30 = 31 > 30
             w.Field(15, 4).Field(0, 32);
             return w.Finish();
         }, 1, {}},
        {"zero-run repeat past HLIT + HDIST", [] {
             BitWriter w;
             // 257 + 1 = 258 lengths; 138 + 138 zeros overrun them.
             WriteDynamicHeader(w, true, 257, 1, DefaultCodeLengthLengths(),
                                {{18, 127}, {18, 127}});
             return w.Finish();
         }, 1, {}},
        {"length repeat past HLIT + HDIST", [] {
             BitWriter w;
             // 138 + 117 zeros, one length 8 (256 lengths), then 6 repeats of
             // it for the 2 places left.
             WriteDynamicHeader(w, true, 257, 1, DefaultCodeLengthLengths(),
                                {{18, 127}, {18, 106}, {8}, {16, 3}});
             return w.Finish();
         }, 1, {}},
        {"over-subscribed code-length code", [] {
             BitWriter w;
             // 19 code-length codes of length 1.
             WriteDynamicHeader(w, true, 257, 1, std::vector<int>(19, 1), {});
             w.Field(0, 16);
             return w.Finish();
         }, 2, {}},
        {"incomplete code-length code", [] {
             BitWriter w;
             // Three codes of length 2: one pattern is left over.
             std::vector<int> lengths(19, 0);
             lengths[0] = lengths[1] = lengths[2] = 2;
             WriteDynamicHeader(w, true, 257, 1, lengths, {});
             w.Field(0, 16);
             return w.Finish();
         }, 1, {}},
        {"all code-length code lengths zero (empty table)", [] {
             BitWriter w;
             WriteDynamicHeader(w, true, 257, 1, std::vector<int>(19, 0), {});
             w.Field(0, 16);
             return w.Finish();
         }, 1, {}},
        {"over-subscribed literal/length code", [] {
             BitWriter w;
             WriteDynamicBlock(w, true, std::vector<int>(286, 8), SimpleDistanceLengths());
             w.Field(0, 16);
             return w.Finish();
         }, 2, {}},
        {"incomplete literal/length code", [] {
             BitWriter w;
             WriteDynamicBlock(w, true, std::vector<int>(257, 9), SimpleDistanceLengths());
             w.Field(0, 16);
             return w.Finish();
         }, 1, {}},
        {"over-subscribed distance code", [] {
             BitWriter w;
             WriteDynamicBlock(w, true, SimpleLiteralLengths(), std::vector<int>(30, 4));
             w.Field(0, 16);
             return w.Finish();
         }, 2, {}},
        {"incomplete distance code", [] {
             BitWriter w;
             WriteDynamicBlock(w, true, SimpleLiteralLengths(), {2, 2, 2});
             w.Field(0, 16);
             return w.Finish();
         }, 1, {}},
        {"all literal/length lengths zero (empty table)", [] {
             BitWriter w;
             WriteDynamicBlock(w, true, std::vector<int>(257, 0), {1});
             w.Field(0, 16);
             return w.Finish();
         }, 1, {}},
        {"match with all distance lengths zero (empty table)", [] {
             BitWriter w;
             BlockCode code = WriteDynamicBlock(w, true, SimpleLiteralLengths(), {0});
             code.Literal(w, 'a');
             code.Literal(w, 257);            // length 3
             w.Field(0, 16);                  // bits where a distance code would be
             return w.Finish();
         }, 1, {}},
        {"unused pattern of a lone distance code of length 1", [] {
             BitWriter w;
             BlockCode code = WriteDynamicBlock(w, true, SimpleLiteralLengths(), {1});
             code.Literal(w, 'a');
             code.Literal(w, 257);            // length 3
             w.Code(1, 1);                    // the pattern no distance code has
             code.EndOfBlock(w);
             return w.Finish();
         }, 1, {}},
        {"fixed literal/length code 286", [&] {
             BitWriter w;
             w.Field(1, 1).Field(1, 2);       // BFINAL, BTYPE fixed
             fixed.Literal(w, 'a');
             fixed.Literal(w, 286);
             fixed.EndOfBlock(w);
             return w.Finish();
         }, 1, {}},
        {"fixed literal/length code 287", [&] {
             BitWriter w;
             w.Field(1, 1).Field(1, 2);
             fixed.Literal(w, 287);
             fixed.EndOfBlock(w);
             return w.Finish();
         }, 1, {}},
        {"fixed distance code 30", [&] {
             BitWriter w;
             w.Field(1, 1).Field(1, 2);
             fixed.Literal(w, 'a');
             fixed.Literal(w, 257);           // length 3
             fixed.distance.Put(w, 30);
             fixed.EndOfBlock(w);
             return w.Finish();
         }, 1, {}},
        {"fixed distance code 31", [&] {
             BitWriter w;
             w.Field(1, 1).Field(1, 2);
             fixed.Literal(w, 'a');
             fixed.Literal(w, 257);
             fixed.distance.Put(w, 31);
             fixed.EndOfBlock(w);
             return w.Finish();
         }, 1, {}},
        {"block type 3 after a stored block", [] {
             BitWriter w;
             WriteStoredBlock(w, false, Text("abc"));
             w.Field(1, 1).Field(3, 2);       // BFINAL, BTYPE 3
             return w.Finish();
         }, 2, {}},
        {"stored block longer than the source", [] {
             BitWriter w;
             w.Field(1, 1).Field(0, 2).AlignToByte();
             w.Field(10, 16).Field(~10u & 0xFFFF, 16);   // LEN 10, NLEN
             w.Raw(Text("12345"));                      // only 5 bytes follow
             return w.Finish();
         }, 1, {}},
        {"no final block", [&] {
             BitWriter w;
             WriteStoredBlock(w, false, Text("abc"));
             return w.Finish();
         }, 1, {}},
    };
    for (const WrittenCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t{1}, size_t{2048}}) {
            InflateRun run = harness.Inflate(c.write(), chunk);
            EXPECT_FALSE(run.fatal);
            EXPECT_EQ(run.result, c.result);
            EXPECT_LE(run.dryRefills, kDryRefillsMax);
            EXPECT_EQ(run.tablesOutstanding, 0) << "tables of a failed block must be released";
        }
    }
}

// Valid streams that exercise the corners of the dynamic header and codes.
TEST_F(InflateStreamTest, ValidWrittenStreams)
{
    const BlockCode fixed = FixedCode();
    Bytes run259(259, 'x');
    const WrittenCase cases[] = {
        {"literals only, with an empty distance code", [] {
             BitWriter w;
             BlockCode code = WriteDynamicBlock(w, true, SimpleLiteralLengths(), {0});
             code.Literal(w, 'h');
             code.Literal(w, 'i');
             code.EndOfBlock(w);
             return w.Finish();
         }, 0, Text("hi")},
        {"a lone distance code of length 1", [] {
             BitWriter w;
             BlockCode code = WriteDynamicBlock(w, true, SimpleLiteralLengths(), {1});
             code.Literal(w, 'a');
             code.Match(w, 3, 1);
             code.EndOfBlock(w);
             return w.Finish();
         }, 0, Text("aaaa")},
        {"a repeat code first repeats length 0", [] {
             BitWriter w;
             WriterCode code = WriteHeaderRepeatingFirst(w);
             code.Put(w, 'a');
             code.Put(w, 3);
             code.Put(w, 256);
             return w.Finish();
         }, 0, Bytes{'a', 3}},
        {"a zero run from the literal into the distance lengths", [] {
             // 270 literal/length lengths: 0..253 length 8, 254..257 length
             // 9, 258..269 zero; 5 distance lengths: 0, 0, 0, 1, 1. The 15
             // zeros at 258..272 are one run across the boundary.
             std::vector<int> literal(270, 0);
             std::vector<LengthSymbol> symbols;
             for (int s = 0; s < 258; s++) {
                 literal[s] = s < 254 ? 8 : 9;
                 symbols.push_back({literal[s]});
             }
             symbols.push_back({18, 15 - 11});
             symbols.push_back({1});
             symbols.push_back({1});
             BitWriter w;
             WriteDynamicHeader(w, true, 270, 5, DefaultCodeLengthLengths(), symbols);
             BlockCode code{WriterCode(literal), WriterCode({0, 0, 0, 1, 1})};
             for (char c : std::string("abcd"))
                 code.Literal(w, c);
             code.Match(w, 3, 4);             // distance code 3
             code.EndOfBlock(w);
             return w.Finish();
         }, 0, Text("abcdabc")},
        {"distance 1, length 258 repeats the last byte", [&] {
             BitWriter w;
             w.Field(1, 1).Field(1, 2);       // BFINAL, BTYPE fixed
             fixed.Literal(w, 'x');
             fixed.Match(w, 258, 1);          // code 285
             fixed.EndOfBlock(w);
             return w.Finish();
         }, 0, run259},
        {"stored, fixed and dynamic blocks in one stream", [&] {
             BitWriter w;
             WriteStoredBlock(w, false, Text("one "));
             w.Field(0, 1).Field(1, 2);       // not final, fixed
             fixed.Literal(w, 't');
             fixed.Literal(w, 'w');
             fixed.Literal(w, 'o');
             fixed.Match(w, 4, 4);            // " two" again
             fixed.EndOfBlock(w);
             BlockCode code = WriteDynamicBlock(w, true, SimpleLiteralLengths(),
                                                SimpleDistanceLengths());
             code.Match(w, 4, 11);            // "one " from the stored block
             code.EndOfBlock(w);
             return w.Finish();
         }, 0, Text("one two twoone ")},
    };
    for (const WrittenCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t{1}, size_t{5}, size_t{2048}}) {
            InflateRun run = harness.Inflate(c.write(), chunk);
            EXPECT_EQ(run.result, c.result);
            EXPECT_EQ(run.output, c.output);
            EXPECT_EQ(run.tablesOutstanding, 0);
        }
    }
}

// Every OutputFlush sees a full staging buffer; only the remainder is left.
void ExpectStagingPieces(const InflateRun &run, size_t flushedBytes)
{
    EXPECT_EQ(run.flushCounts.size(), flushedBytes / 2048);
    for (int32_t count : run.flushCounts)
        EXPECT_EQ(count, 2048);
}

TEST_F(InflateStreamTest, ExactlyOneWindowFlushesOnceAndEndsWithNothingStaged)
{
    Bytes data = RandomBytes(32768, 1);
    BitWriter w;
    WriteStoredBlock(w, true, data);
    InflateRun run = harness.Inflate(w.Finish(), 2048);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.output, data);
    ExpectStagingPieces(run, 32768);
    EXPECT_EQ(run.remainder, 0);
}

TEST_F(InflateStreamTest, BlockType3After40000BytesKeepsOnlyTheFirstWindow)
{
    Bytes data = RandomBytes(40000, 2);
    BitWriter w;
    WriteStoredBlock(w, false, data);
    w.Field(1, 1).Field(3, 2);                 // BFINAL, BTYPE 3
    InflateRun run = harness.Inflate(w.Finish());
    EXPECT_EQ(run.result, 2);
    ExpectStagingPieces(run, 32768);
    EXPECT_EQ(run.remainder, 0);
    EXPECT_EQ(run.output, Bytes(data.begin(), data.begin() + 32768));
}

// Matches whose destination, then whose source, cross the end of the window.
TEST_F(InflateStreamTest, MatchesAcrossTheWindowEnd)
{
    Bytes expected = RandomBytes(32766, 3);
    BitWriter w;
    WriteStoredBlock(w, false, expected);
    const BlockCode fixed = FixedCode();
    w.Field(1, 1).Field(1, 2);                 // BFINAL, BTYPE fixed
    const int matches[][2] = {
        {10, 5},      // writes 32766..32775: the destination wraps
        {20, 12},     // at window position 8, the source starts at 32764
        {258, 32768}, // the longest distance reads the byte about to be replaced
        {100, 3},
    };
    for (auto &m : matches) {
        fixed.Match(w, m[0], m[1]);
        ReferenceMatch(expected, m[0], m[1]);
    }
    fixed.EndOfBlock(w);
    for (size_t chunk : {size_t{3}, size_t{2048}}) {
        InflateRun run = harness.Inflate(w.Finish(), chunk);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.output, expected);
        ExpectStagingPieces(run, expected.size());
        EXPECT_EQ(run.remainder, static_cast<int32_t>(expected.size() % 2048));
    }
}

// Matches whose source lies close to the destination on either side, in the
// window's middle where the decoder copies in words: just behind (the bytes
// just written repeat), just ahead (distances near 32,768 read bytes that
// the copy is about to replace), and far apart. Read in one piece, most of
// them take the word-wise loop; three bytes at a time, the byte-wise one.
// Sources in the window's last bytes run off its end or read its spare ones;
// a match right after a short one reads what the short one's words ran over.
TEST_F(InflateStreamTest, MatchesWithTheirSourceNearTheDestination)
{
    // 32,768 + 40 bytes first: the matches start at window position 40.
    Bytes expected = RandomBytes(32808, 5);
    BitWriter w;
    WriteStoredBlock(w, false, Bytes(expected.begin(), expected.begin() + 32768));
    WriteStoredBlock(w, false, Bytes(expected.begin() + 32768, expected.end()));
    const BlockCode fixed = FixedCode();
    w.Field(1, 1).Field(1, 2);                 // BFINAL, BTYPE fixed
    const int matches[][2] = {
        // {length, distance}
        {12, 32767}, {258, 32761}, {9, 32762}, {5, 32765}, {4, 32764},
        {258, 32768}, {20, 32760}, {7, 32763},                 // source just ahead
        {8, 3}, {9, 1}, {258, 1}, {16, 7}, {10, 6}, {17, 5},
        {12, 2}, {8, 4}, {11, 3}, {258, 6},                    // source just behind
        {4, 4}, {7, 5}, {5, 100}, {3, 50}, {6, 6}, {7, 7},     // shorter than eight
        {200, 9}, {33, 8}, {258, 4000}, {15, 32000},           // a word apart or more
    };
    for (auto &m : matches) {
        fixed.Match(w, m[0], m[1]);
        ReferenceMatch(expected, m[0], m[1]);
        fixed.Literal(w, 'x');
        expected.push_back('x');
    }
    // Sources in the last bytes of the window: {length, window index}.
    const int nearEnd[][2] = {{4, 32767}, {20, 32758}, {12, 32752}, {4, 32756},
                              {16, 32761}, {4, 32762}, {6, 32761}};
    for (auto &m : nearEnd) {
        int position = static_cast<int>(expected.size() % 32768);
        int distance = position + 32768 - m[1];
        fixed.Match(w, m[0], distance);
        ReferenceMatch(expected, m[0], distance);
    }
    // A short match, then at once one that reads the bytes just after it
    // from the window's previous pass: {length, distance} twice.
    const int pairs[][4] = {{5, 100, 10, 32765}, {3, 40, 20, 32762}, {11, 9, 4, 32767},
                            {8, 2, 9, 32761}};
    for (auto &p : pairs) {
        fixed.Match(w, p[0], p[1]);
        ReferenceMatch(expected, p[0], p[1]);
        fixed.Match(w, p[2], p[3]);
        ReferenceMatch(expected, p[2], p[3]);
    }
    for (int i = 0; i < 40; i++) {             // input for the word loads after the last match
        fixed.Literal(w, 'a' + i % 26);
        expected.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    fixed.EndOfBlock(w);
    Bytes stream = w.Finish();
    for (size_t chunk : {size_t{3}, size_t{2048}}) {
        SCOPED_TRACE(chunk);
        InflateRun run = harness.Inflate(stream, chunk);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.bytesTaken, stream.size());
    }
}

// The codes of a block may be read ahead a word at a time; what was read
// past the block's end must still be there for the next block, here a
// stored block whose bytes follow the byte boundary.
TEST_F(InflateStreamTest, StoredBlockAfterCodesReadsFromTheRightPlace)
{
    const BlockCode fixed = FixedCode();
    Bytes expected;
    BitWriter w;
    w.Field(0, 1).Field(1, 2);                 // BFINAL 0, BTYPE fixed
    for (int i = 0; i < 100; i++) {
        fixed.Literal(w, 'A' + i % 26);
        expected.push_back(static_cast<uint8_t>('A' + i % 26));
    }
    fixed.EndOfBlock(w);
    Bytes stored = RandomBytes(50, 6);
    WriteStoredBlock(w, false, stored);
    expected.insert(expected.end(), stored.begin(), stored.end());
    w.Field(1, 1).Field(1, 2);                 // BFINAL, BTYPE fixed
    fixed.Match(w, 120, 150);                  // back over both blocks
    ReferenceMatch(expected, 120, 150);
    fixed.EndOfBlock(w);
    Bytes stream = w.Finish();
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{2048}}) {
        SCOPED_TRACE(chunk);
        InflateRun run = harness.Inflate(stream, chunk);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.bytesTaken, stream.size());
    }
}

// The window is never cleared: a distance before the stream's first byte
// reads zeros after start-up and an earlier stream's bytes later.
TEST_F(InflateStreamTest, DistanceBeforeStreamStartReadsTheOldWindow)
{
    const BlockCode fixed = FixedCode();
    BitWriter reachBack;
    reachBack.Field(1, 1).Field(1, 2);         // BFINAL, BTYPE fixed
    fixed.Match(reachBack, 4, 1);              // from window byte 32767 on
    fixed.EndOfBlock(reachBack);

    InflateRun fresh = harness.Inflate(reachBack.Finish());
    EXPECT_EQ(fresh.result, 0);
    EXPECT_EQ(fresh.output, Bytes(4, 0));

    Bytes earlier = RandomBytes(32768, 4);
    BitWriter first;
    WriteStoredBlock(first, true, earlier);
    ASSERT_EQ(harness.Inflate(first.Finish()).result, 0);
    InflateRun later = harness.Inflate(reachBack.Finish());
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(later.output, Bytes(4, earlier[32767]));
}

// A dynamic code whose end-of-block code is one bit long under a 9-bit
// table: the last lookup may need a byte the stream does not have.
struct ShortEndCode {
    BitWriter writer;                 // first: the header is written while code is made
    BlockCode code;
    ShortEndCode() : code(Make(writer)) {}
    static BlockCode Make(BitWriter &w)
    {
        // 256 (end) length 1, 'a' 2, 'b' 3 ... 'h' 9, 'i' 9: complete.
        std::vector<int> literal(257, 0);
        literal[256] = 1;
        for (int i = 0; i < 9; i++)
            literal['a' + i] = i + 2 < 9 ? i + 2 : 9;
        return WriteDynamicBlock(w, true, literal, {0});
    }
};

TEST_F(InflateStreamTest, LookAheadOneBytePastTheEndStillDecodes)
{
    int paddedStreams = 0;
    for (int literals = 0; literals < 8; literals++) {
        SCOPED_TRACE(literals);
        ShortEndCode s;
        Bytes expected(literals, 'a');
        for (int i = 0; i < literals; i++)
            s.code.Literal(s.writer, 'a');
        s.code.EndOfBlock(s.writer);
        InflateRun run = harness.Inflate(s.writer.Finish());
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.bytesTaken, s.writer.Finish().size());
        EXPECT_LE(run.dryRefills, 1);
        paddedStreams += run.dryRefills;
    }
    EXPECT_GT(paddedStreams, 0) << "no stream reached past its end: the case is not covered";
}

// The end-of-block code one bit long under a code whose longest codes reach
// past one byte: the final lookup is as wide as the primary table (up to its
// full width) while a single real bit is left, so it needs two bytes of
// look-ahead past the stream's end.
TEST_F(InflateStreamTest, LookAheadTwoBytesPastTheEndStillDecodes)
{
    for (int longest = 10; longest <= 15; longest++) {
        // 256 (end) length 1, then 'a' 2, 'b' 3 ... up to longest, and one
        // more of the longest: complete.
        std::vector<int> literal(257, 0);
        literal[256] = 1;
        for (int i = 0; i + 2 <= longest; i++)
            literal['a' + i] = i + 2;
        literal['a' + longest - 1] = longest;
        int endIsLastBit = 0;
        for (int literals = 0; literals < 16; literals++) {
            SCOPED_TRACE(testing::Message() << "longest " << longest << ", literals " << literals);
            BitWriter w;
            BlockCode code = WriteDynamicBlock(w, true, literal, {0});
            Bytes expected;
            for (int i = 0; i < literals; i++) {
                int symbol = 'a' + (i * 5) % longest;
                code.Literal(w, symbol);
                expected.push_back(static_cast<uint8_t>(symbol));
            }
            code.EndOfBlock(w);
            endIsLastBit += w.BitLength() % 8 == 0;
            Bytes stream = w.Finish();
            for (size_t chunk : {size_t{1}, size_t{7}, size_t{2048}}) {
                InflateRun run = harness.Inflate(stream, chunk);
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.output, expected);
                EXPECT_EQ(run.bytesTaken, stream.size());
                EXPECT_LE(run.dryRefills, kValidDryRefillsMax);
            }
        }
        EXPECT_GT(endIsLastBit, 0) << "no stream ended on its end code's bit";
    }
}

// The end-of-block code here is a single 0 bit: a stream cut just before it
// would end cleanly if the zero padding were taken as input.
TEST_F(InflateStreamTest, StreamCompletedOnlyByPaddingIsBadData)
{
    int cutStreams = 0;
    for (int literals = 0; literals < 8; literals++) {
        ShortEndCode s;
        for (int i = 0; i < literals; i++)
            s.code.Literal(s.writer, 'a');
        if (s.writer.BitLength() % 8 != 0)
            continue;
        SCOPED_TRACE(literals);
        cutStreams++;
        InflateRun run = harness.Inflate(s.writer.Finish());
        EXPECT_EQ(run.result, 1);
    }
    EXPECT_GT(cutStreams, 0);
}

TEST_F(InflateStreamTest, EveryTruncationIsBadData)
{
    // A dynamic block with matches, then a stored block, then a fixed one.
    Bytes text;
    for (int i = 0; i < 300; i++)
        text.push_back(static_cast<uint8_t>("the quick brown fox "[i % 20] + (i % 7 == 0)));
    BitWriter w;
    BlockCode code = WriteDynamicBlock(w, false, SimpleLiteralLengths(), SimpleDistanceLengths());
    Bytes expected;
    for (int i = 0; i < 40; i++) {
        code.Literal(w, text[i]);
        expected.push_back(text[i]);
    }
    code.Match(w, 30, 20);
    ReferenceMatch(expected, 30, 20);
    code.EndOfBlock(w);
    WriteStoredBlock(w, false, Bytes(text.begin(), text.begin() + 50));
    expected.insert(expected.end(), text.begin(), text.begin() + 50);
    const BlockCode fixed = FixedCode();
    w.Field(1, 1).Field(1, 2);
    fixed.Match(w, 10, 50);
    ReferenceMatch(expected, 10, 50);
    fixed.EndOfBlock(w);

    Bytes stream = w.Finish();
    InflateRun whole = harness.Inflate(stream);
    ASSERT_EQ(whole.result, 0);
    ASSERT_EQ(whole.output, expected);
    for (size_t cut = 0; cut < stream.size(); cut++) {
        SCOPED_TRACE(cut);
        InflateRun run = harness.Inflate(Bytes(stream.begin(), stream.begin() + cut), 1 + cut % 3);
        EXPECT_EQ(run.result, 1);
        EXPECT_LE(run.dryRefills, kDryRefillsMax);
        EXPECT_EQ(run.tablesOutstanding, 0);
    }
}

TEST_F(InflateStreamTest, TableMemoryFailureEndsWithNotEnoughMemory)
{
    // The fixed literal/length code at width 7 takes a primary table and
    // sub-tables for its 8- and 9-bit codes.
    Bytes stream = Hex("4b 04 00");
    for (long failing : {1L, 2L, 40L}) {
        SCOPED_TRACE(failing);
        harness.FailAllocationAt(failing);
        InflateRun run = harness.Inflate(stream);
        EXPECT_TRUE(run.fatal);
        EXPECT_EQ(run.fatalText, "not enough memory");
        EXPECT_EQ(run.tablesOutstanding, 0);
        harness.FailAllocationAt(0);
    }
    EXPECT_EQ(harness.Inflate(stream).output, Text("a"));
}

} // namespace

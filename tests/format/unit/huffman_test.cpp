// BuildHuffmanTable and FreeHuffmanTables: the build results, the tables
// checked against a brute-force decoder over every bit pattern, and the
// release of a build's tables when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bit_writer.h"
#include "decoder_harness.h"

extern "C" {
#include "format/huffman.h"
}

namespace {

class HuffmanTest : public ::testing::Test {
protected:
    DecoderHarness harness;           // table memory and FatalError
};

struct BuildCase {
    const char *name;
    std::vector<uint16_t> lengths;
    uint32_t requested;
    int result;
    uint32_t width;
};

TEST_F(HuffmanTest, BuildResultsAndWidths)
{
    const BuildCase cases[] = {
        {"all lengths zero: no table", {0, 0, 0}, 9, HUF_BUILD_OK, 0},
        {"a lone code of length 1 is accepted", {0, 1, 0}, 9, HUF_BUILD_OK, 1},
        {"two codes of length 1", {1, 1}, 9, HUF_BUILD_OK, 1},
        {"three codes of length 1", {1, 1, 1}, 9, HUF_BUILD_OVERSUBSCRIBED, 1},
        {"three codes of length 2", {2, 2, 2}, 9, HUF_BUILD_INCOMPLETE, 2},
        {"one code of length 2", {0, 2}, 9, HUF_BUILD_INCOMPLETE, 2},
        {"request clamped down to the longest", {1, 2, 3, 3}, 9, HUF_BUILD_OK, 3},
        {"request clamped up to the shortest", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
         2, HUF_BUILD_OK, 4},
        {"request kept inside the range", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, 6, HUF_BUILD_OK, 6},
        {"length 16 takes part", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 9,
         HUF_BUILD_OK, 9},
        {"over-subscribed at the longest length only", {1, 2, 3, 3, 3}, 9,
         HUF_BUILD_OVERSUBSCRIBED, 3},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.name);
        HuffmanEntry *table = reinterpret_cast<HuffmanEntry *>(1);
        uint32_t width = c.requested;
        int result = BuildHuffmanTable(c.lengths.data(), static_cast<unsigned>(c.lengths.size()),
                                       static_cast<unsigned>(c.lengths.size()), nullptr, nullptr,
                                       &table, &width);
        EXPECT_EQ(result, c.result);
        if (result <= HUF_BUILD_INCOMPLETE) {
            EXPECT_EQ(width, c.width);
        }
        EXPECT_EQ(table == nullptr, c.width == 0 || result == HUF_BUILD_OVERSUBSCRIBED);
        FreeHuffmanTables(table);
    }
}

TEST_F(HuffmanTest, UnusedPatternOfALoneCodeIsInvalidAndKeepsItsValue)
{
    const uint16_t lengths[] = {0, 0, 0, 0, 0, 1};
    HuffmanEntry *table;
    uint32_t width = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths, 6, 6, nullptr, nullptr, &table, &width), HUF_BUILD_OK);
    ASSERT_EQ(width, 1u);
    EXPECT_EQ(table[0].op, HUF_OP_LITERAL);
    EXPECT_EQ(table[0].v.value, 5);
    EXPECT_EQ(table[1].op, HUF_OP_INVALID);
    EXPECT_EQ(table[1].bits, 1);
    EXPECT_EQ(table[1].v.value, 5);
    FreeHuffmanTables(table);
}

// What a table walk finds for an input pattern (bit 0 read first).
struct Decoded {
    int op;
    int value;
    int bits;                         // bits consumed over all levels
};

Decoded Walk(const HuffmanEntry *table, uint32_t width, uint32_t pattern)
{
    int consumed = 0;
    const HuffmanEntry *e = table + (pattern & ((1u << width) - 1));
    while (e->op > HUF_OP_LITERAL && e->op != HUF_OP_INVALID) {
        consumed += e->bits;
        uint32_t indexBits = e->op - HUF_OP_LINK_BASE;
        e = e->v.table + ((pattern >> consumed) & ((1u << indexBits) - 1));
    }
    return {e->op, e->op == HUF_OP_INVALID ? -1 : e->v.value, consumed + e->bits};
}

uint32_t Reverse(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

// Random complete code: split random leaves until there are enough.
std::vector<uint16_t> RandomCode(std::mt19937 &rng, int symbols, int codes, int maxLength)
{
    std::vector<int> leaves = {0};
    while (static_cast<int>(leaves.size()) < codes) {
        size_t pick = rng() % leaves.size();
        if (leaves[pick] >= maxLength)
            continue;
        leaves[pick]++;
        leaves.push_back(leaves[pick]);
    }
    std::vector<uint16_t> lengths(symbols, 0);
    std::vector<int> order(symbols);
    for (int i = 0; i < symbols; i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < codes; i++)
        lengths[order[i]] = static_cast<uint16_t>(leaves[i]);
    return lengths;
}

// Every pattern of the longest length must decode to the symbol whose code
// is its prefix, with exactly that code's length, or to an invalid entry
// where no code is a prefix (an incomplete code).
void ExpectDecodesLikeBruteForce(const std::vector<uint16_t> &lengths, uint32_t requested,
                                 int expectedResult)
{
    const int symbols = static_cast<int>(lengths.size());
    HuffmanEntry *table;
    uint32_t width = requested;
    int result = BuildHuffmanTable(lengths.data(), symbols, symbols, nullptr, nullptr,
                                   &table, &width);
    ASSERT_EQ(result, expectedResult);
    int longest = 0;
    for (auto l : lengths)
        longest = std::max<int>(longest, l);

    std::vector<int> intLengths(lengths.begin(), lengths.end());
    std::vector<uint32_t> codes = CanonicalCodes(intLengths);
    std::vector<int> owner(1u << longest, -1);
    for (int s = 0; s < symbols; s++) {
        if (lengths[s] == 0)
            continue;
        uint32_t pattern = Reverse(codes[s], lengths[s]);
        for (uint32_t high = 0; high < (1u << (longest - lengths[s])); high++)
            owner[pattern | (high << lengths[s])] = s;
    }
    for (uint32_t p = 0; p < owner.size(); p++) {
        Decoded d = Walk(table, width, p);
        if (owner[p] < 0) {
            ASSERT_EQ(d.op, HUF_OP_INVALID) << "pattern " << p;
            continue;
        }
        int s = owner[p];
        ASSERT_EQ(d.op, s < 256 ? HUF_OP_LITERAL : HUF_OP_END_OF_BLOCK) << "pattern " << p;
        ASSERT_EQ(d.value, s) << "pattern " << p;
        ASSERT_EQ(d.bits, lengths[s]) << "pattern " << p;
    }
    FreeHuffmanTables(table);
}

TEST_F(HuffmanTest, TablesDecodeEveryPatternLikeABruteForceDecoder)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 120; trial++) {
        int symbols = 2 + static_cast<int>(rng() % 287);
        int codes = 2 + static_cast<int>(rng() % (symbols - 1));
        int maxLength = 9 + static_cast<int>(rng() % 4);
        if ((1 << maxLength) < codes)
            maxLength = 9;
        std::vector<uint16_t> lengths = RandomCode(rng, symbols, codes, maxLength);
        bool dropOne = trial % 3 == 0;        // make every third code incomplete
        if (dropOne) {
            for (auto &l : lengths)
                if (l > 1) {
                    l = 0;
                    break;
                }
        }
        int longest = 0;
        for (auto l : lengths)
            longest = std::max<int>(longest, l);
        uint32_t requested = 1 + rng() % 10;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " width " << requested);
        ExpectDecodesLikeBruteForce(lengths, requested,
                                    dropOne && longest > 1 ? HUF_BUILD_INCOMPLETE : HUF_BUILD_OK);
    }
}

// Fault found here: when a prefix's first code lay more than two primary
// widths deep, the table opened for it was sized from that code (wider than
// the primary width, or one bit wider after the sizing walk) while its links
// assumed the primary width, leaving entries that no code filled.
TEST_F(HuffmanTest, SubTablesNeverGetWiderThanThePrimaryWidth)
{
    // '0' of length 1; the other half taken by 32 codes of length 6. With a
    // 2-bit primary table the long codes sit two levels down.
    std::vector<uint16_t> lengths(33, 6);
    lengths[0] = 1;
    ExpectDecodesLikeBruteForce(lengths, 2, HUF_BUILD_OK);

    HuffmanEntry *table;
    uint32_t width = 2;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 33, 33, nullptr, nullptr, &table, &width),
              HUF_BUILD_OK);
    for (uint32_t i = 0; i < 4; i++)
        if (table[i].op > HUF_OP_LITERAL) {
            EXPECT_LE(table[i].op - HUF_OP_LINK_BASE, 2) << "primary index " << i;
            const HuffmanEntry *sub = table[i].v.table;
            for (uint32_t j = 0; j < (1u << (table[i].op - HUF_OP_LINK_BASE)); j++)
                if (sub[j].op > HUF_OP_LITERAL) {
                    EXPECT_LE(sub[j].op - HUF_OP_LINK_BASE, 2);
                }
        }
    FreeHuffmanTables(table);
}

TEST_F(HuffmanTest, LengthAndDistanceSymbolsTakeTheirLists)
{
    const uint16_t lengths[] = {1, 2, 2};     // symbols 0 (simple), 1 and 2 (listed)
    const uint16_t base[] = {100, 200};
    const uint8_t extra[] = {3, HUF_OP_INVALID};
    HuffmanEntry *table;
    uint32_t width = 9;
    ASSERT_EQ(BuildHuffmanTable(lengths, 3, 1, base, extra, &table, &width), HUF_BUILD_OK);
    // Codes 0, 10, 11; patterns (bit 0 first) 0 -> 0, 01 -> 1, 11 -> 2.
    EXPECT_EQ(Walk(table, width, 0b00).value, 0);
    EXPECT_EQ(Walk(table, width, 0b01).op, 3);
    EXPECT_EQ(Walk(table, width, 0b01).value, 100);
    EXPECT_EQ(Walk(table, width, 0b11).op, HUF_OP_INVALID);
    FreeHuffmanTables(table);
}

struct FixedBuild {
    uint16_t lengths[288];
    HuffmanEntry *table = nullptr;
    uint32_t width = 7;
    int result = -1;
};

void BuildFixed(void *context)
{
    auto *b = static_cast<FixedBuild *>(context);
    b->result = BuildHuffmanTable(b->lengths, 288, 288, nullptr, nullptr, &b->table, &b->width);
}

TEST_F(HuffmanTest, FailedAllocationReleasesTheTablesOfTheBuild)
{
    FixedBuild probe;
    for (int s = 0; s < 288; s++)
        probe.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    long before = harness.Allocations();
    ASSERT_EQ(CatchFatal(BuildFixed, &probe, nullptr), "");
    long tables = harness.Allocations() - before;
    ASSERT_GT(tables, 2);                      // a primary table and sub-tables
    FreeHuffmanTables(probe.table);

    for (long failing = 1; failing <= tables; failing++) {
        SCOPED_TRACE(failing);
        FixedBuild b = probe;
        harness.FailAllocationAt(failing);
        long outstanding = -1;
        EXPECT_EQ(CatchFatal(BuildFixed, &b, &outstanding), "not enough memory");
        EXPECT_EQ(outstanding, 0);
    }
    harness.FailAllocationAt(0);
}

} // namespace

// Windows unit tests of UnsignedMulDiv, the 64-bit arithmetic behind the
// meter's percentage and the width of its bar.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>

#include "stub/startup/startup.h"

namespace {

TEST(UnsignedMulDivTest, EdgeValues)
{
    const struct { uint32_t value, multiplier, divisor; uint64_t quotient; } cases[] = {
        {0, 100, 1, 0},
        {1, 100, 3, 33},                                  // truncates
        {2, 100, 3, 66},
        {0xFFFFFFFFu, 100, 0xFFFFFFFFu, 100},             // written == total: 100 %
        {0xFFFFFFFEu, 100, 0xFFFFFFFFu, 99},              // just below: never rounds up
        {50000000, 100, 100000000, 50},                   // product above 2^32
        {3000000000u, 100, 4000000000u, 75},
        {0xFFFFFFFFu, 100, 1, 429496729500ull},           // quotient above 2^32
        {70000, 100, 100, 70000},                         // quotient above 65535
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFE00000001ull},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0x1FFFFFFFCull},
        {300, 1, 3, 100},                                 // a meter 300 wide at 1/3
        {300, 65535, 1, 19660500},                        // position far above range
        {12345, 100, 0, 0xFFFFFFFFFFFFFFFFull},           // no trap on 0: all ones
    };
    for (const auto &c : cases)
        EXPECT_EQ(UnsignedMulDiv(c.value, c.multiplier, c.divisor), c.quotient)
            << c.value << " * " << c.multiplier << " / " << c.divisor;
}

TEST(UnsignedMulDivTest, PercentageSentToTheMeterIsTheLowSixteenBits)
{
    // More written than the recorded total (a builder's total that is too
    // small): the quotient passes 65535 and the meter gets its low word.
    EXPECT_EQ((WORD)UnsignedMulDiv(0xFFFFFFFFu, 100, 1), 65436);
    EXPECT_EQ((WORD)UnsignedMulDiv(65536, 100, 100), 0);
    EXPECT_EQ((WORD)UnsignedMulDiv(65537, 100, 100), 1);
}

TEST(UnsignedMulDivTest, AgreesWithTheCompilersDivision)
{
    // A fixed pseudo-random walk over the whole 32-bit range of each operand,
    // with small divisors mixed in for large quotients.
    uint32_t state = 0x2545F491u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int i = 0; i < 20000; i++) {
        uint32_t value = next();
        uint32_t multiplier = (i & 1) ? next() : 100;
        uint32_t divisor = (i & 2) ? next() >> (next() & 31) : next();
        if (divisor == 0)
            divisor = 1;
        uint64_t expected = (uint64_t)value * multiplier / divisor;
        ASSERT_EQ(UnsignedMulDiv(value, multiplier, divisor), expected)
            << value << " * " << multiplier << " / " << divisor;
    }
}

}  // namespace

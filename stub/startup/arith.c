/* Exact 64-bit unsigned arithmetic for the percentage of the meter and the
   width of its bar. The stub links no compiler runtime library, which is
   where i386 code would otherwise find its 64-bit division. */
#include "startup.h"

uint64_t UnsignedMulDiv(uint32_t value, uint32_t multiplier, uint32_t divisor)
{
    uint64_t product = (uint64_t)value * multiplier;   /* one 32 x 32 -> 64 multiply */
    uint64_t quotient = 0;
    uint64_t remainder = 0;                            /* stays below the divisor */
    int bit;

    /* Long division one bit at a time, from the top bit of the product down.
       The remainder is below 2^32, so shifting it left never loses a bit. */
    for (bit = 63; bit >= 0; bit--) {
        remainder = remainder << 1 | (product >> bit & 1);
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    return quotient;
}

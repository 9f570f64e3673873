/* CRC-32 table and update; pure code, also built natively for the tests. */
#include "crc32.h"

uint32_t CrcTable[256];
uint32_t CrcRegister;

void BuildCrcTable(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = 0;
        uint32_t d = n;
        for (int bit = 0; bit < 8; bit++) {
            c = ((c ^ d) & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
            d >>= 1;
        }
        CrcTable[n] = c;
    }
}

void CrcUpdate(const unsigned char *bytes, uint32_t length)
{
    uint32_t crc = CrcRegister;
    while (length--)
        crc = CrcStep(crc, *bytes++);
    CrcRegister = crc;
}

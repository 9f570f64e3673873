/* CRC-32 of the ZIP format: one table for the whole program, shared by the
   self-check, the per-entry check and the decryption keys. */
#ifndef KORVEL_CRC32_H
#define KORVEL_CRC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRC_POLYNOMIAL 0xEDB88320u   /* reflected ZIP polynomial */

extern uint32_t CrcTable[256];       /* built once at start-up by BuildCrcTable */
extern uint32_t CrcRegister;         /* running value of the one CRC computation in progress */

void BuildCrcTable(void);
void CrcUpdate(const unsigned char *bytes, uint32_t length);

/* The one-byte step that the decryption keys use on their own key value. */
static inline uint32_t CrcStep(uint32_t value, unsigned char byte)
{
    return CrcTable[(value ^ byte) & 0xFF] ^ (value >> 8);
}

#ifdef __cplusplus
}
#endif

#endif

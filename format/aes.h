/* The AES block cipher (FIPS-197), encryption direction only: counter mode,
   the one mode that ZIP entries use, needs no other. Written for size: one
   256-byte S-box computed once and no round tables; a column of the state
   is one 32-bit word, so MixColumns works on its four bytes at once. */
#ifndef KORVEL_AES_H
#define KORVEL_AES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AES_BLOCK_SIZE      16
#define AES_KEY_SIZE_MAX    32       /* AES-256 */
#define AES_ROUND_KEY_WORDS 60       /* 15 round keys of 4 words: AES-256, the largest schedule */

typedef struct AesKey {
    uint32_t RoundKeys[AES_ROUND_KEY_WORDS]; /* the expanded key, round 0 first; each word a column, its first byte lowest */
    uint32_t Rounds;                          /* 10, 12 or 14 for 16-, 24- and 32-byte keys */
} AesKey;

extern uint8_t AesSbox[256];         /* the S-box; zero until BuildAesSbox has run */

/* Computes the S-box from its definition (inverse in GF(2^8), then the affine
   map). Idempotent; call it before the first AesSetKey, from one thread. */
void BuildAesSbox(void);

/* Expands a 16-, 24- or 32-byte key. */
void AesSetKey(AesKey *key, const uint8_t *bytes, uint32_t length);

/* Enciphers one 16-byte block in place. */
void AesEncryptBlock(const AesKey *key, uint8_t *block);

/* Counter mode as ZIP entries use it: XORs the keystream of `blocks` whole
   blocks into bytes, each keystream block the counter enciphered, after
   which the counter goes up by one as a 16-byte little-endian number. */
void AesCounterMode(const AesKey *key, uint8_t *counter, uint8_t *bytes, uint32_t blocks);

#ifdef __cplusplus
}
#endif

#endif

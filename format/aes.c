/* AES encryption on a state of four 32-bit columns, each holding its rows'
   bytes from the lowest up, the order of the bytes in the block (FIPS-197
   lays the block out column by column), and counter mode on the processor's
   AES instructions where it has them. Pure code, compiled by the stub and
   by sfxmake. */
#include "aes.h"
#include "cpu_features.h"
#if CRYPTO_X86
#include <immintrin.h>
#endif

uint8_t AesSbox[256];

#define AES_REDUCTION 0x1B           /* x^8 = x^4 + x^3 + x + 1 in the field of AES */

static uint8_t Times2(uint8_t value)
{
    return (uint8_t)((value << 1) ^ ((value & 0x80) ? AES_REDUCTION : 0));
}

/* Times2 of the four bytes of a word at once: each byte shifted within
   itself, the reduction added where its top bit was set. */
static uint32_t Times2Each(uint32_t word)
{
    return ((word & 0x7F7F7F7Fu) << 1) ^ (((word >> 7) & 0x01010101u) * AES_REDUCTION);
}

static uint8_t RotateLeft8(uint8_t value, int count)
{
    return (uint8_t)((value << count) | (value >> (8 - count)));
}

/* Moves each byte of the word `count` bits down, the lowest round to the top. */
static uint32_t RotateRight(uint32_t word, int count)
{
    return (word >> count) | (word << (32 - count));
}

/* p runs through every nonzero field element as powers of 3, q through the
   matching powers of 3's inverse, so q is always p's inverse; the S-box entry
   is the affine map of q. 0 has no inverse and maps to 0x63. */
void BuildAesSbox(void)
{
    uint8_t p = 1, q = 1;
    if (AesSbox[0] == 0x63)
        return;
    do {
        p = (uint8_t)(p ^ Times2(p));
        q ^= (uint8_t)(q << 1);
        q ^= (uint8_t)(q << 2);
        q ^= (uint8_t)(q << 4);
        if (q & 0x80)
            q ^= 0x09;
        AesSbox[p] = (uint8_t)(q ^ RotateLeft8(q, 1) ^ RotateLeft8(q, 2) ^ RotateLeft8(q, 3)
                               ^ RotateLeft8(q, 4) ^ 0x63);
    } while (p != 1);
    AesSbox[0] = 0x63;
}

static uint32_t SubstituteWord(uint32_t word)
{
    return (uint32_t)AesSbox[word & 0xFF] | (uint32_t)AesSbox[(word >> 8) & 0xFF] << 8
         | (uint32_t)AesSbox[(word >> 16) & 0xFF] << 16 | (uint32_t)AesSbox[word >> 24] << 24;
}

static uint32_t LoadWord(const uint8_t *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* The key schedule of FIPS-197 section 5.2; RotWord brings the second byte
   first, which in this byte order is a rotation down by 8 bits. */
void AesSetKey(AesKey *key, const uint8_t *bytes, uint32_t length)
{
    uint32_t words = length / 4;                 /* Nk */
    uint32_t total = 4 * (words + 7);            /* 4 * (Nr + 1) words */
    uint32_t *w = key->RoundKeys;
    uint8_t roundConstant = 1;

    key->Rounds = words + 6;
    for (uint32_t i = 0; i < words; i++)
        w[i] = LoadWord(bytes + 4 * i);
    for (uint32_t i = words; i < total; i++) {
        uint32_t temp = w[i - 1];
        if (i % words == 0) {
            temp = SubstituteWord(RotateRight(temp, 8)) ^ roundConstant;
            roundConstant = Times2(roundConstant);
        } else if (words > 6 && i % words == 4) {
            temp = SubstituteWord(temp);
        }
        w[i] = w[i - words] ^ temp;
    }
}

/* Each column times the fixed polynomial {03}x^3 + {01}x^2 + {01}x + {02}:
   row r becomes a[r] ^ all ^ 2 * (a[r] ^ a[r+1]), where all is the XOR of
   the column's four bytes; a rotation down by 8 bits brings row r+1 to r. */
static uint32_t MixColumn(uint32_t a)
{
    uint32_t pairs = a ^ RotateRight(a, 8);
    uint32_t all = pairs ^ RotateRight(pairs, 16);
    return a ^ all ^ Times2Each(pairs);
}

void AesEncryptBlock(const AesKey *key, uint8_t *block)
{
    const uint32_t *roundKey = key->RoundKeys;
    uint32_t state[4], shifted[4];

    for (int c = 0; c < 4; c++)
        state[c] = LoadWord(block + 4 * c) ^ roundKey[c];
    for (uint32_t round = 1; round <= key->Rounds; round++) {
        roundKey += 4;
        /* SubBytes and ShiftRows: row r of column c takes the substituted
           byte of row r, column c + r. */
        for (int c = 0; c < 4; c++) {
            shifted[c] = (uint32_t)AesSbox[state[c] & 0xFF]
                       | (uint32_t)AesSbox[(state[(c + 1) & 3] >> 8) & 0xFF] << 8
                       | (uint32_t)AesSbox[(state[(c + 2) & 3] >> 16) & 0xFF] << 16
                       | (uint32_t)AesSbox[state[(c + 3) & 3] >> 24] << 24;
        }
        for (int c = 0; c < 4; c++)
            state[c] = (round != key->Rounds ? MixColumn(shifted[c]) : shifted[c]) ^ roundKey[c];
    }
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            block[4 * c + r] = (uint8_t)(state[c] >> (8 * r));
}

/* The counter goes up by one as a 16-byte little-endian number. */
static void NextCounter(uint8_t *counter)
{
    for (int b = 0; b < AES_BLOCK_SIZE && ++counter[b] == 0; b++)
        ;
}

#if CRYPTO_X86
/* Each round key as this file lays it out, four columns with their first
   byte lowest, is the AES instructions' own byte order. The counter stays
   in a register, its low 8 bytes counted as one 64-bit lane, with the carry
   into the high lane added where the low one wraps to zero: counting in
   memory byte by byte would make every block wait for the last one's store. */
__attribute__((target("aes,sse2")))
static void AesCounterModeWithInstructions(const AesKey *key, uint8_t *counter, uint8_t *bytes, uint32_t blocks)
{
    const __m128i *roundKeys = (const __m128i *)key->RoundKeys;
    const __m128i one = _mm_cvtsi32_si128(1);
    __m128i next = _mm_loadu_si128((const __m128i *)counter);

    for (; blocks > 0; blocks--, bytes += AES_BLOCK_SIZE) {
        __m128i state = _mm_xor_si128(next, _mm_loadu_si128(roundKeys));
        for (uint32_t round = 1; round < key->Rounds; round++)
            state = _mm_aesenc_si128(state, _mm_loadu_si128(roundKeys + round));
        state = _mm_aesenclast_si128(state, _mm_loadu_si128(roundKeys + key->Rounds));
        _mm_storeu_si128((__m128i *)bytes, _mm_xor_si128(state, _mm_loadu_si128((const __m128i *)bytes)));
        next = _mm_add_epi64(next, one);
        if ((_mm_movemask_epi8(_mm_cmpeq_epi32(next, _mm_setzero_si128())) & 0xFF) == 0xFF)
            next = _mm_add_epi64(next, _mm_slli_si128(one, 8));
    }
    _mm_storeu_si128((__m128i *)counter, next);
}
#endif

void AesCounterMode(const AesKey *key, uint8_t *counter, uint8_t *bytes, uint32_t blocks)
{
    uint8_t keystream[AES_BLOCK_SIZE];
#if CRYPTO_X86
    if (CryptoInstructions & CRYPTO_AES_INSTRUCTIONS) {
        AesCounterModeWithInstructions(key, counter, bytes, blocks);
        return;
    }
#endif
    for (; blocks > 0; blocks--, bytes += AES_BLOCK_SIZE) {
        for (int b = 0; b < AES_BLOCK_SIZE; b++)
            keystream[b] = counter[b];
        AesEncryptBlock(key, keystream);
        NextCounter(counter);
        for (int b = 0; b < AES_BLOCK_SIZE; b++)
            bytes[b] ^= keystream[b];
    }
}

/* AES encryption, byte by byte on a 4x4 state kept column after column as
   FIPS-197 lays it out. Pure code, compiled by the stub and by sfxmake. */
#include "aes.h"

uint8_t AesSbox[256];

#define AES_REDUCTION 0x1B           /* x^8 = x^4 + x^3 + x + 1 in the field of AES */

static uint8_t Times2(uint8_t value)
{
    return (uint8_t)((value << 1) ^ ((value & 0x80) ? AES_REDUCTION : 0));
}

static uint8_t RotateLeft8(uint8_t value, int count)
{
    return (uint8_t)((value << count) | (value >> (8 - count)));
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

void AesSetKey(AesKey *key, const uint8_t *bytes, uint32_t length)
{
    uint32_t words = length / 4;                 /* Nk */
    uint32_t total = 4 * (words + 7);            /* 4 * (Nr + 1) words */
    uint8_t *w = key->RoundKeys;
    uint8_t roundConstant = 1;
    uint8_t temp[4], first;

    key->Rounds = words + 6;
    for (uint32_t i = 0; i < length; i++)
        w[i] = bytes[i];
    for (uint32_t i = words; i < total; i++) {
        for (int b = 0; b < 4; b++)
            temp[b] = w[4 * (i - 1) + b];
        if (i % words == 0) {
            /* RotWord, SubWord, then the round constant on the first byte */
            first = temp[0];
            temp[0] = (uint8_t)(AesSbox[temp[1]] ^ roundConstant);
            temp[1] = AesSbox[temp[2]];
            temp[2] = AesSbox[temp[3]];
            temp[3] = AesSbox[first];
            roundConstant = Times2(roundConstant);
        } else if (words > 6 && i % words == 4) {
            for (int b = 0; b < 4; b++)
                temp[b] = AesSbox[temp[b]];
        }
        for (int b = 0; b < 4; b++)
            w[4 * i + b] = (uint8_t)(w[4 * (i - words) + b] ^ temp[b]);
    }
}

static void AddRoundKey(uint8_t *state, const uint8_t *roundKey)
{
    for (int i = 0; i < AES_BLOCK_SIZE; i++)
        state[i] ^= roundKey[i];
}

/* SubBytes and ShiftRows in one pass: row r of column c takes the
   substituted byte of row r, column c + r. */
static void SubstituteAndShift(uint8_t *state)
{
    uint8_t shifted[AES_BLOCK_SIZE];
    for (int i = 0; i < AES_BLOCK_SIZE; i++) {
        int row = i & 3, column = i >> 2;
        shifted[i] = AesSbox[state[row + 4 * ((column + row) & 3)]];
    }
    for (int i = 0; i < AES_BLOCK_SIZE; i++)
        state[i] = shifted[i];
}

/* Each column times the fixed polynomial {03}x^3 + {01}x^2 + {01}x + {02}:
   a[r]' = a[r] ^ all ^ 2 * (a[r] ^ a[r+1]), where all is the column's XOR. */
static void MixColumns(uint8_t *state)
{
    for (int c = 0; c < AES_BLOCK_SIZE; c += 4) {
        uint8_t *a = state + c;
        uint8_t all = (uint8_t)(a[0] ^ a[1] ^ a[2] ^ a[3]);
        uint8_t first = a[0];
        for (int r = 0; r < 4; r++) {
            uint8_t next = r < 3 ? a[r + 1] : first;
            a[r] ^= (uint8_t)(all ^ Times2((uint8_t)(a[r] ^ next)));
        }
    }
}

void AesEncryptBlock(const AesKey *key, uint8_t *block)
{
    const uint8_t *roundKey = key->RoundKeys;
    AddRoundKey(block, roundKey);
    for (uint32_t round = 1; round <= key->Rounds; round++) {
        SubstituteAndShift(block);
        if (round != key->Rounds)
            MixColumns(block);
        roundKey += AES_BLOCK_SIZE;
        AddRoundKey(block, roundKey);
    }
}

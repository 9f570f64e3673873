/* SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1 in plain C: pure code, compiled by
   the stub and by sfxmake. */
#include "sha1.h"

#define PBKDF2_SALT_MAX 60           /* salt and the 4-byte block index fit one stack buffer */
#define HMAC_INNER_PAD 0x36
#define HMAC_OUTER_PAD 0x5C

/* Keys and their intermediate values must not stay behind in memory; the
   volatile stores are not optimised away as dead. */
static void Wipe(void *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        ((volatile uint8_t *)bytes)[i] = 0;
}

static uint32_t RotateLeft(uint32_t value, int count)
{
    return (value << count) | (value >> (32 - count));
}

static uint32_t ReadBig32(const uint8_t *at)
{
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

static void WriteBig32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = (uint8_t)(value >> (24 - 8 * i));
}

/* The 80 rounds over one block, with the message schedule kept in a
   16-word ring instead of 80 words. */
static void Sha1Block(uint32_t *state, const uint8_t *block)
{
    uint32_t w[16], a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 16; i++)
        w[i] = ReadBig32(block + 4 * i);
    for (int i = 0; i < 80; i++) {
        uint32_t f, k, temp;
        if (i >= 16)
            w[i & 15] = RotateLeft(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        temp = RotateLeft(a, 5) + f + e + k + w[i & 15];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1Init(Sha1Context *context)
{
    static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < 5; i++)
        context->State[i] = initial[i];
    context->Length = 0;
    context->LengthHigh = 0;
}

void Sha1Update(Sha1Context *context, const uint8_t *bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        uint32_t filled = context->Length & (SHA1_BLOCK_SIZE - 1);
        context->Block[filled] = bytes[i];
        if (++context->Length == 0)
            context->LengthHigh++;
        if (filled == SHA1_BLOCK_SIZE - 1)
            Sha1Block(context->State, context->Block);
    }
}

/* The padding: a 1 bit, zeros up to 56 bytes into a block, and the message
   length in bits as a big-endian 64-bit number. */
void Sha1Final(Sha1Context *context, uint8_t *digest)
{
    uint8_t tail[8];
    static const uint8_t one = 0x80, zero = 0;
    WriteBig32(tail, context->LengthHigh << 3 | context->Length >> 29);
    WriteBig32(tail + 4, context->Length << 3);
    Sha1Update(context, &one, 1);
    while ((context->Length & (SHA1_BLOCK_SIZE - 1)) != SHA1_BLOCK_SIZE - 8)
        Sha1Update(context, &zero, 1);
    Sha1Update(context, tail, 8);
    for (int i = 0; i < 5; i++)
        WriteBig32(digest + 4 * i, context->State[i]);
}

/* A key longer than a block is replaced by its digest (RFC 2104). */
void HmacSha1Init(HmacSha1Context *context, const uint8_t *key, uint32_t keyLength)
{
    uint8_t pad[SHA1_BLOCK_SIZE], digest[SHA1_DIGEST_SIZE];
    if (keyLength > SHA1_BLOCK_SIZE) {
        Sha1Init(&context->Inner);
        Sha1Update(&context->Inner, key, keyLength);
        Sha1Final(&context->Inner, digest);
        key = digest;
        keyLength = SHA1_DIGEST_SIZE;
    }
    for (uint32_t i = 0; i < SHA1_BLOCK_SIZE; i++)
        pad[i] = (uint8_t)((i < keyLength ? key[i] : 0) ^ HMAC_INNER_PAD);
    Sha1Init(&context->Inner);
    Sha1Update(&context->Inner, pad, SHA1_BLOCK_SIZE);
    for (uint32_t i = 0; i < SHA1_BLOCK_SIZE; i++)
        pad[i] ^= HMAC_INNER_PAD ^ HMAC_OUTER_PAD;
    Sha1Init(&context->Outer);
    Sha1Update(&context->Outer, pad, SHA1_BLOCK_SIZE);
    Wipe(pad, sizeof pad);               /* the pads are the key in thin disguise */
    Wipe(digest, sizeof digest);
}

void HmacSha1Update(HmacSha1Context *context, const uint8_t *bytes, uint32_t length)
{
    Sha1Update(&context->Inner, bytes, length);
}

void HmacSha1Final(HmacSha1Context *context, uint8_t *code)
{
    uint8_t inner[SHA1_DIGEST_SIZE];
    Sha1Final(&context->Inner, inner);
    Sha1Update(&context->Outer, inner, SHA1_DIGEST_SIZE);
    Sha1Final(&context->Outer, code);
}

/* Block i of the key is U1 ^ U2 ^ ... with U1 = HMAC(salt || i) and
   U(j+1) = HMAC(Uj). The pads are hashed once; every HMAC starts from a copy
   of the keyed context. */
void Pbkdf2Sha1(const uint8_t *password, uint32_t passwordLength, const uint8_t *salt,
                uint32_t saltLength, uint32_t iterations, uint8_t *key, uint32_t length)
{
    HmacSha1Context keyed, running;
    uint8_t first[PBKDF2_SALT_MAX + 4], u[SHA1_DIGEST_SIZE], sum[SHA1_DIGEST_SIZE];
    uint32_t index = 1;

    HmacSha1Init(&keyed, password, passwordLength);
    for (uint32_t i = 0; i < saltLength; i++)
        first[i] = salt[i];
    while (length > 0) {
        uint32_t take = length < SHA1_DIGEST_SIZE ? length : SHA1_DIGEST_SIZE;
        WriteBig32(first + saltLength, index++);
        running = keyed;
        HmacSha1Update(&running, first, saltLength + 4);
        HmacSha1Final(&running, u);
        for (int i = 0; i < SHA1_DIGEST_SIZE; i++)
            sum[i] = u[i];
        for (uint32_t round = 1; round < iterations; round++) {
            running = keyed;
            HmacSha1Update(&running, u, SHA1_DIGEST_SIZE);
            HmacSha1Final(&running, u);
            for (int i = 0; i < SHA1_DIGEST_SIZE; i++)
                sum[i] ^= u[i];
        }
        for (uint32_t i = 0; i < take; i++)
            key[i] = sum[i];
        key += take;
        length -= take;
    }
    Wipe(&keyed, sizeof keyed);          /* intermediate values are as good as the key */
    Wipe(&running, sizeof running);
    Wipe(u, sizeof u);
    Wipe(sum, sizeof sum);
}

/* SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1: plain C, and the processor's SHA
   instructions where it has them. Pure code, compiled by the stub and by
   sfxmake. */
#include "sha1.h"
#include "cpu_features.h"
#if CRYPTO_X86
#include <immintrin.h>
#endif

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

#if CRYPTO_X86
/* The same rounds four at a time on the SHA instructions. A to D share one
   register, A in the top lane, so each 16 bytes of message are loaded with
   their bytes and their words reversed; E rides in the top lane of another.
   SHA1NEXTE adds E to a message word after rotating it by 30 bits, which
   suits every group but the first: that one gets E rotated back by 2
   beforehand. SHA1RNDS4 takes its round function as an immediate, hence the
   switch. State and message may lie anywhere: they are loaded and stored
   unaligned. Windows aligns the stack to 4 bytes only, which GCC for Windows
   assumes: it realigns this function's frame for what it spills there. */
__attribute__((target("sha,sse4.1")))
static void Sha1BlocksWithInstructions(uint32_t *state, const uint8_t *blocks, uint32_t count)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

    for (; count > 0; count--, blocks += SHA1_BLOCK_SIZE) {
        __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B);
        __m128i e = _mm_insert_epi32(_mm_setzero_si128(), (int)RotateLeft(state[4], 2), 3);
        __m128i withE, next;
        /* w0..w3: the message words of this group of four rounds and the three after */
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)blocks), reverse);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(blocks + 16)), reverse);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(blocks + 32)), reverse);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(blocks + 48)), reverse);
        for (int function = 0; function < 4; function++) {
            for (int group = 0; group < 5; group++) {
                withE = _mm_sha1nexte_epu32(e, w0);
                e = abcd;             /* A now is E four rounds on */
                switch (function) {
                case 0: abcd = _mm_sha1rnds4_epu32(abcd, withE, 0); break;
                case 1: abcd = _mm_sha1rnds4_epu32(abcd, withE, 1); break;
                case 2: abcd = _mm_sha1rnds4_epu32(abcd, withE, 2); break;
                default: abcd = _mm_sha1rnds4_epu32(abcd, withE, 3); break;
                }
                next = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
                w0 = w1;
                w1 = w2;
                w2 = w3;
                w3 = next;
            }
        }
        abcd = _mm_add_epi32(abcd, _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B));
        _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
        state[4] += RotateLeft((uint32_t)_mm_extract_epi32(e, 3), 30);
    }
}
#endif

static void Sha1Blocks(uint32_t *state, const uint8_t *blocks, uint32_t count)
{
#if CRYPTO_X86
    if (CryptoInstructions & CRYPTO_SHA_INSTRUCTIONS) {
        Sha1BlocksWithInstructions(state, blocks, count);
        return;
    }
#endif
    for (; count > 0; count--, blocks += SHA1_BLOCK_SIZE)
        Sha1Block(state, blocks);
}

void Sha1Init(Sha1Context *context)
{
    static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < 5; i++)
        context->State[i] = initial[i];
    context->Length = 0;
    context->LengthHigh = 0;
}

static void CopyBytes(uint8_t *to, const uint8_t *from, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
}

/* Whole blocks are hashed where they lie; only a block's start or end waits
   in the context. */
void Sha1Update(Sha1Context *context, const uint8_t *bytes, uint32_t length)
{
    uint32_t filled = context->Length & (SHA1_BLOCK_SIZE - 1);
    if ((context->Length += length) < length)
        context->LengthHigh++;
    if (filled != 0) {
        uint32_t take = SHA1_BLOCK_SIZE - filled < length ? SHA1_BLOCK_SIZE - filled : length;
        CopyBytes(context->Block + filled, bytes, take);
        if (filled + take < SHA1_BLOCK_SIZE)
            return;
        Sha1Blocks(context->State, context->Block, 1);
        bytes += take;
        length -= take;
    }
    Sha1Blocks(context->State, bytes, length / SHA1_BLOCK_SIZE);
    CopyBytes(context->Block, bytes + (length & ~(SHA1_BLOCK_SIZE - 1)), length & (SHA1_BLOCK_SIZE - 1));
}

/* The padding: a 1 bit, zeros up to 56 bytes into a block, and the message
   length in bits as a big-endian 64-bit number. Once per message: byte by
   byte is quick enough. */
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

/* The HMAC of a digest held at the start of a padded block: its inner hash
   and its outer hash are one compression each, from the states that the
   keyed pads left, and each digest is written back over the block's start
   for the next. */
static void HmacOfDigest(const HmacSha1Context *keyed, uint32_t *state, uint8_t *block)
{
    const Sha1Context *pads[2] = {&keyed->Inner, &keyed->Outer};
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 5; i++)
            state[i] = pads[pass]->State[i];
        Sha1Blocks(state, block, 1);
        for (int i = 0; i < 5; i++)
            WriteBig32(block + 4 * i, state[i]);
    }
}

/* Block i of the key is U1 ^ U2 ^ ... with U1 = HMAC(salt || i) and
   U(j+1) = HMAC(Uj). The pads are hashed once per key; every U after the
   first takes two compressions, as the 20-byte message and its padding fit
   one block in both the inner and the outer hash. */
void Pbkdf2Sha1(const uint8_t *password, uint32_t passwordLength, const uint8_t *salt,
                uint32_t saltLength, uint32_t iterations, uint8_t *key, uint32_t length)
{
    struct {
        HmacSha1Context keyed, running;
        uint8_t u[SHA1_BLOCK_SIZE], sum[SHA1_DIGEST_SIZE];
        uint32_t state[5];
    } secret;                            /* all as good as the key: wiped at the end */
    uint8_t first[PBKDF2_SALT_MAX + 4];
    uint32_t index = 1;

    HmacSha1Init(&secret.keyed, password, passwordLength);
    CopyBytes(first, salt, saltLength);
    /* U's padding: its 20 bytes follow the pad's block, 84 bytes in all */
    for (uint32_t i = SHA1_DIGEST_SIZE; i < SHA1_BLOCK_SIZE; i++)
        secret.u[i] = 0;
    secret.u[SHA1_DIGEST_SIZE] = 0x80;
    WriteBig32(secret.u + SHA1_BLOCK_SIZE - 4, (SHA1_BLOCK_SIZE + SHA1_DIGEST_SIZE) * 8);
    while (length > 0) {
        uint32_t take = length < SHA1_DIGEST_SIZE ? length : SHA1_DIGEST_SIZE;
        WriteBig32(first + saltLength, index++);
        secret.running = secret.keyed;
        HmacSha1Update(&secret.running, first, saltLength + 4);
        HmacSha1Final(&secret.running, secret.u);
        CopyBytes(secret.sum, secret.u, SHA1_DIGEST_SIZE);
        for (uint32_t round = 1; round < iterations; round++) {
            HmacOfDigest(&secret.keyed, secret.state, secret.u);
            for (int i = 0; i < SHA1_DIGEST_SIZE; i++)
                secret.sum[i] ^= secret.u[i];
        }
        CopyBytes(key, secret.sum, take);
        key += take;
        length -= take;
    }
    Wipe(&secret, sizeof secret);
}

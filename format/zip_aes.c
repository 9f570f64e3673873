/* The AES entry format: key derivation, counter mode and code. Pure code,
   compiled by the stub and by sfxmake. */
#include "zip_aes.h"

/* Room for the longest derivation: the AES key, an HMAC key of the same length and the 2-byte
   verifier. */
#define DERIVED_MAX (2 * AES_KEY_SIZE_MAX + ZIP_AES_VERIFIER_SIZE)

uint32_t ZipAesKeyLength(uint32_t strength)
{
    /* Strengths 1, 2 and 3 give 16, 24 and 32 bytes; any other value gives 0. */
    return strength >= ZIP_AES_STRENGTH_128 && strength <= ZIP_AES_STRENGTH_256 ? 8 + 8 * strength : 0;
}

void ZipAesStart(ZipAesStream *stream, const uint8_t *password, uint32_t passwordLength,
                 const uint8_t *salt, uint32_t strength, uint8_t *verifier)
{
    uint32_t keyLength = ZipAesKeyLength(strength);
    uint8_t derived[DERIVED_MAX];

    /* The salt is half the key, so AES-256 takes 16 bytes of salt and derives 32 + 32 + 2 = 66
       bytes. */
    Pbkdf2Sha1(password, passwordLength, salt, keyLength / 2, ZIP_AES_ITERATIONS,
               derived, 2 * keyLength + ZIP_AES_VERIFIER_SIZE);
    BuildAesSbox();
    AesSetKey(&stream->Key, derived, keyLength);
    HmacSha1Init(&stream->Mac, derived + keyLength, keyLength);
    /* The verifier is the two bytes after both keys. */
    verifier[0] = derived[2 * keyLength];
    verifier[1] = derived[2 * keyLength + 1];
    for (uint32_t i = 0; i < AES_BLOCK_SIZE; i++)
        stream->Counter[i] = 0;
    /* The counter is little-endian, so byte 0 is its lowest byte and this sets it to 1. */
    stream->Counter[0] = 1;
    /* No keystream is left, so the first call starts with whole blocks. */
    stream->KeystreamUsed = AES_BLOCK_SIZE;
    for (uint32_t i = 0; i < DERIVED_MAX; i++)
        ((volatile uint8_t *)derived)[i] = 0;
}

/* XORs the keystream: whole blocks straight from counter mode, and the
   block under way, whose start went to an earlier call, from Keystream. */
static void ApplyKeystream(ZipAesStream *stream, uint8_t *bytes, uint32_t count)
{
    for (; count > 0; count--) {
        if (stream->KeystreamUsed == AES_BLOCK_SIZE) {
            uint32_t whole = count / AES_BLOCK_SIZE;
            AesCounterMode(&stream->Key, stream->Counter, bytes, whole);
            bytes += whole * AES_BLOCK_SIZE;
            count -= whole * AES_BLOCK_SIZE;
            if (count == 0)
                return;
            /* Counter mode over zero bytes leaves the bare keystream. With 20 fresh bytes, one
               whole block is done in place and 4 bytes come from here, which leaves KeystreamUsed
               at 4. */
            for (int b = 0; b < AES_BLOCK_SIZE; b++)
                stream->Keystream[b] = 0;
            AesCounterMode(&stream->Key, stream->Counter, stream->Keystream, 1);
            stream->KeystreamUsed = 0;
        }
        *bytes++ ^= stream->Keystream[stream->KeystreamUsed++];
    }
}

void ZipAesDecipher(ZipAesStream *stream, uint8_t *bytes, uint32_t count)
{
    HmacSha1Update(&stream->Mac, bytes, count);
    ApplyKeystream(stream, bytes, count);
}

void ZipAesEncipher(ZipAesStream *stream, uint8_t *bytes, uint32_t count)
{
    ApplyKeystream(stream, bytes, count);
    HmacSha1Update(&stream->Mac, bytes, count);
}

void ZipAesFinish(ZipAesStream *stream, uint8_t *code)
{
    uint8_t full[SHA1_DIGEST_SIZE];
    HmacSha1Final(&stream->Mac, full);
    for (uint32_t i = 0; i < ZIP_AES_CODE_SIZE; i++)
        code[i] = full[i];
    /* The HMAC state is wiped too, so a new entry needs ZipAesStart again. */
    ZipAesWipe(stream);
}

void ZipAesWipe(ZipAesStream *stream)
{
    for (uint32_t i = 0; i < sizeof *stream; i++)
        ((volatile uint8_t *)stream)[i] = 0;
}

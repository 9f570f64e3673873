/* SHA-1 (FIPS 180-4), HMAC-SHA1 (RFC 2104) and PBKDF2 with HMAC-SHA1
   (RFC 8018): the key derivation and the authentication code of AES entries
   in ZIP archives. Written for size; one 64-byte block at a time. */
#ifndef KORVEL_SHA1_H
#define KORVEL_SHA1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_BLOCK_SIZE  64
#define SHA1_DIGEST_SIZE 20

typedef struct Sha1Context {
    uint32_t State[5];               /* the running hash value H0..H4 */
    uint32_t Length;                 /* bytes hashed so far, modulo 2^32 */
    uint32_t LengthHigh;             /* the bytes' count above 2^32 */
    uint8_t Block[SHA1_BLOCK_SIZE];  /* bytes waiting for a whole block; Length % 64 of them */
} Sha1Context;

typedef struct HmacSha1Context {
    Sha1Context Inner;               /* keyed with key XOR 0x36, then the message */
    Sha1Context Outer;               /* keyed with key XOR 0x5C; takes the inner digest at the end */
} HmacSha1Context;

void Sha1Init(Sha1Context *context);
void Sha1Update(Sha1Context *context, const uint8_t *bytes, uint32_t length);
void Sha1Final(Sha1Context *context, uint8_t *digest);

void HmacSha1Init(HmacSha1Context *context, const uint8_t *key, uint32_t keyLength);
void HmacSha1Update(HmacSha1Context *context, const uint8_t *bytes, uint32_t length);
/* The 20-byte code; the context is used up. */
void HmacSha1Final(HmacSha1Context *context, uint8_t *code);

/* PBKDF2 with HMAC-SHA1: `length` bytes of key from a password and a salt
   of at most 60 bytes. */
void Pbkdf2Sha1(const uint8_t *password, uint32_t passwordLength, const uint8_t *salt,
                uint32_t saltLength, uint32_t iterations, uint8_t *key, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif

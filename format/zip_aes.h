/* AES entries of ZIP archives (method 99 with the 0x9901 extra field, the
   AE-1 and AE-2 format): the key derivation, the counter mode and the
   authentication code, for the stub's reading and sfxmake's writing.

   An entry's data: salt (8, 12 or 16 bytes by key strength), a 2-byte
   password verifier, the enciphered data, a 10-byte authentication code;
   all of it counts in the compressed size. PBKDF2-HMAC-SHA1 with 1,000
   iterations over the salt gives the AES key, the HMAC key and the verifier,
   in that order. The data are AES in counter mode with a little-endian
   counter from 1; the code is the first 10 bytes of HMAC-SHA1 over the
   enciphered data. AE-1 keeps the CRC-32 of the plain data, AE-2 records 0. */
#ifndef KORVEL_ZIP_AES_H
#define KORVEL_ZIP_AES_H

#include <stdint.h>
#include "aes.h"
#include "sha1.h"
#include "zip_format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIP_AES_EXTRA_SIZE    7      /* data bytes of the EXTRA_AES field */
#define ZIP_AES_VENDOR_AE1    1      /* CRC-32 recorded and checked */
#define ZIP_AES_VENDOR_AE2    2      /* CRC-32 recorded as 0; the code alone protects the data */
#define ZIP_AES_VENDOR_ID     0x4541 /* "AE" read as a little-endian u16 */
#define ZIP_AES_STRENGTH_128  1
#define ZIP_AES_STRENGTH_192  2
#define ZIP_AES_STRENGTH_256  3
#define ZIP_AES_SALT_MAX      16     /* salt of AES-256 */
#define ZIP_AES_VERIFIER_SIZE 2
#define ZIP_AES_CODE_SIZE     10     /* the HMAC-SHA1 code cut to its first 10 bytes */
#define ZIP_AES_ITERATIONS    1000

/* One entry's cipher and code in progress. */
typedef struct ZipAesStream {
    AesKey Key;                          /* the expanded AES key */
    uint8_t Counter[AES_BLOCK_SIZE];     /* the counter block of the next keystream block */
    uint8_t Keystream[AES_BLOCK_SIZE];   /* the current keystream block */
    uint32_t KeystreamUsed;              /* bytes of Keystream already used; 16 = none left */
    HmacSha1Context Mac;                 /* HMAC-SHA1 over the enciphered bytes so far */
} ZipAesStream;

/* The key length of a strength (16, 24 or 32 bytes), 0 for an unknown one;
   the salt is half of it. */
uint32_t ZipAesKeyLength(uint32_t strength);

/* Derives the keys from the password and the entry's salt, sets up the
   stream and gives the 2-byte verifier that the entry must record. The
   strength must be known. */
void ZipAesStart(ZipAesStream *stream, const uint8_t *password, uint32_t passwordLength,
                 const uint8_t *salt, uint32_t strength, uint8_t *verifier);

/* In place: the code takes the enciphered bytes, so deciphering hashes
   before the keystream and enciphering after it. */
void ZipAesDecipher(ZipAesStream *stream, uint8_t *bytes, uint32_t count);
void ZipAesEncipher(ZipAesStream *stream, uint8_t *bytes, uint32_t count);

/* The 10-byte authentication code; the stream is wiped. */
void ZipAesFinish(ZipAesStream *stream, uint8_t *code);

/* Wipes the stream's keys without a code, for an entry given up. */
void ZipAesWipe(ZipAesStream *stream);

#ifdef __cplusplus
}
#endif

#endif

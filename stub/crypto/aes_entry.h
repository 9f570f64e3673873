/* AES entries (method 99, extra field 0x9901): the check of the salt and
   password verifier before the output file is made, deciphering refill by
   refill, and the authentication code after the data. */
#ifndef KORVEL_AES_ENTRY_H
#define KORVEL_AES_ENTRY_H

#include <stdint.h>
#include "../../format/zip_aes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AES_PHASE_NONE 0             /* the current entry is no AES entry, or is done */
#define AES_PHASE_DATA 1             /* refills decipher the entry's data and feed the code */
#define AES_PHASE_CODE 2             /* refills read the recorded code as it stands */

typedef struct AesField {            /* the 0x9901 field of the current local header */
    uint32_t Size;                   /* its data bytes; 0 when the header has none */
    uint16_t Version;                /* ZIP_AES_VENDOR_AE1 or _AE2 when valid */
    uint16_t Vendor;                 /* ZIP_AES_VENDOR_ID when valid */
    uint8_t Strength;                /* ZIP_AES_STRENGTH_128.._256 when valid */
    uint16_t Method;                 /* the real method: 0 stored, 8 DEFLATE */
} AesField;

extern AesField EntryAesField;       /* found by FindAesField in the current entry's extra field */
extern int AesEntryPhase;            /* AES_PHASE_*: what InputRefill does with the current entry's bytes */
extern ZipAesStream EntryCipher;     /* keys, counter and code of the current AES entry */

/* Looks for the 0x9901 field in an extra field's first `length` bytes. */
void FindAesField(const unsigned char *extra, uint32_t length);

/* For an encrypted entry of method 99 about to be extracted: refuses a bad
   field or an entry too short for salt, verifier and code, reads salt and
   verifier from the archive, derives the keys from Password and compares the
   verifier. 1 when the entry may be deciphered (its method is then the real
   one), 0 when no password was given or the verifier differs. */
int CheckAesHeader(void);

/* Deciphers what InputRefill has just read for an encrypted entry. */
void DecipherEntryBytes(unsigned char *bytes, uint32_t count);

/* After the entry's output: reads what the decoder left of the data, then
   the recorded code, and ends the run with the damaged-data message when
   the codes differ. */
void VerifyAuthenticationCode(void);

#ifdef __cplusplus
}
#endif

#endif

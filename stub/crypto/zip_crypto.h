/* The traditional ZIP encryption (ZIP application note, section "Traditional
   PKWARE Encryption"): the typed password, the three keys and the check of an
   entry's 12-byte encryption header. */
#ifndef KORVEL_ZIP_CRYPTO_H
#define KORVEL_ZIP_CRYPTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIP_CRYPTO_HEADER_SIZE 12    /* encryption header in front of an entry's data; counts in its compressed size */
#define ZIP_CRYPTO_CHECK_BYTE  11    /* index of the header byte that must match the CRC or the time */
#define PASSWORD_INPUT_SIZE    255   /* GetDlgItemTextA count for the password field: at most 254 characters */
#define PASSWORD_UTF8_SIZE     (3 * (PASSWORD_INPUT_SIZE - 1) + 1)  /* its UTF-8 form: at most 3 bytes a character */

extern char *Password;               /* zero-terminated typed bytes in a fixed global block, or null before the first OK */
extern uint32_t ZipKeys[3];          /* the three keys; set from Password per encrypted entry, advanced per plain byte */

/* Sets the keys from a zero-terminated password. */
void InitKeys(const char *password);

/* Advances the keys by one deciphered (plain) byte. */
void UpdateKeys(unsigned char plain);

/* The next keystream byte, taken from the third key. */
unsigned char DecryptByte(void);

/* Deciphers bytes in place: each becomes byte XOR DecryptByte, and the plain
   result advances the keys. */
void DecipherBytes(unsigned char *bytes, uint32_t count);

/* Replaces Password with a copy of text (0 on success, 1 when no memory is
   left: Password is then null). The old block is wiped before release. */
int StorePassword(const char *text);

/* Wipes and releases Password. */
void ForgetPassword(void);

/* Reads the current entry's encryption header from the archive and tests its
   check byte with the keys set from Password; 1 when the entry may be
   deciphered, 0 when no password was given or the check byte differs. */
int CheckEncryptionHeader(void);

#ifdef __cplusplus
}
#endif

#endif

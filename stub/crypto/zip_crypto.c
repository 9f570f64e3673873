/* The traditional ZIP encryption as the ZIP application note defines it: the
   key schedule on the program's one CRC table, the typed password and the
   check of each encrypted entry's header before its file is created. */
#include <windows.h>
#include "zip_crypto.h"
#include "../../format/crc32.h"
#include "../startup/startup.h"
#include "../archive/archive.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

char *Password;
uint32_t ZipKeys[3];

#define KEY0_START 0x12345678u       /* initial key values of the application note */
#define KEY1_START 0x23456789u
#define KEY2_START 0x34567890u
#define KEY1_MULTIPLIER 134775813u   /* the note's linear congruential step: key1 * 134775813 + 1 */

void InitKeys(const char *password)
{
    ZipKeys[0] = KEY0_START;
    ZipKeys[1] = KEY1_START;
    ZipKeys[2] = KEY2_START;
    while (*password)
        UpdateKeys((unsigned char)*password++);
}

void UpdateKeys(unsigned char plain)
{
    ZipKeys[0] = CrcStep(ZipKeys[0], plain);
    ZipKeys[1] = (ZipKeys[1] + (ZipKeys[0] & 0xFF)) * KEY1_MULTIPLIER + 1;
    ZipKeys[2] = CrcStep(ZipKeys[2], (unsigned char)(ZipKeys[1] >> 24));
}

unsigned char DecryptByte(void)
{
    /* The note works on the low 16 bits with bit 1 forced on; at 32 bits the
       product cannot overflow (at most 0xFFFF * 0xFFFF). */
    uint32_t temp = (ZipKeys[2] & 0xFFFF) | 2;
    return (unsigned char)((temp * (temp ^ 1)) >> 8);
}

void DecipherBytes(unsigned char *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        bytes[i] ^= DecryptByte();
        UpdateKeys(bytes[i]);
    }
}

void ForgetPassword(void)
{
    if (Password == NULL)
        return;
    /* The typed password must not linger in freed heap memory. */
    SecureZeroMemory(Password, lstrlenA(Password));
    HGLOBAL block = GlobalHandle(Password);
    GlobalUnlock(block);
    GlobalFree(block);
    Password = NULL;
}

int StorePassword(const char *text)
{
    ForgetPassword();
    int length = lstrlenA(text);
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, (SIZE_T)length + 1);
    char *copy = block ? GlobalLock(block) : NULL;
    if (copy == NULL) {
        if (block)
            GlobalFree(block);
        return 1;
    }
    CopyMemory(copy, text, (SIZE_T)length);   /* the block is zero-filled: the terminator is there */
    Password = copy;
    return 0;
}

int CheckEncryptionHeader(void)
{
    unsigned char header[ZIP_CRYPTO_HEADER_SIZE];

    if (Password == NULL)
        return 0;
    /* The header counts in the compressed size. A smaller size cannot hold it:
       the record is damaged, and taking 12 off would wrap the count of bytes
       still to read to nearly 4 GB. */
    if (EntryHeader.CompressedSize < ZIP_CRYPTO_HEADER_SIZE)
        FatalError(CatalogueText(MSG_BAD_HEADER));
    if (_lread(ArchiveHandle, header, ZIP_CRYPTO_HEADER_SIZE) != ZIP_CRYPTO_HEADER_SIZE)
        ReadError(14);
    EntryHeader.CompressedSize -= ZIP_CRYPTO_HEADER_SIZE;

    InitKeys(Password);
    DecipherBytes(header, ZIP_CRYPTO_HEADER_SIZE);

    /* With a data descriptor the CRC is not known when the header is written,
       so the writer checks against the high byte of the DOS time instead. */
    unsigned char expected = EntryHasDescriptor ? (unsigned char)(EntryHeader.ModTime >> 8)
                                                : (unsigned char)(EntryHeader.Crc32 >> 24);
    return header[ZIP_CRYPTO_CHECK_BYTE] == expected;
}

/* AES entries: an entry's data are salt, verifier, enciphered data and a
   10-byte code, all counted in its compressed size (format/zip_aes.h). The
   salt and verifier are read with the local header, from its disk, like the
   traditional encryption header; the data and the code go through
   InputRefill and may continue on the next disk. */
#include <windows.h>
#include <string.h>
#include "aes_entry.h"
#include "zip_crypto.h"
#include "../startup/startup.h"
#include "../archive/archive.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

AesField EntryAesField;
int AesEntryPhase;
ZipAesStream EntryCipher;

static uint32_t ReadLittle16(const unsigned char *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

void FindAesField(const unsigned char *extra, uint32_t length)
{
    uint32_t tag, size, at = 0;

    EntryAesField.Size = 0;
    while (NextExtraField(extra, length, &at, &tag, &size)) {
        if (tag != EXTRA_AES)
            continue;
        const unsigned char *field = extra + at - size;
        EntryAesField.Size = size;
        if (size >= ZIP_AES_EXTRA_SIZE) {
            EntryAesField.Version = (uint16_t)ReadLittle16(field);
            EntryAesField.Vendor = (uint16_t)ReadLittle16(field + 2);
            EntryAesField.Strength = field[4];
            EntryAesField.Method = (uint16_t)ReadLittle16(field + 5);
        }
        return;
    }
}

/* A field that is missing, short or of unknown strength leaves the entry's
   layout unknown: a damaged header. An unknown vendor or version is a format
   this program does not read. */
static uint32_t CheckAesField(void)
{
    uint32_t keyLength = ZipAesKeyLength(EntryAesField.Strength);
    if (EntryAesField.Size < ZIP_AES_EXTRA_SIZE || keyLength == 0)
        FatalError(CatalogueText(MSG_BAD_HEADER));
    if (EntryAesField.Vendor != ZIP_AES_VENDOR_ID
        || (EntryAesField.Version != ZIP_AES_VENDOR_AE1 && EntryAesField.Version != ZIP_AES_VENDOR_AE2))
        FatalError(CatalogueText(MSG_BAD_METHOD));
    /* Taking salt, verifier and code off a smaller size would wrap the count
       of bytes still to read to nearly 4 GB. */
    if (EntryHeader.CompressedSize < keyLength / 2 + ZIP_AES_VERIFIER_SIZE + ZIP_AES_CODE_SIZE)
        FatalError(CatalogueText(MSG_BAD_HEADER));
    return keyLength / 2;
}

/* AES keys come from the UTF-8 bytes of the password, as other ZIP tools
   derive them; the password box gives the ANSI code page. Returns the
   length without the terminator, 0 for a password longer than the box
   gives, which then opens nothing. */
static uint32_t PasswordUtf8(char *utf8)
{
    WCHAR wide[PASSWORD_INPUT_SIZE];
    int length = MultiByteToWideChar(CP_ACP, 0, Password, -1, wide, PASSWORD_INPUT_SIZE);
    length = WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8, PASSWORD_UTF8_SIZE, NULL, NULL);
    SecureZeroMemory(wide, sizeof wide);
    return length > 0 ? (uint32_t)length - 1 : 0;
}

int CheckAesHeader(void)
{
    unsigned char salt[ZIP_AES_SALT_MAX + ZIP_AES_VERIFIER_SIZE];
    unsigned char verifier[ZIP_AES_VERIFIER_SIZE];
    char utf8[PASSWORD_UTF8_SIZE];
    uint32_t saltLength = CheckAesField();

    if (Password == NULL)
        return 0;
    if (_lread(ArchiveHandle, salt, saltLength + ZIP_AES_VERIFIER_SIZE) != saltLength + ZIP_AES_VERIFIER_SIZE)
        ReadError(14);
    EntryHeader.CompressedSize -= saltLength + ZIP_AES_VERIFIER_SIZE + ZIP_AES_CODE_SIZE;

    ZipAesStart(&EntryCipher, (const uint8_t *)utf8, PasswordUtf8(utf8), salt, EntryAesField.Strength, verifier);
    SecureZeroMemory(utf8, sizeof utf8);
    if (verifier[0] != salt[saltLength] || verifier[1] != salt[saltLength + 1]) {
        ZipAesWipe(&EntryCipher);
        return 0;
    }
    EntryHeader.Method = EntryAesField.Method;
    AesEntryPhase = AES_PHASE_DATA;
    return 1;
}

void DecipherEntryBytes(unsigned char *bytes, uint32_t count)
{
    if (AesEntryPhase == AES_PHASE_DATA)
        ZipAesDecipher(&EntryCipher, bytes, count);
    else if (AesEntryPhase == AES_PHASE_NONE)
        DecipherBytes(bytes, count);
}

/* The code's first bytes read as one number, in the order they stand. */
static uint32_t ReadBig32(const unsigned char *at)
{
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

/* The code covers every enciphered byte, also those a DEFLATE stream that
   ended early left unread. A mismatch reports four bytes of each code in the
   places of the two CRCs: from the first byte that differs, as far as the
   code reaches. */
void VerifyAuthenticationCode(void)
{
    unsigned char computed[ZIP_AES_CODE_SIZE], recorded[ZIP_AES_CODE_SIZE];
    uint32_t got = 0, at = 0;
    uint16_t cell;

    while (InputRefill() > 0)
        ;
    ZipAesFinish(&EntryCipher, computed);
    AesEntryPhase = AES_PHASE_CODE;
    EntryHeader.CompressedSize = ZIP_AES_CODE_SIZE;
    while (got < ZIP_AES_CODE_SIZE && NextByte(&cell))
        recorded[got++] = (unsigned char)cell;
    AesEntryPhase = AES_PHASE_NONE;
    if (got != ZIP_AES_CODE_SIZE || memcmp(computed, recorded, ZIP_AES_CODE_SIZE) != 0) {
        while (at < ZIP_AES_CODE_SIZE - 4 && computed[at] == recorded[at])
            at++;
        FormatMessageText(CatalogueText(MSG_BAD_CRC), CurrentOutputPath,
                          (unsigned long)ReadBig32(computed + at), (unsigned long)ReadBig32(recorded + at));
        FatalError(MessageBuffer);
    }
}

/* A stand-in stub for sfxmake's tests: a small PE32 program that carries an
   SfxConfigRecord in its initialised data and, when run, checks its own file
   the way the real stub does (self-check, settings block, end record, entry
   point, completeness) and walks the archive by local headers only. It prints
   what it found and exits 0 when every check passes, else the number of the
   check that failed. Built with mingw; runs under Wine. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "format/config_record.h"

/* Holds only the marker bytes at first. sfxmake finds the marker in the built file and fills in
   the rest of the record, and main reads it through a volatile pointer so the compiler cannot fold
   in these initial values. */
SfxConfigRecord ConfigRecord = { SFX_MARKER_BYTES };

/* Exit codes run from 2 to 8 in the order main makes its checks, so the code a test sees names the
   first check that failed. */
enum {
    FAIL_READ_OWN_FILE = 2, FAIL_INCOMPLETE, FAIL_SELF_CHECK, FAIL_SETTINGS, FAIL_END_RECORD,
    FAIL_ENTRY_POINT, FAIL_ARCHIVE_WALK
};

static unsigned long CrcTableValues[256];

/* Computes the standard reflected CRC-32, which gives the same values as zlib's crc32. The table
   is built on the first call; a zero in entry 1 marks it unbuilt, because entry 0 is zero even
   after building. */
static unsigned long Crc32(const unsigned char *bytes, unsigned long length)
{
    unsigned long crc = 0xFFFFFFFFul;
    if (CrcTableValues[1] == 0)
        for (unsigned long n = 0; n < 256; n++) {
            unsigned long c = n;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320ul : c >> 1;
            CrcTableValues[n] = c;
        }
    while (length--)
        crc = CrcTableValues[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFul;
}

/* Little-endian reads; the top byte is widened before the shift so that shifting it by 24 cannot
   overflow a signed int. */
static unsigned long U32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned long)p[3] << 24; }
static unsigned U16(const unsigned char *p) { return p[0] | p[1] << 8; }

/* Reads the running executable whole and returns NULL if any step fails. *size is set as soon as
   the file opens. */
static unsigned char *ReadOwnFile(unsigned long *size)
{
    char path[MAX_PATH];
    if (!GetModuleFileNameA(NULL, path, sizeof path))
        return NULL;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    *size = GetFileSize(file, NULL);
    unsigned char *bytes = HeapAlloc(GetProcessHeap(), 0, *size + 1);
    DWORD got = 0;
    if (!bytes || !ReadFile(file, bytes, *size, &got, NULL) || got != *size)
        bytes = NULL;
    CloseHandle(file);
    return bytes;
}

/* As the stub: the first marker in [0, ArchiveOffset), SelfCrc bytes as 0. */
static int SelfCheckPasses(unsigned char *bytes, const volatile SfxConfigRecord *record)
{
    unsigned long end = record->ArchiveOffset;
    unsigned long start = 0, at;
    /* Scans byte by byte. The marker must lie wholly before ArchiveOffset, otherwise the check
       fails. */
    for (at = 0; at + 8 <= end; at++)
        if (memcmp(bytes + at, (const void *)record->Marker, 8) == 0)
            break;
    if (at + 8 > end)
        return 0;
    /* Changes the buffer in place so that the SelfCrc field after the marker counts as zero. */
    memset(bytes + at + 8, 0, 4);
    if (record->SfxFlags & SFX_CRC_AFTER_HEADERS)
        start = U32(bytes + 0x3C) + SFX_NT_HEADERS_SIZE;
    return start < end && Crc32(bytes + start, end - start) == record->SelfCrc;
}

/* Follows local headers by their own recorded sizes and skips central headers. It returns 1 only
   on reaching an end record whose 22 fixed bytes fit in the file; any other signature, any
   overrun, or any name longer than SFX_NAME_MAX returns 0. */
static int WalkArchive(const unsigned char *bytes, unsigned long size, unsigned long at, int *entries)
{
    for (;;) {
        if (at + 4 > size)
            return 0;
        unsigned long signature = U32(bytes + at);
        if (signature == 0x04034B50ul) {
            if (at + 30 > size || U16(bytes + at + 26) > SFX_NAME_MAX)
                return 0;
            unsigned flags = U16(bytes + at + 6);
            /* Skips the 30-byte header, the name, the extra field and the compressed data; flag
               bit 3 adds a 16-byte data descriptor after the data. */
            at += 30 + U16(bytes + at + 26) + U16(bytes + at + 28) + U32(bytes + at + 18);
            if (flags & 8)
                at += 16;
            ++*entries;
        } else if (signature == 0x02014B50ul) {
            if (at + 46 > size)
                return 0;
            at += 46 + U16(bytes + at + 28) + U16(bytes + at + 30) + U16(bytes + at + 32);
        } else if (signature == 0x06054B50ul) {
            return at + 22 <= size;
        } else {
            return 0;
        }
    }
}

int main(void)
{
    const volatile SfxConfigRecord *record = &ConfigRecord;
    unsigned long size = 0;
    unsigned char *bytes = ReadOwnFile(&size);
    if (!bytes || record->ArchiveOffset > size)
        return FAIL_READ_OWN_FILE;
    /* A zero CompleteMark fails here, before any CRC is computed. */
    if (record->CompleteMark == 0)
        return FAIL_INCOMPLETE;
    /* A zero SelfCrc skips the self-check entirely. */
    if (record->SelfCrc != 0 && !SelfCheckPasses(bytes, record))
        return FAIL_SELF_CHECK;

    const char *strings[5];
    unsigned long at = record->SettingsOffset, count = 0;
    /* The unsigned difference also catches a SettingsOffset past ArchiveOffset, because that case
       wraps to a huge value. */
    if (at == 0 || record->ArchiveOffset - at > SFX_SETTINGS_BLOCK_MAX)
        return FAIL_SETTINGS;
    /* Five NUL-terminated strings must fill the block exactly. For example, "a" followed by four
       empty strings takes 6 bytes, so ArchiveOffset must equal SettingsOffset + 6. */
    for (; count < 5; count++) {
        strings[count] = (const char *)bytes + at;
        while (at < record->ArchiveOffset && bytes[at])
            at++;
        if (at++ >= record->ArchiveOffset)
            return FAIL_SETTINGS;
    }
    if (at != record->ArchiveOffset)
        return FAIL_SETTINGS;

    if (record->EndRecordOffset + 4 > size || U32(bytes + record->EndRecordOffset) != 0x06054B50ul)
        return FAIL_END_RECORD;
    /* 0x3C holds the NT headers' offset, and 40 bytes past it lies the optional header's
       AddressOfEntryPoint, which must equal the record's value. */
    if (U32(bytes + U32(bytes + 0x3C) + 40) != record->EntryPointRva)
        return FAIL_ENTRY_POINT;
    int entries = 0;
    if (!WalkArchive(bytes, size, record->ArchiveOffset, &entries))
        return FAIL_ARCHIVE_WALK;

    /* strings[1] is bounded by the loop above but not printed. */
    printf("folder=%s\nmessage=%s\ncaption=%s\ninfo=%s\nflags=%lx\nentries=%d\n", strings[0], strings[2],
           strings[3], strings[4], (unsigned long)record->SfxFlags, entries);
    return 0;
}

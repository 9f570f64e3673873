/* The exact instants an entry's extra field may record. The DOS time of a
   header is wall-clock time without a zone, so an archive made in another
   zone would come out hours off; these fields carry the instant in UTC. */
#include "archive.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../crypto/aes_entry.h"

#define EXTRA_READ_LIMIT   ZIP_EXTRA_READ_MAX  /* extra bytes looked at; the rest is passed over */
#define NTFS_TIMES_SIZE    24
#define FILETIME_UNIX_EPOCH 116444736000000000ll /* 1970-01-01 in 100-ns ticks since 1601 */
#define FILETIME_TICKS_PER_SECOND 10000000ll

EntryFileTimes EntryTimes;

static_assert(EXTRA_READ_LIMIT <= PIPE_BUFFER_SIZE, "the extra field is read into InputBuffer");

static uint32_t ReadLittle16(const unsigned char *at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

static uint32_t ReadLittle32(const unsigned char *at)
{
    return ReadLittle16(at) | ReadLittle16(at + 2) << 16;
}

/* A file time that SetFileTime takes: not 0 (which means "leave it") and
   not negative as a signed 64-bit count. */
static int ReadFileTime(const unsigned char *at, FILETIME *time)
{
    time->dwLowDateTime = ReadLittle32(at);
    time->dwHighDateTime = ReadLittle32(at + 4);
    return time->dwHighDateTime < 0x80000000u
        && (time->dwHighDateTime | time->dwLowDateTime) != 0;
}

/* The NTFS field: attributes after 4 reserved bytes, each sized within the
   field. An access or creation time that is not usable takes the
   modification time, as the DOS time would have given. */
static int TakeNtfsTimes(const unsigned char *field, uint32_t size)
{
    uint32_t at = 4, tag, length;
    FILETIME lastWrite, lastAccess, creation;

    while (size >= at + 4) {
        tag = ReadLittle16(field + at);
        length = ReadLittle16(field + at + 2);
        at += 4;
        if (length > size - at)
            return 0;
        if (tag == EXTRA_NTFS_TIMES) {
            if (length < NTFS_TIMES_SIZE || !ReadFileTime(field + at, &lastWrite))
                return 0;
            if (!ReadFileTime(field + at + 8, &lastAccess))
                lastAccess = lastWrite;
            if (!ReadFileTime(field + at + 16, &creation))
                creation = lastWrite;
            EntryTimes.LastWrite = lastWrite;
            EntryTimes.LastAccess = lastAccess;
            EntryTimes.Creation = creation;
            return 1;
        }
        at += length;
    }
    return 0;
}

/* The extended timestamp: its modification time, signed seconds since
   1970 in UTC, stands for all three times. */
static int TakeUnixTime(const unsigned char *field, uint32_t size)
{
    int64_t ticks;

    if (size < 5 || !(field[0] & TIMESTAMP_MODIFIED))
        return 0;
    ticks = (int32_t)ReadLittle32(field + 1) * FILETIME_TICKS_PER_SECOND + FILETIME_UNIX_EPOCH;
    EntryTimes.LastWrite.dwLowDateTime = (DWORD)ticks;
    EntryTimes.LastWrite.dwHighDateTime = (DWORD)(ticks >> 32);
    EntryTimes.LastAccess = EntryTimes.LastWrite;
    EntryTimes.Creation = EntryTimes.LastWrite;
    return 1;
}

/* Every inner length is checked against its field. The NTFS field wins
   over the extended timestamp wherever each stands. */
void FindEntryTimes(const unsigned char *extra, uint32_t length)
{
    uint32_t tag, size, at = 0;

    EntryTimes.Known = 0;
    while (NextExtraField(extra, length, &at, &tag, &size)) {
        const unsigned char *field = extra + at - size;
        if (tag == EXTRA_NTFS && TakeNtfsTimes(field, size)) {
            EntryTimes.Known = 1;
            return;
        }
        if (tag == EXTRA_EXTENDED_TIMESTAMP && !EntryTimes.Known && TakeUnixTime(field, size))
            EntryTimes.Known = 1;
    }
}

/* Reads the current entry's extra field, just after its name, for its times
   and its AES field. Only its first EXTRA_READ_LIMIT bytes are looked at, in
   the input buffer, which holds no entry data between two entries. */
void ReadEntryExtra(void)
{
    uint32_t length = EntryHeader.ExtraLength;
    uint32_t looked = length < EXTRA_READ_LIMIT ? length : EXTRA_READ_LIMIT;

    /* Most entries carry a short field or none: no call to the system for
       an empty read or a skip of nothing. */
    if (looked != 0 && _lread(ArchiveHandle, InputBuffer, looked) != looked)
        ReadError(1);
    FindEntryTimes(InputBuffer, looked);
    FindAesField(InputBuffer, looked);
    if (length > looked)
        SkipArchiveBytes(length - looked);
}

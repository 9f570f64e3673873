/* The extraction pipeline: entry data comes from the archive through
   InputBuffer and NextByte, output goes through StagingBuffer and
   OutputFlush into the entry's file, with its CRC, progress and cancel check. */
#include <string.h>
#include "archive.h"
#include "../startup/startup.h"
#include "../../format/crc32.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../../format/inflate.h"
#include "../crypto/zip_crypto.h"
#include "../crypto/aes_entry.h"
#include "../disk_set/disk_set.h"
#include "../ui/ui.h"

#define METER_STEP 0x10000u      /* bytes of output between two meter updates */

static_assert(ZIP_UNPACKED_METHOD_COUNT == 2, "ExtractEntry has a case for every method ZipMethodIsUnpacked accepts");

HFILE OutputHandle;
uint32_t BytesWritten;
uint32_t MeterMark;
int32_t FileCount;

/* Reads the next piece of the current entry's data, never past its end, so
   that the archive stands right after the entry when the data is used up. */
int32_t InputRefill(void)
{
    UINT want, got;

    /* A resource being expanded into memory has all its input in the
       primed block; it must never read the archive. */
    if (MemoryMode || EntryHeader.CompressedSize == 0) {
        InputAvail = 0;
        return 0;
    }
    want = EntryHeader.CompressedSize < PIPE_BUFFER_SIZE
         ? EntryHeader.CompressedSize : PIPE_BUFFER_SIZE;
    got = _lread(ArchiveHandle, InputBuffer, want);
    if (got == (UINT)HFILE_ERROR)
        ReadError(2);
    if (got != want) {
        if (!SpannedArchive)
            ReadError(2);
        /* The current disk has ended: the rest of the entry is on the next. */
        RequestDisk((uint16_t)(CurrentDisk + 1), FirstSegmentIsExe);
        if (got == 0) {
            got = _lread(ArchiveHandle, InputBuffer, want);
            if (got == (UINT)HFILE_ERROR)
                ReadError(2);
            if (got == 0) {
                /* Nothing on the new disk either: the entry's data ends
                   here, and later calls keep reporting the end instead of
                   asking for disk after disk. */
                EntryHeader.CompressedSize = 0;
                InputAvail = 0;
                return 0;
            }
        }
    }
    EntryHeader.CompressedSize -= got;
    InputCursor = InputBuffer;
    /* The keys were set on the entry's encryption header or from its salt;
       its data continues the same keystream. */
    if (PasswordRequired)
        DecipherEntryBytes(InputBuffer, got);
    InputAvail = (int32_t)got;
    return (int32_t)got;
}

/* Moves the meter at most once per METER_STEP bytes: every update repaints
   the control at once. */
static void AdvanceMeter(void)
{
    uint32_t totalSize = ConfigRecord.TotalSize;
    HWND meter;

    MeterMark = BytesWritten;
    if (MeterVisible && totalSize != 0)
        SendDlgItemMessageA(MainDialogHandle, IDC_METER, MTR_SETPOS,
                            (WORD)UnsignedMulDiv(BytesWritten, 100, totalSize), 0);
    meter = GetDlgItem(MainDialogHandle, IDC_METER);
    if (meter != NULL)
        InvalidateRect(meter, NULL, FALSE);
    UpdateWindow(MainDialogHandle);
}

static void WriteStaged(void)
{
    CrcUpdate(StagingBuffer, (uint32_t)StagingCount);
    CheckWrite(_lwrite(OutputHandle, (LPCCH)StagingBuffer, (UINT)StagingCount));
}

void OutputFlush(void)
{
    if (MemoryMode) {
        StagingCount = 0;
        return;
    }
    BytesWritten += (uint32_t)StagingCount;
    if (BytesWritten >= MeterMark + METER_STEP)
        AdvanceMeter();
    WriteStaged();
    StagingCursor = StagingBuffer;
    StagingCount = 0;
}

void CheckWrite(UINT written)
{
    if (written == (UINT)HFILE_ERROR || written != (UINT)StagingCount) {
        FormatMessageText(CatalogueText(MSG_WRITE_ERROR), CurrentOutputPath);
        FatalError(MessageBuffer);
    }
    if (PumpMessages())
        AbortToRecoveryPoint();
}

void CreateOutputFile(void)
{
    lstrcpynA(CurrentOutputPath, EntryName, ENTRY_PATH_SIZE);
    OutputHandle = _lcreat(CurrentOutputPath, 0);
    if (OutputHandle == HFILE_ERROR) {
        OutputHandle = 0;
        FormatMessageText(CatalogueText(MSG_CANT_CREATE), CurrentOutputPath);
        FatalError(MessageBuffer);
    }
    PassZoneMark();
}

/* Stored data: every byte of the entry goes to the staging buffer as it is. */
static void CopyStored(void)
{
    uint16_t cell;
    while (NextByte(&cell)) {
        *StagingCursor++ = (unsigned char)cell;
        if (++StagingCount == PIPE_BUFFER_SIZE)
            OutputFlush();
    }
}

void ExtractEntry(void)
{
    uint32_t computed;
    uint32_t writtenBefore = BytesWritten;
    /* AE-2 records no CRC: its code alone vouches for the data. */
    int aesEntry = AesEntryPhase != AES_PHASE_NONE;
    int crcRecorded = !aesEntry || EntryAesField.Version == ZIP_AES_VENDOR_AE1;

    /* Refused before the file is made: with overwriting on, an existing
       file of the name would already be cut to nothing. An entry without
       data is an empty file whatever its method. */
    if (EntryHeader.CompressedSize > 0 && !ZipMethodIsUnpacked(EntryHeader.Method))
        FatalError(CatalogueText(MSG_BAD_METHOD));
    CrcRegister = 0xFFFFFFFFu;
    InputAvail = 0;
    StagingCount = 0;
    StagingCursor = StagingBuffer;
    CreateOutputFile();
    if (EntryHeader.CompressedSize > 0) {
        ShowUnzippingStatus();
        switch (EntryHeader.Method) {
        case ZIP_METHOD_STORED:
            CopyStored();
            break;
        case ZIP_METHOD_DEFLATE:
            /* Damaged DEFLATE data is not reported here: whatever the decoder
               produced is checked against the recorded CRC and size below. */
            (void)InflateStream();
            /* A stream may end before the entry's data does: the next
               record starts after all of it. The rest of an AES entry is
               read instead, since its code covers it. */
            if (!aesEntry)
                SkipArchiveBytes(EntryHeader.CompressedSize);
            break;
        }
    }
    FileCount++;
    if (StagingCount > 0)
        WriteStaged();      /* the last, partial buffer: never moves the meter */
    SetEntryFileTime();
    _lclose(OutputHandle);
    OutputHandle = 0;
    computed = ~CrcRegister;
    CrcRegister = computed;
    if (aesEntry)
        VerifyAuthenticationCode();
    if (crcRecorded && computed != EntryHeader.Crc32) {
        FormatMessageText(CatalogueText(MSG_BAD_CRC), CurrentOutputPath,
                          (unsigned long)computed, (unsigned long)EntryHeader.Crc32);
        FatalError(MessageBuffer);
    }
    /* Full buffers count in BytesWritten, the last part is still staged. A
       file of another size than recorded is damaged also where its CRC
       happens to match or is not recorded at all (AE-2). */
    if (BytesWritten - writtenBefore + (uint32_t)StagingCount != EntryHeader.UncompressedSize)
        FatalError(CatalogueText(MSG_DAMAGED));
}

#define FILETIME_TICKS_PER_DAY 864000000000ull   /* 100-ns ticks */

/* The recorded DOS date and time as local file time, each field clamped to
   its range first. A day beyond the month's end (30 February) counts on
   into the next month, as C's mktime does for other unzip programs. */
static void DosTimeToLocalFileTime(FILETIME *local)
{
    WORD time = EntryHeader.ModTime, date = EntryHeader.ModDate;
    WORD seconds2 = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    WORD day = date & 0x1F, month = (date >> 5) & 0x0F, year = date >> 9;
    ULARGE_INTEGER ticks;

    if (seconds2 > 29) seconds2 = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    time = (WORD)((hours << 11) | (minutes << 5) | seconds2);
    if (DosDateTimeToFileTime((WORD)((year << 9) | (month << 5) | day), time, local))
        return;
    DosDateTimeToFileTime((WORD)((year << 9) | (month << 5) | 1), time, local);
    ticks.LowPart = local->dwLowDateTime;
    ticks.HighPart = local->dwHighDateTime;
    ticks.QuadPart += (day - 1) * FILETIME_TICKS_PER_DAY;
    local->dwLowDateTime = ticks.LowPart;
    local->dwHighDateTime = ticks.HighPart;
}

/* Local time to UTC with the daylight-saving rule of the recorded date.
   LocalFileTimeToFileTime applies today's offset instead, which puts a
   summer time written in winter an hour off; it remains the fallback. */
static void LocalToUniversal(const FILETIME *local, FILETIME *universal)
{
    SYSTEMTIME localTime, universalTime;
    if (FileTimeToSystemTime(local, &localTime)
        && TzSpecificLocalTimeToSystemTime(NULL, &localTime, &universalTime)
        && SystemTimeToFileTime(&universalTime, universal))
        return;
    LocalFileTimeToFileTime(local, universal);
}

/* The instant recorded in the extra field, or else the DOS time of the
   entry as all three times. */
void SetEntryFileTime(void)
{
    FILETIME local, universal;
    HANDLE file = (HANDLE)(INT_PTR)OutputHandle;

    if (EntryTimes.Known) {
        SetFileTime(file, &EntryTimes.Creation, &EntryTimes.LastAccess, &EntryTimes.LastWrite);
        return;
    }
    DosTimeToLocalFileTime(&local);
    LocalToUniversal(&local, &universal);
    SetFileTime(file, &universal, &universal, &universal);
}

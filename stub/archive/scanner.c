/* The extraction run: ExtractDriver and the scanner that walks the appended
   ZIP archive front to back, record by record, handing every local entry to
   the output side. The central directory is never used to find entries. */
#include <string.h>
#include "archive.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../crypto/zip_crypto.h"
#include "../crypto/aes_entry.h"
#include "../disk_set/disk_set.h"
#include "../ui/ui.h"

LocalHeaderFields EntryHeader;
char EntryName[ENTRY_PATH_SIZE];
char CurrentOutputPath[ENTRY_PATH_SIZE];
int EntryHasDescriptor;
uint32_t EntryCount;

static void *StartUpRecoveryPoint[5]; /* the start-up context, put back when a run ends */

/* Skips forward over data that is not read. The lengths come from the
   archive as unsigned 32-bit values; a 64-bit seek keeps one of 2 GB or more
   going forward, where a signed _llseek offset would step back and walk the
   same records again. A skip past the end shows as a short read next,
   except in a disk set: there what lies past the end of this disk's segment
   is skipped on the next disks, so that the next record is read exactly
   where it starts. */
void SkipArchiveBytes(uint32_t count)
{
    LARGE_INTEGER distance, position, size;
    distance.QuadPart = count;
    for (;;) {
        HANDLE file = (HANDLE)(INT_PTR)ArchiveHandle;
        if (!SetFilePointerEx(file, distance, &position, FILE_CURRENT) || !SpannedArchive
            || !GetFileSizeEx(file, &size) || position.QuadPart <= size.QuadPart)
            return;
        distance.QuadPart = position.QuadPart - size.QuadPart;
        RequestDisk((uint16_t)(CurrentDisk + 1), FirstSegmentIsExe);
    }
}

static int ReadArchive(void *buffer, UINT count)
{
    return _lread(ArchiveHandle, buffer, count) == count;
}

void ReadEntryName(uint32_t length)
{
    if (length > SFX_NAME_MAX)
        FatalError(CatalogueText(MSG_NAME_TOO_LONG));
    if (!ReadArchive(EntryName, length))
        ReadError(1);
    EntryName[length] = '\0';
}

static void RefuseUnsafeName(void)
{
    if (!EntryNameIsSafe(EntryName)) {
        FormatMessageText(CatalogueText(MSG_UNSAFE_NAME), EntryName);
        FatalError(MessageBuffer);
    }
}

/* Entered just after a local header's signature. */
void ProcessEntry(void)
{
    size_t nameLength;

    EntryCount++;
    if (!ReadArchive(&EntryHeader, sizeof EntryHeader)) {
        if (!SpannedArchive)
            ReadError(4);
        /* a header cut by the end of a disk is read again whole from the next */
        RequestDisk((uint16_t)(CurrentDisk + 1), FirstSegmentIsExe);
        if (!ReadArchive(&EntryHeader, sizeof EntryHeader))
            ReadError(3);
    }
    PasswordRequired = EntryHeader.Flags & ZIP_FLAG_ENCRYPTED;
    EntryHasDescriptor = (EntryHeader.Flags >> 3) & 1;
    AesEntryPhase = AES_PHASE_NONE;   /* also after a run that ended inside an AES entry */
    ReadEntryName(EntryHeader.NameLength);
    ReadEntryExtra();

    /* The name ends at its first NUL for every later use, so that is the
       name whose last character tells a folder from a file. */
    nameLength = strlen(EntryName);
    if (nameLength == 0) {
        /* a nameless entry has nowhere to go: its data is passed over */
        SkipArchiveBytes(EntryHeader.CompressedSize);
    } else if (EntryName[nameLength - 1] == '/' || EntryName[nameLength - 1] == '\\') {
        RefuseUnsafeName();
        lstrcpynA(CurrentOutputPath, EntryName, ENTRY_PATH_SIZE);
        CreateParentFolders();
        if (EntryHeader.UncompressedSize == 0 && EntryHeader.CompressedSize > 0)
            SkipArchiveBytes(EntryHeader.CompressedSize);
    } else {
        RefuseUnsafeName();
        lstrcpynA(CurrentOutputPath, EntryName, ENTRY_PATH_SIZE);
        ResolveOutputPath();
        CreateParentFolders();
        if (!ConfirmOverwrite()) {
            SkipArchiveBytes(EntryHeader.CompressedSize);
        } else {
            if (PasswordRequired && !(EntryHeader.Method == ZIP_METHOD_AES ? CheckAesHeader()
                                                                           : CheckEncryptionHeader()))
                FatalError(CatalogueText(Password == NULL ? MSG_NO_PASSWORD
                                                          : MSG_WRONG_PASSWORD));
            ExtractEntry();
        }
    }
    if (EntryHasDescriptor)
        SkipArchiveBytes(ZIP_SIGNATURE_SIZE + sizeof(DataDescriptorFields));
}

void SkipCentralRecord(void)
{
    CentralHeaderFields header;
    if (!ReadArchive(&header, sizeof header))
        ReadError(6);
    ReadEntryName(header.NameLength);
    SkipArchiveBytes(header.ExtraLength);
    SkipArchiveBytes(header.CommentLength);
}

/* An archive that holds more entries than the walk met has lost some of
   them on the way (a damaged record, data that ended early); one that holds
   fewer has local entries that its directory does not list, so ZIP tools
   show other files than were written. Neither run is a success. */
void ReadEndRecord(void)
{
    EndRecordFields record;
    if (!ReadArchive(&record, sizeof record))
        ReadError(7);
    if (EntryCount != record.TotalEntries)
        FatalError(CatalogueText(MSG_DAMAGED));
    SkipArchiveBytes(record.CommentLength);
}

static int SignatureIs(const unsigned char *read, const unsigned char *signature)
{
    return memcmp(read, signature, 4) == 0;
}

void ArchiveScanner(void)
{
    unsigned char signature[4];

    for (;;) {
        if (!ReadArchive(signature, sizeof signature)) {
            if (!SpannedArchive)
                ReadError(9);
            RequestDisk((uint16_t)(CurrentDisk + 1), FirstSegmentIsExe);
            if (!ReadArchive(signature, sizeof signature))
                ReadError(8);
        }
        if (SignatureIs(signature, SIG_LOCAL)) {
            ProcessEntry();
        } else if (SignatureIs(signature, SIG_SPAN)) {
            if (!SpannedArchive)
                FatalError(CatalogueText(MSG_BAD_HEADER));
        } else if (SignatureIs(signature, SIG_CENTRAL)) {
            if (SpannedArchive)
                return;
            SkipCentralRecord();
        } else if (SignatureIs(signature, SIG_END)) {
            ReadEndRecord();
            return;
        } else if (!SignatureIs(signature, SIG_SPAN_ONE)) {
            /* Skips land exactly on the next record, also across disks, so
               anything else is damage; stepping over it would lose the
               entries behind it. */
            FatalError(CatalogueText(MSG_BAD_HEADER));
        }
    }
}

/* Puts the archive's first byte under ArchiveHandle: in the executable at
   ArchiveOffset, or at the start of disk 1's segment file of a spanned set
   whose segments are not executables. */
static void PositionArchive(void)
{
    uint32_t archiveOffset = ConfigRecord.ArchiveOffset;
    if (SpannedArchive)
        RequestDisk(1, FirstSegmentIsExe);
    if (!SpannedArchive || FirstSegmentIsExe) {
        if ((uint32_t)_llseek(ArchiveHandle, (LONG)archiveOffset, 0) != archiveOffset)
            FatalError(CatalogueText(MSG_IO_ERROR));
    }
}

/* One run. A fatal error, a confirmed cancel or Cancel at the overwrite
   question comes back to the recovery point armed here with its code. The
   start-up context is saved first and put back at the end: this frame is
   gone once the run returns, and an error raised between two runs must go
   back to start-up instead. */
int ExtractDriver(void)
{
    int result;

    memcpy(StartUpRecoveryPoint, RecoveryPoint, sizeof StartUpRecoveryPoint);
    ExtractionRunning = 1;
    result = ArmRecoveryPoint();
    SetCursor(WaitCursor);
    if (result != 0) {
        if (OutputHandle != 0) {
            /* what was written stays on disk, without the entry's time */
            _lclose(OutputHandle);
            OutputHandle = 0;
        }
    } else {
        EntryCount = 0;
        PositionArchive();
        ArchiveScanner();
    }
    SetCursor(ArrowCursor);
    ExtractionRunning = 0;
    memcpy(RecoveryPoint, StartUpRecoveryPoint, sizeof StartUpRecoveryPoint);
    return result;
}

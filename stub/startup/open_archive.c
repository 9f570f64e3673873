/* Opening the own file and the checks of its integrity: the record
   signatures, the self-check, the settings block, the end record and the
   entry point. Every failure here ends the start-up. */
#include <windows.h>
#include "startup.h"
#include "../../format/cpu_features.h"
#include "../../format/crc32.h"
#include "../archive/archive.h"
#include "../../format/inflate.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../disk_set/disk_set.h"
#include "../run/run.h"

#define DOS_HEADER_SIZE   64     /* IMAGE_DOS_HEADER */
#define DOS_LFANEW_OFFSET 0x3C   /* e_lfanew: file offset of the NT headers */
#define ENTRY_POINT_OFFSET 40    /* AddressOfEntryPoint within the NT headers */
#define SFX_RECORD_TAIL   4      /* SelfCrc follows the marker */
/* The bytes of a little-endian ZIP signature after its "P", and a zero. */
#define SIGNATURE_TAIL(signature) { (signature) >> 8 & 0xFF, (signature) >> 16 & 0xFF, (signature) >> 24, 0 }

static_assert(SFX_NT_HEADERS_SIZE == 4 + 20 + 224, "signature, file header, 32-bit optional header");
static_assert(ENTRY_POINT_OFFSET == 4 + 20 + 16, "AddressOfEntryPoint in IMAGE_NT_HEADERS32");

static uint32_t ReadU32(const unsigned char *bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static int SeekTo(HFILE file, uint32_t offset)
{
    /* _llseek takes a signed offset; one past 2 GiB cannot be reached. */
    return offset <= 0x7FFFFFFFu && _llseek(file, (LONG)offset, FILE_BEGIN) == (LONG)offset;
}

void ComposeSignatures(void)
{
    /* The stub's own bytes never hold a ZIP signature whole, so that nothing
       that scans the file for records takes the stub for archive data. Each
       is stored as its last three bytes; the P is put in front here. */
    static const unsigned char Tails[5][4] = {
        SIGNATURE_TAIL(SIG_DATA_DESCRIPTOR),   /* SIG_SPAN */
        SIGNATURE_TAIL(SIG_SPAN_ONE_DISK),     /* SIG_SPAN_ONE */
        SIGNATURE_TAIL(SIG_END_RECORD),        /* SIG_END */
        SIGNATURE_TAIL(SIG_CENTRAL_HEADER),    /* SIG_CENTRAL */
        SIGNATURE_TAIL(SIG_LOCAL_HEADER),      /* SIG_LOCAL */
    };
    unsigned char *slots[5] = { SIG_SPAN, SIG_SPAN_ONE, SIG_END, SIG_CENTRAL, SIG_LOCAL };
    for (int i = 0; i < 5; i++) {
        slots[i][0] = 'P';
        for (int j = 0; j < 3; j++)
            slots[i][j + 1] = Tails[i][j];
    }
}

static void OpenOwnFile(void)
{
    HFILE handle = _lopen(ModulePath, OF_READ | OF_SHARE_DENY_WRITE);
    if (handle == HFILE_ERROR)
        HeaderCorrupt();
    ArchiveHandle = handle;
}

void SelfCheck(uint32_t rangeEnd, uint32_t expectedCrc, const unsigned char *marker)
{
    /* The record's SelfCrc must lie inside the range as well, or zeroing it
       would write past the buffer: a range too short for marker and CRC
       fails like a missing marker. */
    if (rangeEnd < SFX_MARKER_LENGTH + SFX_RECORD_TAIL)
        HeaderCorrupt();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, rangeEnd);
    unsigned char *range = memory ? GlobalLock(memory) : NULL;
    if (!range)
        HeaderCorrupt();
    if (_llseek(ArchiveHandle, 0, FILE_BEGIN) != 0)
        HeaderCorrupt();
    if (_lread(ArchiveHandle, range, rangeEnd) != rangeEnd)
        HeaderCorrupt();

    uint32_t last = rangeEnd - SFX_MARKER_LENGTH - SFX_RECORD_TAIL;
    uint32_t found = 0;
    for (;; found++) {
        int i = 0;
        while (i < SFX_MARKER_LENGTH && range[found + i] == marker[i])
            i++;
        if (i == SFX_MARKER_LENGTH)
            break;
        if (found == last)
            HeaderCorrupt();
    }
    for (int i = 0; i < SFX_RECORD_TAIL; i++)
        range[found + SFX_MARKER_LENGTH + i] = 0;

    /* With SFX_CRC_AFTER_HEADERS the DOS header, DOS stub and NT headers are
       left out; a start at or past the range's end is a damaged file. */
    uint32_t start = 0;
    if (ConfigRecord.SfxFlags & SFX_CRC_AFTER_HEADERS) {
        if (rangeEnd < DOS_HEADER_SIZE)
            HeaderCorrupt();
        uint32_t ntHeaders = ReadU32(range + DOS_LFANEW_OFFSET);
        if (ntHeaders >= rangeEnd || rangeEnd - ntHeaders <= SFX_NT_HEADERS_SIZE)
            HeaderCorrupt();
        start = ntHeaders + SFX_NT_HEADERS_SIZE;
    }
    CrcRegister = 0xFFFFFFFFu;
    CrcUpdate(range + start, rangeEnd - start);
    CrcRegister = ~CrcRegister;
    if (CrcRegister != expectedCrc)
        HeaderCorrupt();
    GlobalUnlock(memory);
    GlobalFree(memory);
}

static void AllocateExtractionBuffers(void)
{
    SlidingWindow = LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOC);
    InputBuffer = LocalAlloc(LMEM_ZEROINIT, PIPE_BUFFER_ALLOC);
    StagingBuffer = LocalAlloc(LMEM_ZEROINIT, PIPE_BUFFER_ALLOC);
    /* The text blocks of start-up are checked here too: a missing block must
       never be written, and this is the first place where failing is safe. */
    if (!SlidingWindow || !InputBuffer || !StagingBuffer || !CustomCaption || !InfoText || !MessageBuffer)
        HeaderCorrupt();
}

void ReadSettingsBlock(void)
{
    if (ConfigRecord.SettingsOffset == 0)
        return;
    /* Also catches a settings offset past the archive offset, which wraps. */
    uint32_t length = ConfigRecord.ArchiveOffset - ConfigRecord.SettingsOffset;
    if (length == 0 || length > SFX_SETTINGS_BLOCK_MAX)
        HeaderCorrupt();
    if (SpannedArchive)
        RequestDisk(1, 1);
    char block[SFX_SETTINGS_BLOCK_MAX];
    if (!SeekTo(ArchiveHandle, ConfigRecord.SettingsOffset))
        HeaderCorrupt();
    if (_lread(ArchiveHandle, block, length) != length)
        HeaderCorrupt();

    /* Every terminator must lie inside the block before any is used. */
    const char *strings[SFX_SETTINGS_STRING_COUNT];
    uint32_t position = 0;
    for (int i = 0; i < SFX_SETTINGS_STRING_COUNT; i++) {
        strings[i] = block + position;
        while (position < length && block[position])
            position++;
        if (position == length)
            HeaderCorrupt();
        position++;
    }

    /* A cut folder or command would name another folder or program, so one
       that does not fit is a damaged block; the texts are only shown and are
       cut to fit. */
    if (CopyText(DestinationFolder, PATH_BUFFER_SIZE, strings[SFX_SETTINGS_FOLDER]))
        HeaderCorrupt();
    if (CopyText(RunCommand, SFX_COMMAND_MAX + 1, strings[SFX_SETTINGS_COMMAND]))
        HeaderCorrupt();
    if (strings[SFX_SETTINGS_MESSAGE][0]) {
        PreExtractMessage = LocalAlloc(LMEM_ZEROINIT, SFX_MESSAGE_MAX + 1);
        /* Without its block the message, perhaps a question, would be skipped. */
        if (!PreExtractMessage)
            HeaderCorrupt();
        CopyText(PreExtractMessage, SFX_MESSAGE_MAX + 1, strings[SFX_SETTINGS_MESSAGE]);
    } else {
        PreExtractMessage = NULL;
    }
    if (ConfigRecord.SfxFlags & SFX_CUSTOM_CAPTION)
        CopyText(CustomCaption, SFX_CAPTION_MAX + 1, strings[SFX_SETTINGS_CAPTION]);
    CopyText(InfoText, SFX_INFO_MAX + 1, strings[SFX_SETTINGS_INFO]);
}

void CheckEndRecord(void)
{
    /* Only the signature is tested; the rest of the record is read by the scanner. */
    unsigned char signature[4];
    uint32_t offset = ConfigRecord.EndRecordOffset;
    if (!SeekTo(ArchiveHandle, offset) || _lread(ArchiveHandle, signature, 4) != 4
        || signature[0] != SIG_END[0] || signature[1] != SIG_END[1]
        || signature[2] != SIG_END[2] || signature[3] != SIG_END[3])
        FatalError(CatalogueText(MSG_DAMAGED));
}

int CheckEntryPoint(void)
{
    /* A second, independent handle: ArchiveHandle may be a disk segment. */
    unsigned char headers[SFX_NT_HEADERS_SIZE];
    HFILE file = _lopen(ModulePath, OF_READ | OF_SHARE_DENY_NONE);
    if (file == HFILE_ERROR)
        return 0;
    int ok = _lread(file, headers, DOS_HEADER_SIZE) == DOS_HEADER_SIZE;
    if (ok) {
        uint32_t ntHeaders = ReadU32(headers + DOS_LFANEW_OFFSET);
        ok = SeekTo(file, ntHeaders) && _lread(file, headers, SFX_NT_HEADERS_SIZE) == SFX_NT_HEADERS_SIZE;
    }
    _lclose(file);
    return ok && ReadU32(headers + ENTRY_POINT_OFFSET) == ConfigRecord.EntryPointRva;
}

void OpenArchive(void)
{
    ComposeSignatures();
    BuildCrcTable();
    SelectCryptoCode();
    OpenOwnFile();
    if (ConfigRecord.SelfCrc != 0)
        SelfCheck(ConfigRecord.ArchiveOffset, ConfigRecord.SelfCrc, ConfigRecord.Marker);
    SpannedArchive = (ConfigRecord.SfxFlags & SFX_SPANNED) != 0;
    FirstSegmentIsExe = (ConfigRecord.SfxFlags & SFX_FIRST_SEGMENT_EXE) != 0;
    AllocateExtractionBuffers();
    ExpandCatalogue();
    if (SpannedArchive)
        RequestDisk(1, 1);
    ReadSettingsBlock();
    if (!SpannedArchive && ConfigRecord.EndRecordOffset != 0)
        CheckEndRecord();
}

/* Extraction: the record scanner and driver, the entry pipeline and the
   output paths. State of the current entry and of the run. */
#ifndef KORVEL_ARCHIVE_H
#define KORVEL_ARCHIVE_H

#include <windows.h>
#include <stdint.h>
#include "../../format/byte_source.h"
#include "../../format/entry_name.h"
#include "../../format/zip_format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENTRY_PATH_SIZE 264      /* EntryName and CurrentOutputPath */

extern LocalHeaderFields EntryHeader;            /* the current entry's local header; CompressedSize counts down as data are read */
extern char EntryName[ENTRY_PATH_SIZE];          /* raw name, then the full output path */
extern char CurrentOutputPath[ENTRY_PATH_SIZE];  /* the path that messages and progress show */
extern int EntryHasDescriptor;                   /* bit 3 of the current entry's flags */
extern uint32_t EntryCount;                      /* local headers met this run */

typedef struct EntryFileTimes {
    int Known;                   /* 1 when the extra field recorded the times below */
    FILETIME LastWrite;          /* UTC */
    FILETIME LastAccess;         /* UTC; the last-write time when not recorded */
    FILETIME Creation;           /* UTC; the last-write time when not recorded */
} EntryFileTimes;
extern EntryFileTimes EntryTimes;                /* the current entry's times from its extra field */

extern HFILE OutputHandle;       /* the current entry's output file; 0 when none is open */
extern uint32_t BytesWritten;    /* bytes passed through OutputFlush this run, full buffers only */
extern uint32_t MeterMark;       /* BytesWritten at the last meter update */
extern int32_t FileCount;        /* files extracted this run */
extern int DownloadZone;         /* 3 (Internet) or 4 (Restricted) when the own file carries that mark, else 0 */

/* scanner.c: the walk over the archive's records */
int ExtractDriver(void);         /* 0 walk complete, RECOVERY_CANCEL or RECOVERY_FATAL */
void ArchiveScanner(void);
void ProcessEntry(void);
void SkipCentralRecord(void);
void ReadEndRecord(void);
void ReadEntryName(uint32_t length);
void SkipArchiveBytes(uint32_t count);

/* entry_times.c: exact file times from the extra field */
void ReadEntryExtra(void);
void FindEntryTimes(const unsigned char *extra, uint32_t length);

/* extra_field.c: steps over the next field of extra data that lies whole
   inside it, from *at, giving its tag and size; its data end at the new *at.
   0 at the end, or at a field that claims more bytes than are left, which
   ends the walk. */
int NextExtraField(const unsigned char *extra, uint32_t length, uint32_t *at, uint32_t *tag,
                   uint32_t *size);

/* pipeline.c: one entry from the archive into its output file */
void ExtractEntry(void);
void CreateOutputFile(void);
void SetEntryFileTime(void);
void CheckWrite(UINT written);

/* paths.c: output paths, folders and the overwrite question */
#define PATH_WORK_SIZE 520       /* a 260-character folder, a separator and a 200-byte name */
int ResolveOutputPath(void);
int CreateParentFolders(void);
int ConfirmOverwrite(void);
int DriveIsValid(const char *path);

/* zone_mark.c: the own file's mark of the web, passed to every file written */
void ReadZoneMark(void);         /* at start-up, once ModulePath is known */
void PassZoneMark(void);         /* for the output file just created at CurrentOutputPath */

#ifdef __cplusplus
}
#endif

#endif

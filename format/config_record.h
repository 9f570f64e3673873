/* The configuration record that sfxmake writes into the stub's initialised
   data, its option bits and the layout of the payload section. This header is
   shared by the stub (C) and by sfxmake (C++): change it, change both. */
#ifndef KORVEL_CONFIG_RECORD_H
#define KORVEL_CONFIG_RECORD_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#pragma pack(push, 1)
typedef struct SfxConfigRecord {
    uint8_t  Marker[8];        /* "DRX" 0x01 "sfx" 0x02; found by SelfCheck and by sfxmake */
    uint32_t SelfCrc;          /* CRC-32 of the self-check range, these 4 bytes taken as 0; 0 = no self-check */
    uint32_t ArchiveOffset;    /* file offset of the ZIP archive; the self-check range ends just before it */
    uint32_t SettingsOffset;   /* file offset of the settings block; 0 = there is none */
    uint32_t EndRecordOffset;  /* file offset of the end-of-central-directory record; 0 = no end-record check */
    uint32_t TotalSize;        /* total uncompressed size of all entries in bytes: 100 % of progress */
    uint32_t SfxFlags;         /* SFX_* option bits */
    uint8_t  Reserved1[10];    /* not read */
    uint16_t CompleteMark;     /* 0 = the builder did not finish the file */
    uint8_t  Reserved2[10];    /* not read */
    uint32_t EntryPointRva;    /* AddressOfEntryPoint that the file's own optional header must hold */
    uint8_t  Reserved3[2];     /* not read */
} SfxConfigRecord;
#pragma pack(pop)

static_assert(sizeof(SfxConfigRecord) == 60, "the record is 60 bytes in the file");
static_assert(offsetof(SfxConfigRecord, SelfCrc) == 0x08, "SelfCrc follows the marker");
static_assert(offsetof(SfxConfigRecord, SfxFlags) == 0x1C, "record layout");
static_assert(offsetof(SfxConfigRecord, CompleteMark) == 0x2A, "record layout");
static_assert(offsetof(SfxConfigRecord, EntryPointRva) == 0x36, "EntryPointRva is not 4-aligned");

#define SFX_MARKER_BYTES "DRX\001sfx\002"           /* the 8 bytes of Marker */
#define SFX_MARKER_LENGTH 8

/* SfxFlags. Bits not listed have no effect on the stub. */
#define SFX_OVERWRITE_DEFAULT  0x00002u   /* OverwriteSetting starts as 1 */
#define SFX_CUSTOM_CAPTION     0x00010u   /* settings string 4 becomes CustomCaption */
#define SFX_PASSWORD           0x00100u   /* ask for the password before the first run */
#define SFX_AUTO               0x00200u   /* automatic mode unless /noauto */
#define SFX_CRC_AFTER_HEADERS  0x00800u   /* self-check starts after the NT headers */
#define SFX_SPANNED            0x01000u   /* archive spread over removable disks */
#define SFX_FIRST_SEGMENT_EXE  0x08000u   /* disk segments are named .EXE, not .ZIP */
#define SFX_SETUP_CAPTION      0x40000u   /* dialog title is CustomCaption or "Setup" */
#define SFX_PROMPT_ASK         0x80000u   /* pre-extraction message asks Yes/No */
#define SFX_PROMPT_OKCANCEL    0x100000u  /* with SFX_PROMPT_ASK: OK/Cancel */
#define SFX_TEMP_FOLDER        0x200000u  /* unpack into a new private folder under TEMP, run settings string 2
                                             there, remove the folder afterwards */

/* The payload section that sfxmake appends as the image's last section. */
#define SFX_SECTION_NAME "_korvel_"                 /* 8 bytes, no terminator */
#define SFX_SECTION_CHARACTERISTICS 0x42000040u     /* initialised data, read-only, discardable: data, never run */
#define SFX_NT_HEADERS_SIZE 248u                    /* signature + file header + 224-byte optional header */

/* The settings block: NUL-terminated strings in front of the archive, in
   the order of their indices; strings are numbered from 1 elsewhere. */
#define SFX_SETTINGS_BLOCK_MAX 1256u   /* the reader's buffer; every terminator lies inside it */
#define SFX_SETTINGS_FOLDER    0       /* string 1: the destination folder */
#define SFX_SETTINGS_COMMAND   1       /* string 2: "PROGRAM [ARGUMENTS]" to run after unpacking */
#define SFX_SETTINGS_MESSAGE   2       /* string 3: the pre-extraction message */
#define SFX_SETTINGS_CAPTION   3       /* string 4: the caption, with SFX_CUSTOM_CAPTION */
#define SFX_SETTINGS_INFO      4       /* string 5: the text that -info shows */
#define SFX_SETTINGS_STRING_COUNT 5
#define SFX_FOLDER_MAX      260u       /* string 1, kept in DestinationFolder (261 bytes) */
#define SFX_COMMAND_MAX     511u       /* string 2, kept in RunCommand (512 bytes): PROGRAM [ARGUMENTS] */
#define SFX_MESSAGE_MAX     513u       /* string 3, kept in PreExtractMessage (514 bytes) */
#define SFX_CAPTION_MAX     64u        /* string 4, kept in CustomCaption (65 bytes) */
#define SFX_INFO_MAX        511u       /* string 5, kept in InfoText (512 bytes) */

#define SFX_NAME_MAX 200u              /* longest entry name the stub accepts */

#endif

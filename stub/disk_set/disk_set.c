/* Disk sets: asking for a disk of the set until the drive holds it, reading
   the disk number from the volume label, and opening the disk's segment. */
#include <windows.h>
#include "disk_set.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../startup/startup.h"
#include "../ui/ui.h"

#define LABEL_BUFFER_SIZE 32     /* volume labels have at most 31 characters */
#define SEGMENT_PATH_SIZE (PATH_BUFFER_SIZE + 4)   /* ModulePath with ".EXE" appended */

uint16_t CurrentDisk = 1;

uint16_t ParseDiskLabel(const char *label)
{
    static const char Prefix[] = "PKBACK#";
    for (int i = 0; Prefix[i]; i++)
        if (label[i] != Prefix[i])
            return DISK_NONE;

    /* The separator is searched from the label's first byte on. */
    const char *p = label;
    while (*p && *p != ' ' && *p != '.')
        p++;
    if (!*p)
        return DISK_NONE;
    while (*p && (*p < '0' || *p > '9'))
        p++;
    if (!*p)
        return DISK_NONE;    /* a separator without a number names no disk */
    uint16_t number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        number = (uint16_t)(number * 10 + (*p - '0'));
    return number;
}

uint16_t ReadDiskNumber(const char *drive)
{
    /* The volume query wants the root folder: letter, colon and backslash. */
    char root[4] = { drive[0], ':', '\\', 0 };
    char label[LABEL_BUFFER_SIZE];
    if (!GetVolumeInformationA(root, label, LABEL_BUFFER_SIZE, NULL, NULL, NULL, NULL, 0))
        return DISK_NONE;
    label[LABEL_BUFFER_SIZE - 1] = 0;
    return ParseDiskLabel(label);
}

static void OpenSegment(int exeExtension)
{
    /* Every disk holds a segment named like the executable. Only the file
       name's own extension is replaced; a name without one gets it appended,
       rather than a dot in a folder name cutting the path short. */
    char path[SEGMENT_PATH_SIZE];
    CopyText(path, SEGMENT_PATH_SIZE, ModulePath);
    char *extension = NULL;
    for (char *p = FileNamePart(path); *p; p++)
        if (*p == '.')
            extension = p;
    if (!extension)
        extension = path + TextLength(path);
    *extension = 0;
    AppendText(path, SEGMENT_PATH_SIZE, exeExtension ? ".EXE" : ".ZIP");

    HFILE handle = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (handle == HFILE_ERROR)
        HeaderCorrupt();
    ArchiveHandle = handle;
}

static uint16_t AskForLabelledDisk(uint16_t wanted, const char *drive)
{
    uint16_t number = ReadDiskNumber(drive);
    while (number == DISK_NONE) {
        FormatMessageText(CatalogueText(MSG_DISK_LABEL), wanted);
        int answer = ShowMessage(MessageBuffer, MB_ICONQUESTION | MB_ABORTRETRYIGNORE);
        /* A box that could not be shown (0) cannot be answered: asking again
           would never end. */
        if (answer == 0)
            ReturnToRecoveryPoint(RECOVERY_FATAL);
        if (answer == IDABORT)
            AbortToRecoveryPoint();
        if (answer == IDIGNORE)
            return wanted;
        number = ReadDiskNumber(drive);
    }
    return number;
}

void RequestDisk(uint16_t wanted, int exeExtension)
{
    /* No file of the set stays open while the user changes disks. */
    if (ArchiveHandle) {
        _lclose(ArchiveHandle);
        ArchiveHandle = 0;
    }
    char drive[3] = { ModulePath[0], ':', 0 };
    for (;;) {
        CurrentDisk = AskForLabelledDisk(wanted, drive);
        if (CurrentDisk == wanted)
            break;
        /* The disk after 65535 wraps to 0, which only "last disk" can name. */
        if (wanted == 0)
            FormatMessageText(CatalogueText(MSG_INSERT_LAST_DISK), drive);
        else
            FormatMessageText(CatalogueText(MSG_INSERT_DISK), wanted, drive);
        if (!AskOkCancel(MessageBuffer, 0))
            AbortToRecoveryPoint();
    }
    OpenSegment(exeExtension);
}

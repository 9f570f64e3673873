/* Output paths: the entry name joined under the destination folder, the
   folders on the way to it, the refusal of names that would leave the
   destination, and the question before an existing file is overwritten. */
#include <string.h>
#include "archive.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../ui/ui.h"

static int IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

static char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

/* Windows opens these names as devices in any folder, with any extension,
   in any case, and after dropping trailing blanks and dots: "nul .txt" and
   "CON." are the device too. CONIN$ and CONOUT$ are the console's input and
   output wherever they stand in a path. */
static int ComponentNamesDevice(const char *component, size_t length)
{
    const char *device;
    size_t base = 0, i;
    char name[7];

    while (base < length && component[base] != '.')
        base++;
    while (base > 0 && component[base - 1] == ' ')
        base--;
    if (base < 3 || base > sizeof name)
        return 0;
    for (i = 0; i < base; i++)
        name[i] = UpperAscii(component[i]);
    /* one run of NUL-terminated names, ended by an empty one */
    for (device = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0"; *device != '\0';
         device += strlen(device) + 1)
        if (strlen(device) == base && memcmp(name, device, base) == 0)
            return 1;
    if (base != 4 || (memcmp(name, "COM", 3) != 0 && memcmp(name, "LPT", 3) != 0))
        return 0;
    /* COM1-COM9, LPT1-LPT9, and the superscript digits 1, 2 and 3 of the
       ANSI code page that Windows also takes as port numbers */
    return (name[3] >= '1' && name[3] <= '9') || name[3] == '\xB9'
        || name[3] == '\xB2' || name[3] == '\xB3';
}

/* A component of blanks and dots other than "." itself: ".." climbs out of
   the folder, and Windows trims "... " or ".. " to ".." or to nothing. */
static int ComponentIsDotsAndBlanks(const char *component, size_t length)
{
    size_t i;
    if (length == 1 && component[0] == '.')
        return 0;
    for (i = 0; i < length; i++)
        if (component[i] != '.' && component[i] != ' ')
            return 0;
    return length > 0;
}

/* True when the entry name, joined under the destination folder, names a
   plain file or folder inside it. The joining drops one leading separator;
   a second one would make an absolute UNC or device path (\\server\share,
   \\.\PhysicalDrive0) out of a destination such as "\". A ':' is a drive
   letter or an alternate data stream. Empty and "." components stay inside. */
int EntryNameIsSafe(const char *name)
{
    const char *component;

    if (IsSeparator(name[0]))
        name++;
    if (IsSeparator(name[0]) || strchr(name, ':') != NULL)
        return 0;
    component = name;
    for (;;) {
        const char *end = component;
        while (*end != '\0' && !IsSeparator(*end))
            end++;
        if (ComponentIsDotsAndBlanks(component, (size_t)(end - component))
            || ComponentNamesDevice(component, (size_t)(end - component)))
            return 0;
        if (*end == '\0')
            return 1;
        component = end + 1;
    }
}

/* Joins DestinationFolder and the entry name into EntryName, with '\' as the
   only separator. A path that does not fit EntryName is refused, never cut:
   a cut path would name another file. */
int ResolveOutputPath(void)
{
    char work[PATH_WORK_SIZE];
    char *c;

    work[0] = '\0';
    if (DestinationFolder[0] != '\0') {
        lstrcpynA(work, DestinationFolder, PATH_BUFFER_SIZE);
        AppendBackslash(work);
        /* the folder is at most 260 characters and the name 200 bytes */
        strcat(work, EntryName + (IsSeparator(EntryName[0]) ? 1 : 0));
    } else {
        strcpy(work, EntryName);
    }
    for (c = work; *c != '\0'; c++)
        if (*c == '/')
            *c = '\\';
    if (strlen(work) >= ENTRY_PATH_SIZE) {
        FormatMessageText(CatalogueText(MSG_CANT_CREATE), work);
        FatalError(MessageBuffer);
    }
    strcpy(EntryName, work);
    return 1;
}

/* The first character of the walk: after the server and share of a UNC
   path, which cannot be created, and after a leading separator. */
static char *WalkStart(char *path)
{
    char *c = path;
    if (path[0] == '\\' && path[1] == '\\') {
        int parts;
        c = path + 2;
        for (parts = 0; parts < 2; parts++) {
            if (parts > 0 && *c != '\0')
                c++;
            while (*c != '\0' && !IsSeparator(*c))
                c++;
        }
    }
    if (IsSeparator(*c))
        c++;
    return c;
}

int CreateParentFolders(void)
{
    char work[PATH_WORK_SIZE];
    char *walk, *end;
    size_t nameLength = strlen(EntryName);

    if (nameLength > 0 && IsSeparator(EntryName[nameLength - 1])) {
        /* a folder entry: its name is joined here as it stands */
        lstrcpynA(work, DestinationFolder, PATH_BUFFER_SIZE);
        if (work[0] != '\0' && !IsSeparator(work[strlen(work) - 1]))
            strcat(work, "\\");
        strcat(work, EntryName);
    } else {
        lstrcpynA(work, EntryName, ENTRY_PATH_SIZE);
    }

    if (work[0] != '\0' && work[1] == ':' && !DriveIsValid(work)) {
        work[1] = '\0';
        FormatMessageText(CatalogueText(MSG_INVALID_DRIVE), work);
        FatalError(MessageBuffer);
    }

    walk = WalkStart(work);
    end = FileNamePart(work);
    while (walk < end) {
        char *componentStart = walk;
        char separator;
        while (*walk != '\0' && !IsSeparator(*walk))
            walk++;
        separator = *walk;
        *walk = '\0';
        /* An empty component (doubled separator) or "." names the folder
           that the previous step already made sure of. A bare drive such
           as "C:" is never created. */
        if (walk != componentStart
            && !(walk - componentStart == 1 && componentStart[0] == '.')
            && !(walk - work == 2 && work[1] == ':')
            && PathExists(work, NULL) != 0
            && MakeFolder(work) != 0) {
            FormatMessageText(CatalogueText(MSG_CANT_CREATE_FOLDER), work);
            FatalError(MessageBuffer);
        }
        if (separator == '\0')
            break;
        *walk++ = '\\';
    }
    return 1;
}

int ConfirmOverwrite(void)
{
    uint32_t totalSize = ConfigRecord.TotalSize;

    if (OverwriteSetting == 1 || PathExists(EntryName, NULL) != 0)
        return 1;
    if (MeterVisible) {
        if (totalSize != 0)
            SendDlgItemMessageA(MainDialogHandle, IDC_METER, MTR_SETPOS,
                                (WORD)UnsignedMulDiv(BytesWritten, 100, totalSize), 0);
        InvalidateRect(GetDlgItem(MainDialogHandle, IDC_METER), NULL, FALSE);
        UpdateWindow(MainDialogHandle);
    }
    lstrcpynA(CurrentOutputPath, EntryName, ENTRY_PATH_SIZE);
    FormatMessageText(CatalogueText(MSG_OVERWRITE), CurrentOutputPath);
    switch (MessageBoxA(MainDialogHandle, MessageBuffer, ProgramCaption, MB_YESNOCANCEL)) {
    case IDCANCEL:
        ReturnToRecoveryPoint(RECOVERY_CANCEL);
    case IDYES:
        return 1;
    default:
        return 0;
    }
}

int DriveIsValid(const char *path)
{
    char root[4] = { path[0], ':', '\\', '\0' };
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

/* Output paths: the entry name joined under the destination folder, the
   folders on the way to it, and the question before an existing file is
   overwritten. Which names may be joined at all is in entry_name.c. */
#include <string.h>
#include "archive.h"
#include "../startup/startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"
#include "../ui/ui.h"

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
    /* /quiet asks nothing: without the setting an existing file is kept. */
    if (QuietMode)
        return 0;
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

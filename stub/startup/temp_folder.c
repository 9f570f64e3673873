/* The default destination folder (TMP, TEMP or the Windows folder's TEMP) and
   the test for folder names that the double-byte code pages make ambiguous. */
#include "startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

#define WINDOWS_FOLDER_MAX 250   /* leaves room for "\TEMP" in a 261-byte buffer */

int IsUnsupportedFolderName(const char *text)
{
    /* Under a double-byte code page the second byte of a character may be
       0x5C or 0x2F; a folder holding one would be split there by any code
       that looks for separators byte by byte. */
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p;) {
        const char *next = CharNextA(p);
        if (next == p)
            break;
        if (next - p > 1 && (p[0] == '\\' || p[0] == '/' || p[1] == '\\' || p[1] == '/'))
            return 1;
        p = next;
    }
    return 0;
}

static int FolderFromEnvironment(const char *name, char *folder)
{
    /* A value that does not fit is refused: the call then leaves no text. */
    DWORD length = GetEnvironmentVariableA(name, folder, PATH_BUFFER_SIZE);
    return length != 0 && length < PATH_BUFFER_SIZE && folder[0] && !IsUnsupportedFolderName(folder);
}

static int FolderUnderWindows(char *folder)
{
    UINT length = GetWindowsDirectoryA(folder, WINDOWS_FOLDER_MAX);
    return length != 0 && length < WINDOWS_FOLDER_MAX && EnsureTempSubfolder(folder)
        && !IsUnsupportedFolderName(folder);
}

int EnsureTempSubfolder(char *folder)
{
    AppendBackslash(folder);
    if (AppendText(folder, PATH_BUFFER_SIZE, CatalogueText(MSG_TEMP)))
        return 0;
    DWORD attribute = 0;
    if (PathExists(folder, &attribute))
        return MakeFolder(folder) == 0;
    return (attribute & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int FindTempFolder(char *destination)
{
    /* TMP and TEMP are taken as they are: not tested for existence, not created. */
    char folder[PATH_BUFFER_SIZE];
    if (!FolderFromEnvironment("TMP", folder) && !FolderFromEnvironment("TEMP", folder)
        && !FolderUnderWindows(folder))
        return 0;
    StripTrailingBackslash(folder);
    CopyText(destination, PATH_BUFFER_SIZE, folder);
    return 1;
}

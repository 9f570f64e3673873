/* Removing the private folder once the program run in it has ended, with all
   it holds, the program's own leftovers included. A link inside is removed
   as a link and never followed: a junction or a symbolic link to a folder
   elsewhere must not lead the removal out of the folder. What cannot be
   removed (a file still open, a link that refuses) is left. */
#include <windows.h>
#include "run.h"

#define REMOVAL_PATH_SIZE 32768         /* the longest path the wide calls take, with the \\?\ form */

static WCHAR RemovalPath[REMOVAL_PATH_SIZE];   /* the entry being removed; the walk appends and cuts names */

static DWORD AppendWide(DWORD length, const WCHAR *text)
{
    while (*text && length < REMOVAL_PATH_SIZE - 1)
        RemovalPath[length++] = *text++;
    RemovalPath[length] = 0;
    return length;
}

static void RemoveEntry(DWORD length, DWORD attributes);

static void RemoveContents(DWORD length)
{
    WIN32_FIND_DATAW found;
    /* A name that would not fit whole is not looked at: cut, it would name
       another entry. Such a folder is left with what it holds. */
    if (length + 2 + MAX_PATH >= REMOVAL_PATH_SIZE)
        return;
    AppendWide(length, L"\\*");
    HANDLE search = FindFirstFileW(RemovalPath, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const WCHAR *name = found.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        RemoveEntry(AppendWide(length + 1, name), found.dwFileAttributes);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* RemovalPath holds the entry, `length` characters long. */
static void RemoveEntry(DWORD length, DWORD attributes)
{
    int link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
        RemoveContents(length);
    RemovalPath[length] = 0;
    /* A read-only file or folder refuses to go; a link's attributes are left
       alone, in case the call reached through it to its target. */
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !link)
        SetFileAttributesW(RemovalPath, FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(RemovalPath);
    else
        DeleteFileW(RemovalPath);
}

void RemovePath(const WCHAR *path)
{
    /* The \\?\ form reaches past 260 characters and takes names as they are,
       so that a name the program made with a trailing dot or blank can go
       too. The folder's own attributes are read afresh: it may have been
       replaced by a link since it was made. */
    DWORD length = 0;
    if (path[0] && path[1] == L':')
        length = AppendWide(0, L"\\\\?\\");
    length = AppendWide(length, path);
    RemoveEntry(length, GetFileAttributesW(RemovalPath));
}

void RemovePrivateFolder(void)
{
    if (PrivateFolder[0])
        RemovePath(PrivateFolder);
    PrivateFolder[0] = 0;
}

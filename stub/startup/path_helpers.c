/* Small path operations shared by start-up and the extraction: existence and
   creation of a path, the file name part, and the trailing backslash rules. */
#include "startup.h"

static int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

int PathExists(const char *path, DWORD *attribute)
{
    /* FindFirstFileA takes '*' and '?' as wildcards and would report some
       other file; no file of the target file systems carries them. */
    for (const char *p = path; *p; p++)
        if (*p == '*' || *p == '?')
            return 1;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 1;
    if (attribute && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *attribute = FILE_ATTRIBUTE_DIRECTORY;
    FindClose(search);
    return 0;
}

int MakeFolder(const char *path)
{
    return CreateDirectoryA(path, NULL) ? 0 : 1;
}

char *FileNamePart(const char *path)
{
    /* The first character is never taken as a separator, so \readme stays whole. */
    uint32_t length = TextLength(path);
    for (uint32_t i = length; i > 1; i--)
        if (IsSeparator(path[i - 1]))
            return (char *)path + i;
    return (char *)path;
}

void StripTrailingBackslash(char *text)
{
    /* A drive root (C:\) and a text ending in two backslashes keep theirs. */
    uint32_t length = TextLength(text);
    if (length > 2 && text[length - 1] == '\\' && text[length - 2] != '\\' && text[length - 2] != ':')
        text[length - 1] = 0;
}

void AppendBackslash(char *text)
{
    uint32_t length = TextLength(text);
    if (length == 0 || !IsSeparator(text[length - 1])) {
        text[length] = '\\';
        text[length + 1] = 0;
    }
}

void ResolveLongModuleName(char *path)
{
    /* GetModuleFileNameA may report the short (8.3) form of the name that the
       program was started by; the dialog and the disk segments use the long one. */
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    FindClose(search);
    char *name = path;
    for (char *p = path; *p; p++)
        if (IsSeparator(*p))
            name = p + 1;
    uint32_t kept = (uint32_t)(name - path);
    if (kept + TextLength(found.cFileName) < PATH_BUFFER_SIZE)
        CopyText(name, PATH_BUFFER_SIZE - kept, found.cFileName);
}

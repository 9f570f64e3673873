/* Which entry names may be joined under the destination folder: the refusal
   of names that would leave it, open a device or hold a character that
   Windows does not allow in file names. Pure code, free of Win32 types, so
   that sfxmake's --zip and --check refuse exactly the names the stub does. */
#include <string.h>
#include "entry_name.h"

int IsSeparator(char c)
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

/* A byte that Windows refuses in a file name. ':' is also a drive letter or
   an alternate data stream; '?' and '*' would be wildcards to the search that
   asks whether the file exists. All of them lie below 0x40, so none can be
   the second byte of a double-byte character; '|', which can (0x7C), is left
   to the system. */
static int IsForbiddenByte(char c)
{
    return (unsigned char)c < 0x20 || strchr("\":*<>?", c) != NULL;
}

/* True when the entry name, joined under the destination folder, names a
   plain file or folder inside it that Windows can make. The joining drops
   one leading separator; a second one would make an absolute UNC or device
   path (\\server\share, \\.\PhysicalDrive0) out of a destination such as
   "\". Empty and "." components stay inside. */
int EntryNameIsSafe(const char *name)
{
    const char *component, *c;

    if (IsSeparator(name[0]))
        name++;
    if (IsSeparator(name[0]))
        return 0;
    for (c = name; *c != '\0'; c++)
        if (IsForbiddenByte(*c))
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

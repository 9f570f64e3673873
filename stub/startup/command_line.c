/* The command line: the tail after the program name, the "-info" and
   "/quiet" switches and the AUTO and NOAUTO options with an optional
   destination folder. */
#include "startup.h"
#include "../messages/messages.h"
#include "../messages/catalogue_ids.h"

char *SkipProgramName(char *commandLine)
{
    /* A quoted program name ends at the next double quote, an unquoted one at
       the first space. Only that one character is stepped over, so after a
       quoted name the tail usually begins with a space. */
    char endMark = commandLine[0] == '"' ? '"' : ' ';
    char *p = commandLine;
    if (*p)
        p++;
    while (*p && *p != endMark)
        p++;
    if (*p)
        p++;
    return p;
}

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

int FindInfoSwitch(const char *commandTail)
{
    /* A word of its own, in exact case: at the start of the tail or after a
       blank, and followed by the end or a blank. Inside a longer word it
       would also be found in a folder name such as C:\tools\sys-info, and
       inside double quotes in one such as "C:\a -info b". */
    static const char Switch[] = "-info";
    int quoted = 0;
    for (const char *p = commandTail; *p; p++) {
        quoted ^= *p == '"';
        if (quoted || (p != commandTail && !IsBlank(p[-1])))
            continue;
        int i = 0;
        while (Switch[i] && p[i] == Switch[i])
            i++;
        if (!Switch[i] && (p[i] == 0 || IsBlank(p[i])))
            return 1;
    }
    return 0;
}

/* "/quiet" or "-quiet" in any case, a word of its own outside double quotes,
   anywhere in the tail. It is cut out with the blanks before it, so that
   "/auto D:\out /quiet" leaves the folder D:\out and "/quiet /auto D:\out"
   the option as it was; a quoted folder may still hold the word. */
int TakeQuietSwitch(char *commandTail)
{
    static const char Word[] = "quiet";
    int quoted = 0;
    for (char *p = commandTail; *p; p++) {
        if (*p == '"')
            quoted = !quoted;
        if (quoted || (*p != '/' && *p != '-') || (p != commandTail && !IsBlank(p[-1])))
            continue;
        int i = 0;
        while (Word[i] && (p[i + 1] | 0x20) == Word[i])
            i++;
        char *after = p + i + 1;
        if (Word[i] || (*after && !IsBlank(*after)))
            continue;
        while (p > commandTail && IsBlank(p[-1]))
            p--;
        while ((*p++ = *after++) != 0)
            ;
        return 1;
    }
    return 0;
}

static int BeginsWith(const char *text, const char *word)
{
    while (*word)
        if (*text++ != *word++)
            return 0;
    return 1;
}

void ParseCommandLine(char *commandTail)
{
    /* Only the first '-' or '/' is looked at; whatever follows a word that is
       not an option is ignored. */
    char *p = commandTail;
    while (*p && *p != '-' && *p != '/')
        p++;
    if (!*p)
        return;
    char *word = p + 1;
    const char *autoWord = CatalogueText(MSG_OPTION_AUTO);
    const char *noAutoWord = CatalogueText(MSG_OPTION_NOAUTO);
    uint32_t autoLength = TextLength(autoWord);
    if (TextLength(word) < autoLength)
        return;

    /* Upper case by clearing bit 0x20 of every byte up to the first space:
       a digit or a colon glued to the option word changes too. */
    for (char *q = word; *q && *q != ' '; q++)
        *q = (char)(*q & ~0x20);

    if (BeginsWith(word, noAutoWord)) {
        AutoMode = 0;
        return;
    }
    if (!BeginsWith(word, autoWord))
        return;
    AutoMode = 1;

    /* The folder starts right after AUTO, whatever follows it (AUTOX makes X
       its first character). */
    char *folder = word + autoLength;
    while (*folder == ' ')
        folder++;
    if (!*folder)
        return;
    uint32_t length;
    if (*folder == '"') {
        folder++;
        length = 0;
        while (folder[length] && folder[length] != '"')
            length++;
    } else {
        length = TextLength(folder);
    }

    /* A cut folder name would name another folder: a folder that does not
       fit is refused, and the dialog then asks instead of unzipping
       unattended to a folder that the user did not give. */
    if (length >= PATH_BUFFER_SIZE) {
        AutoMode = 0;
        return;
    }
    for (uint32_t i = 0; i < length; i++)
        DestinationFolder[i] = folder[i];
    DestinationFolder[length] = 0;
}

/* The mark of the web: Windows gives a file from the Internet a
   Zone.Identifier stream, and SmartScreen and Protected View look at it
   before they run or open the file. Windows' own unzip gives every file it
   unpacks the archive's mark; the stub does the same, so that a program or a
   document from a downloaded self-extractor is checked like the download. */
#include "archive.h"
#include "../startup/startup.h"

#define ZONE_STREAM        ":Zone.Identifier"     /* the stream, named after its file's path */
#define ZONE_READ_LIMIT    512                    /* bytes of the own file's mark looked at */
#define ZONE_INTERNET      3                      /* the Internet zone */
#define ZONE_RESTRICTED    4                      /* the Restricted sites zone */
#define ZONE_PATH_SIZE     (ENTRY_PATH_SIZE + 16) /* a path of up to 263 characters and the stream's name */
#define ZONE_MARK_SIZE     (PATH_BUFFER_SIZE + 64)   /* the three lines around ModulePath */

int DownloadZone;
static char ZoneMarkText[ZONE_MARK_SIZE];  /* the stream written beside every file of a run */

/* "<file>:Zone.Identifier" into path (ZONE_PATH_SIZE bytes; file holds at
   most 263 characters). Windows drops the dots and blanks at the end of a
   path, so an entry "tool.exe." was created as tool.exe; the stream's name
   must not keep them, or "tool.exe.:Zone.Identifier" would give the mark to
   another file, "tool.exe.", and leave tool.exe unmarked. */
static void StreamPathOf(char *path, const char *file)
{
    char *end = path + lstrlenA(lstrcpyA(path, file));
    while (end > path && (end[-1] == '.' || end[-1] == ' '))
        end--;
    lstrcpyA(end, ZONE_STREAM);
}

static const char *SkipBlanks(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

static char UpperAscii(char c)
{
    return (unsigned char)(c - 'a') < 26 ? (char)(c - ('a' - 'A')) : c;
}

/* The position after word (written in capitals) when the text begins with
   it in any case, as Windows reads these lines; else null. */
static const char *AfterWord(const char *text, const char *word)
{
    for (; *word; text++, word++)
        if (UpperAscii(*text) != *word)
            return NULL;
    return text;
}

/* The zone that a mark gives: the first ZoneId line inside the
   [ZoneTransfer] section decides, and its value is one digit with nothing
   but blanks around it; a ZoneId elsewhere does not count. -1 when there
   is no such line or its value is malformed. Line ends (and stray NULs)
   end lines; text holds length bytes and room for one more. When the read
   stopped at its limit, the part after the last line end may be a cut line
   ("ZoneId=3" of "ZoneId=34") and is not used. */
static int ZoneOfMark(char *text, uint32_t length)
{
    const char *line, *rest;
    int inTransfer = 0;
    uint32_t i, linesEnd = 0;

    for (i = 0; i < length; i++)
        if (text[i] == '\r' || text[i] == '\n') {
            text[i] = '\0';
            linesEnd = i + 1;
        }
    if (length == ZONE_READ_LIMIT)
        length = linesEnd;
    text[length] = '\0';
    for (line = text; line < text + length; line += lstrlenA(line) + 1) {
        line = SkipBlanks(line);
        if (*line == '[') {
            rest = AfterWord(line, "[ZONETRANSFER]");
            inTransfer = rest != NULL && *SkipBlanks(rest) == '\0';
        } else if (inTransfer && (rest = AfterWord(line, "ZONEID")) != NULL
                   && *(rest = SkipBlanks(rest)) == '=') {
            rest = SkipBlanks(rest + 1);
            return (*rest >= '0' && *rest <= '9' && *SkipBlanks(rest + 1) == '\0') ? *rest - '0' : -1;
        }
    }
    return -1;
}

/* Reads "<ModulePath>:Zone.Identifier" once, at start-up, and keeps the
   zone when it is the Internet or Restricted. Only the first
   ZONE_READ_LIMIT bytes are read: the ZoneId line comes first in the marks
   that Windows and the browsers write, while the URLs after it can run
   long. Anything missing, unreadable or malformed is no mark. */
void ReadZoneMark(void)
{
    char path[ZONE_PATH_SIZE];
    char text[ZONE_READ_LIMIT + 1];
    HFILE stream;
    UINT length;
    int zone;

    /* DownloadZone starts as 0 and is set only here. An empty ModulePath
       (one too long for its buffer) makes this a name of no file of ours;
       start-up then ends at opening the own file, before anything is
       written. */
    StreamPathOf(path, ModulePath);
    stream = _lopen(path, OF_READ);
    if (stream == HFILE_ERROR)
        return;
    length = _lread(stream, text, ZONE_READ_LIMIT);
    _lclose(stream);
    if (length > ZONE_READ_LIMIT)
        return;     /* HFILE_ERROR */
    zone = ZoneOfMark(text, length);
    if (zone != ZONE_INTERNET && zone != ZONE_RESTRICTED)
        return;
    DownloadZone = zone;
    /* The lines and the CRLF ends that Explorer writes when it unzips a
       marked archive. ModulePath holds at most 260 characters. */
    wsprintfA(ZoneMarkText, "[ZoneTransfer]\r\nZoneId=%d\r\nReferrerUrl=%s\r\n", zone, ModulePath);
}

/* Gives the output file just created the own file's mark. This runs before
   any data is written, so a file that a failed or cancelled run leaves
   behind is marked too; an existing stream of an overwritten file is
   replaced. A file system without streams (FAT32, some network shares)
   refuses the stream, and the file stays as it is. CurrentOutputPath holds
   at most 263 characters. */
void PassZoneMark(void)
{
    char path[ZONE_PATH_SIZE];
    HFILE stream;

    if (DownloadZone == 0)
        return;
    StreamPathOf(path, CurrentOutputPath);
    stream = _lcreat(path, 0);
    if (stream == HFILE_ERROR)
        return;
    _lwrite(stream, ZoneMarkText, (UINT)lstrlenA(ZoneMarkText));
    _lclose(stream);
}

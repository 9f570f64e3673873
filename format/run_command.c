/* Splitting the command to run after unpacking into PROGRAM and ARGUMENTS,
   and the rule for which PROGRAM may be run: one that lies in the folder the
   archive was unpacked into, like every entry the stub writes. */
#include <stddef.h>
#include "entry_name.h"
#include "run_command.h"

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

/* Blanks and double quotes are single bytes in every ANSI code page (the
   trail bytes of the double-byte pages lie above 0x3F), so the split is the
   same whatever page the command is written in. */
char *SplitRunCommand(char *command, char **arguments)
{
    char *program = command, *end;
    while (IsBlank(*program))
        program++;
    if (*program == '"') {
        program++;
        for (end = program; *end != '"'; end++)
            if (*end == '\0')
                return NULL;
    } else {
        for (end = program; *end != '\0' && !IsBlank(*end); end++)
            ;
    }
    if (end == program)
        return NULL;
    if (*end != '\0')
        *end++ = '\0';
    while (IsBlank(*end))
        end++;
    *arguments = end;
    return program;
}

/* EntryNameIsSafe lets one leading separator pass, because the extraction
   drops it; PROGRAM is joined under the folder as it stands, so a leading
   separator would make it a path from the drive's root. */
int RunProgramIsSafe(const char *program)
{
    return program[0] != '\0' && !IsSeparator(program[0]) && EntryNameIsSafe(program);
}

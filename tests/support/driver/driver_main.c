/* korvel-driver: reads commands line by line from stdin until "quit" or the
   end of input, then ends the program under test with everything it started.
   Lines are taken as they come, so no Windows command-line quoting stands
   between a test and the program it starts. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "driver.h"

/* Reads one line without its line end; 0 at the end of input. A line longer
   than the buffer is read to its end and given back empty, marked too long. */
static int ReadCommandLine(char *line, int size, int *tooLong)
{
    *tooLong = 0;
    if (!fgets(line, size, stdin))
        return 0;
    size_t length = strlen(line);
    if (length && line[length - 1] != '\n' && !feof(stdin)) {
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n')
            ;
        *tooLong = 1;
        line[0] = 0;
        return 1;
    }
    while (length && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = 0;
    return 1;
}

int main(void)
{
    /* Byte-exact pipes: no CR added to the JSON lines, none expected in commands. */
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    InitializeCriticalSection(&OutputLock);
    InitWindowWatch();
    char *line = malloc(DRIVER_LINE_MAX);
    if (!line)
        return 3;
    EmitLine("{\"event\":\"ready\"}");
    int tooLong;
    while (ReadCommandLine(line, DRIVER_LINE_MAX, &tooLong)) {
        if (tooLong)
            EmitError("", "command line too long");
        else if (!strcmp(line, "quit"))
            break;
        else
            RunCommand(line);
    }
    EndTarget();
    EmitOk("quit");
    free(line);
    return 0;
}

/* The image's entry point. The stub has no C runtime start-up: the entry
   point takes the command tail itself and ends the process with the exit
   code that StartUp returns. */
#include <windows.h>
#include "startup.h"

__attribute__((noreturn)) void ProgramEntry(void)
{
    char *commandTail = SkipProgramName(GetCommandLineA());
    ExitProcess((UINT)StartUp(GetModuleHandleA(NULL), commandTail));
}

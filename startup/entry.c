/* The image's entry point. The stub has no C runtime start-up: the entry
   point takes the command tail itself and ends the process with 0. */
#include <windows.h>
#include "startup.h"

/* Windows calls the entry point with a stack aligned only to 4 bytes. */
__attribute__((force_align_arg_pointer, noreturn)) void ProgramEntry(void)
{
    char *commandTail = SkipProgramName(GetCommandLineA());
    ExitProcess((UINT)StartUp(GetModuleHandleA(NULL), commandTail));
}

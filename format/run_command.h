/* The command that a self-extractor runs after unpacking (settings string 2):
   PROGRAM, a file of the archive, and the ARGUMENTS given to it. Shared by
   the stub, which runs it, and sfxmake, which refuses a command that the
   stub would refuse. */
#ifndef KORVEL_RUN_COMMAND_H
#define KORVEL_RUN_COMMAND_H

#ifdef __cplusplus
extern "C" {
#endif

/* Splits the command in place: PROGRAM is the text between a leading pair of
   double quotes, or else the text up to the first blank; the blanks after it
   are passed over and the rest is ARGUMENTS, as written. Returns PROGRAM,
   now ended by a NUL, and sets *arguments; NULL when the command names no
   program or its opening quote is never closed. */
char *SplitRunCommand(char *command, char **arguments);

/* 1 when PROGRAM names a file inside the unpacking folder: not empty, no
   leading separator, and an entry name that stays inside the folder. */
int RunProgramIsSafe(const char *program);

#ifdef __cplusplus
}
#endif

#endif

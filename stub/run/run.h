/* After the unpacking: the program that the self-extractor was built to run
   (settings string 2), the private folder of --temp that it runs in, and the
   removal of that folder once the program and all it started have ended. */
#ifndef KORVEL_RUN_H
#define KORVEL_RUN_H

#include <windows.h>
#include "../startup/startup.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRIVATE_NAME_LENGTH 20          /* "sfx-" and 16 hex digits: 64 bits from the system's random generator */

extern char RunCommand[SFX_COMMAND_MAX + 1];     /* settings string 2, "PROGRAM [ARGUMENTS]"; empty: nothing to run */
extern char UnpackedFolder[PATH_BUFFER_SIZE];    /* DestinationFolder of the last run that unzipped every file; empty: none */
extern WCHAR PrivateFolder[PATH_BUFFER_SIZE];    /* the folder made under TEMP for this run; empty when none was made */

/* run_program.c: starts PROGRAM in UnpackedFolder and returns its exit code
   once the last process of its job has ended; FatalError when it cannot be
   started. */
int RunProgram(void);

/* private_folder.c: with --temp and no folder given, no folder question:
   makes PrivateFolder and puts it into DestinationFolder, or FatalError. */
void UsePrivateFolder(void);
/* Makes PrivateFolder, whose security descriptor grants access to the user,
   SYSTEM and the Administrators only: 0, or 1 when it could not be made. */
int MakePrivateFolder(void);
#define PRIVATE_ACL_WORDS 64            /* 256 bytes: the ACL header and three ACEs with SIDs of up to 68 bytes */
/* That descriptor, its DACL in acl (PRIVATE_ACL_WORDS words): 1, or 0 when
   it could not be made. */
int MakePrivateFolderSecurity(SECURITY_DESCRIPTOR *descriptor, PACL acl);

/* folder_removal.c: removes PrivateFolder with all it holds, as far as it
   can, and empties it. */
void RemovePrivateFolder(void);
/* Removes the folder or file `path` (wide, at most 32,767 characters) and,
   for a folder that is no link, everything in it; a link is removed itself,
   never followed. What cannot be removed is left. */
void RemovePath(const WCHAR *path);

#ifdef __cplusplus
}
#endif

#endif

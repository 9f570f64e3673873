/* korvel-drive: the disk changer of the test bench.

     korvel-drive A: /unix/folder    puts the folder in drive A: as a disk
                                     whose label is the folder's .windows-label
     korvel-drive A:                 takes the drive away (no disk)

   Exit code 0 on success; otherwise the Win32 error is printed and the code
   is 1 (2 for a command line it cannot use). */
#include <stdio.h>
#include "removable_drive.h"

static int IsDriveName(const char *text)
{
    char letter = (char)(text[0] | 0x20);
    return letter >= 'a' && letter <= 'z' && text[1] == ':' && text[2] == 0;
}

int main(int argc, char **argv)
{
    if ((argc != 2 && argc != 3) || !IsDriveName(argv[1])) {
        fprintf(stderr, "usage: korvel-drive X: [UNIX_FOLDER]\n");
        return 2;
    }
    unsigned long error = argc == 3 ? DefineRemovableDrive(argv[1][0], argv[2]) : RemoveDrive(argv[1][0]);
    if (error) {
        fprintf(stderr, "korvel-drive %s: error %lu\n", argv[1], error);
        return 1;
    }
    return 0;
}

/* sfxmake's entry point on POSIX systems, where the arguments are already
   bytes in the locale's encoding, UTF-8. */
#include "sfxmake_main.h"

int main(int argc, char **argv)
{
    return RunSfxmake(argc, argv);
}

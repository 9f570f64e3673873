/* sfxmake's command line, called by the system's entry point
   (program_entry_posix.cpp, program_entry_win.cpp) with the arguments in
   UTF-8. Returns the exit code. */
#pragma once

int RunSfxmake(int argc, char **argv);

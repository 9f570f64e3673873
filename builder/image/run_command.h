/* The command that a self-extractor runs after unpacking (--run): PROGRAM
   must be a file of the archive, named as the stub will find it in the
   unpacking folder. sfxmake refuses a command that the stub would refuse
   or that would run nothing, and --check does the same on a finished file. */
#pragma once

#include <optional>
#include <string>
#include <vector>

// What is wrong with the command (bytes in the code page), as a phrase
// about PROGRAM, or nothing when the stub will run it: it must be relative,
// stay inside the unpacking folder and name one of `files` (their stored
// names, '/' or '\\' between parts, one leading separator passed over as
// the stub passes it over), compared as Windows finds files, without
// regard to the case of ASCII letters.
std::optional<std::string> RunCommandFault(const std::string &command, const std::vector<std::string> &files);

/* The settings block: SFX_SETTINGS_STRING_COUNT NUL-terminated strings in the
   ANSI code page that the stub reads in front of the archive, each bounded
   by the stub buffer that receives it (format/config_record.h). */
#pragma once

#include <string>

#include "code_page.h"

struct SettingsTexts {          // UTF-8, as given on the command line
    std::string Folder;         // string 1: default destination folder; "." = the executable's folder
    std::string Command;        // string 2: "PROGRAM [ARGUMENTS]" to run after unpacking (--run)
    std::string Message;        // string 3: pre-extraction message
    std::string Caption;        // string 4: custom caption (used with SFX_CUSTOM_CAPTION)
    std::string Info;           // string 5: text shown by -info
};

// The block's bytes, terminators included. BuildError when a string cannot be
// represented, is longer than its buffer or the block exceeds 1256 bytes.
std::string MakeSettingsBlock(const SettingsTexts &texts, const CodePage &codePage);

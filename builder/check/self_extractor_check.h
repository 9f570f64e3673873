/* sfxmake --check: verifies a finished self-extractor without running it, as
   the stub checks and reads its own file: the PE headers it relies on, the
   configuration record, the self-check CRC, the settings block, the end
   record, and every entry of the archive. */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "check/archive_walk_check.h"
#include "secret_bytes.h"

struct CheckOptions {
    std::filesystem::path File;
    unsigned CodePage = 1252;               // of the password, as the stub's password box gives it
    const SecretBytes *Password = nullptr;  // UTF-8 as typed (AES keys take it so, the traditional ones in the
                                            // code page); null: encrypted entries cannot be checked
};

// The report when everything holds, one line per part. CheckFault names the
// first fault; BuildError when the file cannot be read or the password has
// no form in the code page.
std::vector<std::string> CheckSelfExtractor(const CheckOptions &options);

/* The files and folders given on the command line, walked into the list of
   entries of the archive: each input under its own base name, folder
   contents below it, an explicit entry for every folder. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "code_page.h"
#include "packing/dos_time.h"

struct SourceEntry {
    std::string StoredName;             // in the code page, '/' between parts, folders end in '/'
    std::string Utf8Name;               // the same name as found on disk, for messages and ZIP tools
    std::filesystem::path Path;         // where the data come from
    bool IsFolder = false;
    uint64_t Size = 0;                  // bytes, when it was collected
    DosDateTime Time{};                 // modification time, local DOS form
    int64_t ModifiedSeconds = 0;        // modification time, seconds since 1970 in UTC
};

struct InputTree {
    std::vector<SourceEntry> Entries;   // in archive order: each folder before its contents, names sorted
    uint64_t TotalSize = 0;             // bytes of all files together
};

// SOURCE_DATE_EPOCH (reproducible-builds.org): entry times later than Latest
// become Latest, and DOS times are taken in UTC, so that the same tree gives
// the same bytes whatever the builder's time zone.
struct EntryTimePolicy {
    bool Reproducible = false;
    int64_t Latest = 0;                 // seconds since 1970-01-01 UTC
};

// Walks the inputs. An input that names the current folder itself (".")
// gives its contents at the top, as zip -r does; any other folder is stored
// under its own name. The file at `output`, which the build replaces, is left
// out wherever it is met. BuildError when an input is missing, a name cannot
// be stored (characters Windows refuses, not representable, longer than 200
// bytes, twice the same) or the files together pass 4 GiB.
InputTree CollectInputs(const std::vector<std::string> &inputs, const CodePage &codePage,
                        const EntryTimePolicy &times = {}, const std::filesystem::path &output = {});

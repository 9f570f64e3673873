/* The version resource (RT_VERSION): VS_VERSIONINFO with its fixed numbers
   (VS_FIXEDFILEINFO), one string table and the translation that names it.
   Written for --file-version, --product-version and --version-string, and
   read back for --check. */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VersionNumber {
    uint16_t Parts[4] = {};             // A.B.C.D

    uint32_t High() const { return uint32_t(Parts[0]) << 16 | Parts[1]; }
    uint32_t Low() const { return uint32_t(Parts[2]) << 16 | Parts[3]; }
    std::string Text() const;           // "A.B.C.D"
};

struct VersionInfo {
    VersionNumber FileVersion;
    VersionNumber ProductVersion;
    uint16_t Language = 0x0409;         // of the string table and the translation
    std::vector<std::pair<std::string, std::string>> Strings;   // key and value, UTF-8, in table order
};

constexpr uint16_t VERSION_CODE_PAGE_UNICODE = 1200;    // 0x04B0: the strings are UTF-16

// "A", "A.B", "A.B.C" or "A.B.C.D", decimal, each part 0 to 65535; missing
// parts are 0. BuildError naming `option` otherwise.
VersionNumber ParseVersionNumber(const std::string &text, const std::string &option);

// The keys that Windows' file properties know; any other is refused.
bool IsVersionStringKey(const std::string &key);

// VS_VERSIONINFO as Windows' GetFileVersionInfo returns it. BuildError when a
// value is not UTF-8.
std::string MakeVersionResource(const VersionInfo &info);

// The fixed numbers and the first string table of a VS_VERSIONINFO, values
// in UTF-8. BuildError when the block is damaged.
VersionInfo ReadVersionResource(const std::string &data);

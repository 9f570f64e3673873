/* The publisher's own resources in the self-extractor: icon, version
   information and the execution level that the manifest requests. sfxmake
   writes them into the stub's resource section itself. */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "image/stub_image.h"

struct BrandingOptions {
    std::filesystem::path Icon;             // an .ico file, or empty
    std::string FileVersion;                // "A.B.C.D", or empty
    std::string ProductVersion;             // "A.B.C.D", or empty
    std::vector<std::string> VersionStrings;    // "KEY=VALUE", UTF-8
    std::string Elevation;                  // asInvoker, highestAvailable, requireAdministrator, or empty

    bool Any() const
    {
        return !Icon.empty() || !FileVersion.empty() || !ProductVersion.empty() || !VersionStrings.empty() ||
               !Elevation.empty();
    }
};

// The execution levels that a manifest may request.
bool IsElevationLevel(const std::string &level);

// Rewrites the stub's resources as the options say; `outputName` is the
// default OriginalFilename. A stub whose resources come out unchanged is
// left byte for byte as it was. BuildError on a bad option or icon, before
// anything is written.
void BrandStub(StubImage &stub, const BrandingOptions &options, const std::string &outputName);

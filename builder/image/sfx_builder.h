/* sfxmake as a library: makes a self-extractor from files and folders, or
   from an existing ZIP archive, and a stub. main and the tests call this. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_progress.h"
#include "secret_bytes.h"
#include "image/branding.h"
#include "image/settings_block.h"
#include "packing/input_tree.h"
#include "packing/aes_encryption.h"

enum class SelfCheckMode {
    None,                               // SelfCrc 0: the stub checks nothing
    WholeFile,                          // CRC from offset 0 up to the archive
    AfterHeaders,                       // from the section table on: a later Authenticode signature keeps it valid
};

struct BuildOptions {
    std::filesystem::path Output;
    std::vector<std::string> Inputs;    // files and folders; empty when WrapZip is given
    std::filesystem::path WrapZip;      // an existing archive to wrap, or empty
    std::filesystem::path Stub;         // empty: DefaultStubPath()
    int CompressionLevel = 9;           // libdeflate level 0..12
    SettingsTexts Settings;             // UTF-8
    uint32_t Flags = 0;                 // SFX_* bits; SFX_PASSWORD and SFX_CRC_AFTER_HEADERS are added as needed
    SelfCheckMode SelfCheck = SelfCheckMode::AfterHeaders;
    unsigned CodePage = 1252;           // ANSI code page of names, settings strings and the traditional password
    unsigned ZipNamesCodePage = 0;      // code page of names without the UTF-8 flag in WrapZip; 0: decided per name
    const SecretBytes *Password = nullptr;  // UTF-8 as typed; null or empty: no encryption
    EntryEncryption Encryption = EntryEncryption::Aes256;  // what the password protects files with
    unsigned Threads = 0;               // compressing threads; 0: one per processor core
    ProgressReport Progress;            // told how far the packing of inputs has got; may be empty
    BrandingOptions Branding;           // the publisher's icon, version information, execution level
    EntryTimePolicy Times;              // SOURCE_DATE_EPOCH, when set
};

struct BuildSummary {
    size_t Files = 0;
    size_t Folders = 0;
    uint64_t TotalSize = 0;             // uncompressed bytes of all entries
    uint64_t ArchiveOffset = 0;
    uint64_t ArchiveSize = 0;           // bytes from ArchiveOffset to the end, padding included
    uint64_t FileSize = 0;
};

struct BuildPlan;                       // everything checked and read, nothing written yet
struct BuildPlanDeleter { void operator()(BuildPlan *plan) const; };
using BuildPlanPointer = std::unique_ptr<BuildPlan, BuildPlanDeleter>;

// Every check that needs no output: stub, code page, texts, password,
// inputs. BuildError on the first failure.
BuildPlanPointer PrepareBuild(const BuildOptions &options);

// Writes the self-extractor under a temporary name and renames it to
// options.Output; on failure the temporary file is removed and an existing
// output is left as it was.
BuildSummary WriteBuild(BuildPlan &plan, const BuildOptions &options);

BuildSummary BuildSelfExtractor(const BuildOptions &options);

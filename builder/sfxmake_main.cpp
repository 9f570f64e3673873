/* sfxmake: the command line of the builder. It turns the options into
   BuildOptions, takes the password from where the user said, and reports the
   result in one line, or the failure on stderr with exit code 1 (2 for a
   command line it cannot use). */
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "build_error.h"
#include "disk_set/disk_set.h"
#include "packing/input_entries.h"
#include "console/password_input.h"
#include "console/progress_line.h"
#include "check/self_extractor_check.h"
#include "image/sfx_builder.h"
#include "sfxmake_main.h"
#include "format/config_record.h"
#include "system/environment.h"

namespace {

constexpr int ExitBuildFailed = 1;
constexpr int ExitUsage = 2;

uint32_t ParseHexFlags(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || errno != 0 || value > UINT32_MAX)
        throw CLI::ValidationError("--flags", "not a 32-bit hexadecimal number: " + text);
    return static_cast<uint32_t>(value);
}

// SOURCE_DATE_EPOCH, the reproducible-builds.org convention: a decimal count
// of seconds since 1970 in UTC. Set but empty counts as not set, as in
// other tools; anything else that is not such a count is refused.
EntryTimePolicy TimePolicyFromEnvironment()
{
    std::string value;
    if (!ReadEnvironment("SOURCE_DATE_EPOCH", value) || value.empty())
        return {};
    const char *text = value.c_str();
    char *end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno != 0 || seconds < 0 || !(*text >= '0' && *text <= '9'))
        throw BuildError(std::string("SOURCE_DATE_EPOCH is not a count of seconds since 1970: ") + text);
    return {true, seconds};
}

// The set as a table: what each disk must be labelled and what it holds.
void PrintDiskSet(const std::string &output, const DiskSetSummary &set)
{
    const BuildSummary &build = set.Build;
    std::printf("sfxmake: wrote %s as a set of %zu disk%s: %zu files, %zu folders, %llu bytes packed into a "
                "%llu-byte archive\n",
                output.c_str(), set.Disks.size(), set.Disks.size() == 1 ? "" : "s", build.Files, build.Folders,
                static_cast<unsigned long long>(build.TotalSize), static_cast<unsigned long long>(build.ArchiveSize));
    std::printf("disk  volume label  %10s  folder and files\n", "bytes");
    for (const DiskSummary &disk : set.Disks) {
        std::string files;
        for (const std::string &file : disk.Files)
            files += " " + file;
        std::printf("%4u  %-12s  %10llu  %s:%s%s%s\n", disk.Number, disk.Label.c_str(),
                    static_cast<unsigned long long>(disk.Bytes), disk.Folder.u8string().c_str(), files.c_str(),
                    disk.Image.empty() ? "" : "  image ", disk.Image.u8string().c_str());
    }
}

} // namespace

int RunSfxmake(int argc, char **argv)
{
    CLI::App app{"Makes a Korvel self-extractor: a Windows program that unpacks the files it carries.\n\n"
                 "  sfxmake [options] -o OUT.exe INPUT...\n"
                 "  sfxmake [options] -o OUT.exe --zip ARCHIVE.zip\n"
                 "  sfxmake [--password-file FILE] --check OUT.exe\n",
                 "sfxmake"};
    app.footer("Names, texts and the password are taken as UTF-8 and stored in the code page of --code-page.\n"
               "The password is never taken from the command line: other users could read it there.\n"
               "The program made takes /quiet: no window at all, as /auto; it ends with 0 when every file was\n"
               "unpacked, 1 after an error, 2 when the user declined, and with PROGRAM's exit code after --run.");
    app.set_version_flag("--version", "sfxmake 1.0 (Korvel Self-Extractor)");
    // The same options on every system: on Windows CLI11 would also take
    // "/name" for an option, and a path such as /tmp/in for an unknown one.
    app.allow_windows_style_options(false);

    BuildOptions options;
    std::string output, wrapZip, stub, messageButtons = "ok", selfCheck = "after-headers", rawFlags;
    std::string passwordFile, checkFile;
    bool passwordStdin = false, passwordPrompt = false, autoMode = false, overwrite = false;
    bool setupTitle = false, quiet = false, spanImages = false, temp = false;
    std::string spanSize, firstSegment = "exe";
    SpanOptions span;
    bool captionGiven = false;

    auto *outputOption = app.add_option("-o,--output", output, "The self-extractor to write")->type_name("OUT.exe");
    auto *inputs = app.add_option("inputs", options.Inputs, "Files and folders to pack (folders with all they hold)")
                       ->type_name("INPUT");
    auto *zipOption = app.add_option("--zip", wrapZip, "Wrap this existing ZIP archive instead of packing inputs")
                          ->type_name("ARCHIVE")->excludes(inputs);
    app.add_option("--check", checkFile, "Verify a finished self-extractor without running it (builds nothing)")
        ->type_name("FILE.exe")->excludes(outputOption)->excludes(inputs)->excludes(zipOption);
    app.add_option("--stub", stub, "The stub program (default: the one built with sfxmake)")->type_name("PATH");
    app.add_option("-l,--level", options.CompressionLevel, "Compression level, 0 (none) to 12")
        ->capture_default_str()
        ->check(CLI::Range(0, 12));
    auto *folder = app.add_option("--folder", options.Settings.Folder,
                                  "Destination folder proposed to the user (\".\" = the program's folder)")
                       ->type_name("TEXT");
    auto *run = app.add_option("--run", options.Settings.Command,
                               "After unpacking every file, run PROGRAM, a file of the archive (in quotes when "
                               "its name holds blanks), with ARGUMENTS as written, wait until it and all it "
                               "started have ended, and end with its exit code")
                    ->type_name("\"PROGRAM [ARGUMENTS]\"")
                    ->check([](const std::string &command) {
                        return command.find_first_not_of(" \t") == std::string::npos ? "names no program" : "";
                    });
    app.add_flag("--temp", temp,
                 "Unpack into a new private folder under the user's TEMP instead of asking for a folder, run "
                 "--run there and remove the folder afterwards")
        ->needs(run)
        ->excludes(folder);
    app.add_option("--message", options.Settings.Message, "Message shown before the dialog")->type_name("TEXT");
    app.add_option("--message-buttons", messageButtons, "Buttons of that message: ok, yesno or okcancel")
        ->capture_default_str()
        ->check(CLI::IsMember({"ok", "yesno", "okcancel"}));
    auto *caption = app.add_option("--caption", options.Settings.Caption, "Caption of the message and the dialog")
                        ->type_name("TEXT");
    app.add_flag("--setup-title", setupTitle, "Title the dialog with the caption, or \"Setup\" without one");
    app.add_option("--info", options.Settings.Info, "Text that the program shows when run with -info")->type_name("TEXT");
    app.add_flag("--auto", autoMode, "Unpack without asking (the user's /noauto turns it off)");
    app.add_flag("--overwrite", overwrite, "Overwrite existing files without asking, by default");
    app.add_option("--self-check", selfCheck,
                   "What the program checks of itself: none, file, or after-headers (survives code signing)")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "file", "after-headers"}));
    auto *fromFile = app.add_option("--password-file", passwordFile, "Encrypt the files with the first line of FILE as password")
                         ->type_name("FILE");
    auto *fromStdin = app.add_flag("--password-stdin", passwordStdin, "Encrypt with the first line of standard input");
    auto *fromPrompt = app.add_flag("--password-prompt", passwordPrompt, "Encrypt with a password typed at the terminal");
    fromFile->excludes(fromStdin)->excludes(fromPrompt);
    fromStdin->excludes(fromPrompt);
    std::string encryption = "aes256";
    auto *encryptionOption =
        app.add_option("--encryption", encryption,
                       "What the password protects files with: aes256, aes128, or zipcrypto (the traditional "
                       "kind, which is easily broken; only for old ZIP readers)")
            ->capture_default_str()
            ->check(CLI::IsMember({"aes256", "aes128", "zipcrypto"}));
    app.add_option("--code-page", options.CodePage, "ANSI code page of names and texts on the target system")
        ->capture_default_str();
    app.add_option("--zip-names", options.ZipNamesCodePage,
                   "Code page of the names in the --zip archive that are not marked as UTF-8 (default: the DOS "
                   "code page of --code-page, 437 for 1252, or UTF-8 where they are well-formed UTF-8)")
        ->type_name("CODEPAGE")
        ->needs(zipOption);
    auto *spanOption = app.add_option("--span", spanSize,
                                      "Spread the program over disks of SIZE bytes (k or M suffix, or 1.44M, 1.2M, "
                                      "720k, 360k): folders disk1, disk2, ... beside OUT.exe")
                           ->type_name("SIZE");
    app.add_option("--first-segment", firstSegment,
                   "Disk 1's segment of a set: exe (the program itself) or zip (a .zip file beside it)")
        ->capture_default_str()
        ->check(CLI::IsMember({"exe", "zip"}))
        ->needs(spanOption);
    app.add_flag("--span-images", spanImages, "Also write every disk of a set as a labelled floppy image (mtools)")
        ->needs(spanOption);
    BrandingOptions &branding = options.Branding;
    std::string icon;
    app.add_option("--icon", icon, "The program's icon: every image of this .ico file (PNG images too)")
        ->type_name("FILE.ico");
    app.add_option("--file-version", branding.FileVersion, "The file version in the version information")
        ->type_name("A.B.C.D");
    app.add_option("--product-version", branding.ProductVersion, "The product version in the version information")
        ->type_name("A.B.C.D");
    app.add_option("--version-string", branding.VersionStrings,
                   "A text of the version information, repeatable: CompanyName, FileDescription, ProductName, "
                   "LegalCopyright, Comments, InternalName... (FileVersion and ProductVersion default to the "
                   "numbers, OriginalFilename to the output's name)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_option("--elevation", branding.Elevation,
                   "The execution level the manifest requests: asInvoker (the stub's), highestAvailable or "
                   "requireAdministrator")
        ->type_name("LEVEL");
    app.add_option("--flags", rawFlags, "Raw SfxFlags bits to add, hexadecimal")->group("");
    app.add_option("--threads", options.Threads, "Compress on N threads at once (default: one per processor core, " +
                                                  std::to_string(DefaultCompressionThreads()) + " here)")
        ->type_name("N")
        ->check(CLI::Range(1u, CompressionThreadsMax));
    app.add_flag("-q,--quiet", quiet, "Print nothing on success, and no progress line");
    std::string commandLinePassword;
    auto *passwordGiven = app.add_option("--password", commandLinePassword)->group("");

    try {
        app.parse(argc, argv);
        captionGiven = caption->count() > 0;
        if (passwordGiven->count() > 0)
            throw CLI::ValidationError("--password", "sfxmake takes no password on the command line, where other "
                                                     "users can read it; use --password-file, --password-stdin or "
                                                     "--password-prompt");
        if (checkFile.empty() && output.empty())
            throw CLI::RequiredError("--output");
        if (encryptionOption->count() > 0 && passwordFile.empty() && !passwordStdin && !passwordPrompt)
            throw CLI::ValidationError("--encryption", "only files encrypted with a password need it; give "
                                                       "--password-file, --password-stdin or --password-prompt");
        if (checkFile.empty() && wrapZip.empty() && options.Inputs.empty())
            throw CLI::RequiredError("INPUT (or --zip ARCHIVE)");
        if (!rawFlags.empty())
            options.Flags |= ParseHexFlags(rawFlags);
        if (!spanSize.empty()) {
            try {
                span.Size = ParseDiskSize(spanSize);
            } catch (const BuildError &error) {
                throw CLI::ValidationError("--span", error.what());
            }
            span.First = firstSegment == "zip" ? FirstSegment::Zip : FirstSegment::Exe;
            span.Images = spanImages;
        }
    } catch (const CLI::ParseError &error) {
        int code = app.exit(error);
        return code == 0 ? 0 : ExitUsage;
    }

    options.Output = std::filesystem::u8path(output);
    branding.Icon = std::filesystem::u8path(icon);
    options.WrapZip = std::filesystem::u8path(wrapZip);
    options.Stub = std::filesystem::u8path(stub);
    if (messageButtons == "yesno")
        options.Flags |= SFX_PROMPT_ASK;
    else if (messageButtons == "okcancel")
        options.Flags |= SFX_PROMPT_ASK | SFX_PROMPT_OKCANCEL;
    if (captionGiven)
        options.Flags |= SFX_CUSTOM_CAPTION;
    if (setupTitle)
        options.Flags |= SFX_SETUP_CAPTION;
    if (autoMode)
        options.Flags |= SFX_AUTO;
    if (overwrite)
        options.Flags |= SFX_OVERWRITE_DEFAULT;
    if (temp)
        options.Flags |= SFX_TEMP_FOLDER;
    options.Encryption = encryption == "zipcrypto" ? EntryEncryption::ZipCrypto
                       : encryption == "aes128"    ? EntryEncryption::Aes128
                                                   : EntryEncryption::Aes256;
    options.SelfCheck = selfCheck == "none" ? SelfCheckMode::None
                      : selfCheck == "file" ? SelfCheckMode::WholeFile
                                            : SelfCheckMode::AfterHeaders;

    SecretBytes password;
    try {
        options.Times = TimePolicyFromEnvironment();
        if (!passwordFile.empty())
            ReadPasswordFile(std::filesystem::u8path(passwordFile), password);
        else if (passwordStdin)
            ReadPasswordStdin(password);
        else if (passwordPrompt)
            PromptPassword(password);
        if (!passwordFile.empty() || passwordStdin || passwordPrompt)
            options.Password = &password;
        if (!checkFile.empty()) {
            std::vector<std::string> report = CheckSelfExtractor({checkFile, options.CodePage, options.Password});
            password.Wipe();
            if (!quiet)
                for (const std::string &line : report)
                    std::printf("%s%s\n", &line == &report.front() ? "" : "  ", line.c_str());
            return 0;
        }

        // The progress line only where someone watches: never into a pipe
        // or a log, where the carriage returns would be clutter.
        std::unique_ptr<ProgressLine> progressLine;
        if (!quiet && isatty(fileno(stderr))) {
            progressLine = std::make_unique<ProgressLine>(stderr);
            options.Progress = [&](const BuildProgress &progress) { progressLine->Show(progress); };
        }
        if (!spanSize.empty()) {
            DiskSetSummary set = BuildDiskSet(options, span);
            password.Wipe();
            progressLine.reset();
            if (!quiet)
                PrintDiskSet(output, set);
            return 0;
        }
        BuildSummary summary = BuildSelfExtractor(options);
        password.Wipe();
        progressLine.reset();
        if (!quiet)
            std::printf("sfxmake: wrote %s: %zu files, %zu folders, %llu bytes packed into a %llu-byte archive, "
                        "%llu bytes in all\n",
                        output.c_str(), summary.Files, summary.Folders,
                        static_cast<unsigned long long>(summary.TotalSize),
                        static_cast<unsigned long long>(summary.ArchiveSize),
                        static_cast<unsigned long long>(summary.FileSize));
        return 0;
    } catch (const CheckFault &fault) {
        std::fprintf(stderr, "sfxmake: %s: %s\n", checkFile.c_str(), fault.what());
    } catch (const BuildError &error) {
        std::fprintf(stderr, "sfxmake: %s\n", error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sfxmake: %s\n", error.what());
    }
    return ExitBuildFailed;
}

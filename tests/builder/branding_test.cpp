/* The publisher's icon, version information and execution level: read back
   with icoutils' wrestool and with independent PE code, with the layout and
   self-check still valid in every mode; --check reports them; bad input is
   refused before anything is written; and a no-op leaves the bytes as they
   were. Run with the stand-in stub, which has no resources of its own, and
   with the real stub, whose resource section is followed by relocations. */
#include <gtest/gtest.h>

#include "icon_fixture.h"
#include "test_support.h"

namespace {

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

const std::vector<std::string> BrandOptions = {
    "--file-version", "1.2.3.4", "--product-version", "1.2",
    "--version-string", "CompanyName=Example Ltd", "--version-string", "ProductName=Example Tool",
    "--version-string", "FileDescription=Example Tool Setup", "--version-string", "LegalCopyright=(c) 2026 Example",
    "--elevation", "requireAdministrator"};

// The resource directory entry of the optional header (index 2).
std::pair<uint32_t, uint32_t> ResourceDirectory(const std::string &file, const PeView &pe)
{
    uint64_t at = pe.NtOffset + 24 + 96 + 2 * 8;
    return {U32(file, at), U32(file, at + 4)};
}

// The resources of one type, as wrestool extracts them: icon groups as an
// .ico file rebuilt from the group and its images, other types raw.
std::string Wrestool(const fs::path &program, const std::string &type, const fs::path &folder)
{
    fs::create_directories(folder);
    std::vector<std::string> argv{"wrestool", "-x", "--type=" + type, "-o", folder.string(), program.string()};
    if (type != "14")
        argv.push_back("--raw");
    RunResult run = RunProgram(argv);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<std::string> names = ListFolder(folder);
    if (names.size() != 1) {
        ADD_FAILURE() << "wrestool extracted " << names.size() << " files of type " << type;
        return "";
    }
    return ReadFile(folder / names[0]);
}

class Branding : public testing::TestWithParam<fs::path> {
protected:
    void SetUp() override
    {
        WriteFile(folder / "in/a.txt", "hello");
        WriteFile(folder / "in/sub/noise.bin", RandomBytes(100000, 3));
        WriteFile(folder / "app.ico", StandardIconFile());
        stub = ReadFile(GetParam());
    }

    std::vector<std::string> Arguments(const std::vector<std::string> &extra) const
    {
        std::vector<std::string> arguments{(folder / "in").string(), "--icon", (folder / "app.ico").string()};
        arguments.insert(arguments.end(), BrandOptions.begin(), BrandOptions.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    TempFolder folder;
    std::string stub;
};

TEST_P(Branding, ResourcesReadBackAndTheLayoutHolds)
{
    for (const std::string mode : {"after-headers", "file", "none"}) {
        fs::path out = folder / "setup.exe";
        MakeSfx(GetParam(), out, Arguments({"--self-check", mode}));
        std::string file = ReadFile(out);
        PeView pe(file);
        RecordView record(file);
        SCOPED_TRACE(mode);

        // Sections follow each other without gaps in memory and in the file,
        // the payload last; none is writable and executable.
        for (size_t i = 1; i < pe.Sections.size(); i++) {
            const PeSection &before = pe.Sections[i - 1], &section = pe.Sections[i];
            EXPECT_EQ(section.VirtualAddress,
                      AlignUp(before.VirtualAddress + std::max(before.VirtualSize, before.SizeOfRawData),
                              pe.SectionAlignment)) << section.Name;
            if (section.SizeOfRawData != 0 && before.SizeOfRawData != 0)
                EXPECT_EQ(section.PointerToRawData, before.PointerToRawData + before.SizeOfRawData) << section.Name;
            EXPECT_EQ(section.PointerToRawData % pe.FileAlignment, 0u) << section.Name;
            EXPECT_FALSE((section.Characteristics & 0x80000000u) && (section.Characteristics & 0x20000000u))
                << section.Name;
        }
        const PeSection &payload = pe.Sections.back();
        EXPECT_EQ(payload.Name, "_korvel_");
        EXPECT_EQ(uint64_t(payload.PointerToRawData) + payload.SizeOfRawData, file.size());
        EXPECT_EQ(pe.SizeOfImage, AlignUp(uint64_t(payload.VirtualAddress) + payload.VirtualSize, pe.SectionAlignment));
        auto [resourceRva, resourceSize] = ResourceDirectory(file, pe);
        const PeSection *resources = nullptr;
        for (const PeSection &section : pe.Sections)
            if (section.VirtualAddress == resourceRva)
                resources = &section;
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(resources->Name, ".rsrc");
        EXPECT_LE(resourceSize, resources->VirtualSize);

        // The record once, where the stub had it; entry point and self-check.
        EXPECT_EQ(record.Offset, stub.find(std::string("DRX\001sfx\002", 8)));
        EXPECT_EQ(file.find(std::string("DRX\001sfx\002", 8), record.Offset + 1), std::string::npos);
        EXPECT_EQ(record.EntryPointRva, pe.AddressOfEntryPoint);
        if (mode == "none")
            EXPECT_EQ(record.SelfCrc, 0u);
        else
            EXPECT_EQ(record.SelfCrc, SelfCheckCrc(file, record, mode == "file" ? 0 : pe.NtOffset + 248));
        // Everything of the stub before its resources is as it was, apart
        // from the header fields that describe the image.
        uint64_t from = pe.SizeOfHeaders, to = resources->PointerToRawData;
        std::string expected = stub.substr(from, to - from), actual = file.substr(from, to - from);
        if (record.Offset >= from && record.Offset < to) {
            expected.replace(record.Offset - from + 8, 52, 52, '\0');
            actual.replace(record.Offset - from + 8, 52, 52, '\0');
        }
        EXPECT_TRUE(expected == actual) << "stub bytes before the resources changed";

        RunResult tested = RunProgram({"unzip", "-tq", out.string()});
        EXPECT_EQ(tested.ExitCode, 0) << tested.Out;
    }
}

// wrestool writes some bytes more after the last image of the .ico it
// rebuilds (as it does for the stub's own icon): the file given must be
// what comes before them.
void ExpectSameIcon(const std::string &extracted)
{
    const std::string given = StandardIconFile();
    EXPECT_TRUE(extracted.compare(0, given.size(), given) == 0)
        << "the icon that wrestool rebuilds differs from the .ico given";
}

TEST_P(Branding, WrestoolExtractsTheSameIconAndTheManifestLevel)
{
    fs::path out = folder / "setup.exe";
    MakeSfx(GetParam(), out, Arguments({}));
    ExpectSameIcon(Wrestool(out, "14", folder / "icon"));
    std::string manifest = Wrestool(out, "24", folder / "manifest");
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("asInvoker"), std::string::npos) << manifest;
    std::string version = Wrestool(out, "16", folder / "version");
    std::u16string company = u"Example Ltd", original = u"setup.exe";
    EXPECT_NE(version.find(std::string(reinterpret_cast<const char *>(company.data()), company.size() * 2)),
              std::string::npos);
    EXPECT_NE(version.find(std::string(reinterpret_cast<const char *>(original.data()), original.size() * 2)),
              std::string::npos) << "OriginalFilename defaults to the output's name";
}

TEST_P(Branding, CheckReportsTheResources)
{
    fs::path out = folder / "setup.exe";
    MakeSfx(GetParam(), out, Arguments({}));
    RunResult check = RunProgram({SfxmakePath().string(), "--check", out.string()});
    ASSERT_EQ(check.ExitCode, 0) << check.Err;
    for (const std::string expected :
         {"icon: 3 images (16x16 32-bit, 32x32 32-bit, 256x256 PNG)",
          "version: file 1.2.3.4, product 1.2.0.0, FileVersion \"1.2.3.4\", ProductVersion \"1.2.0.0\", "
          "OriginalFilename \"setup.exe\", CompanyName \"Example Ltd\"",
          "manifest: requestedExecutionLevel requireAdministrator"})
        EXPECT_NE(check.Out.find(expected), std::string::npos) << check.Out;
}

TEST_P(Branding, DiskOneCarriesTheIcon)
{
    fs::path out = folder / "set/setup.exe";
    fs::create_directories(folder / "set");
    MakeSfx(GetParam(), out, Arguments({"--span", "1.44M"}));
    ExpectSameIcon(Wrestool(folder / "set/disk1/setup.exe", "14", folder / "icon"));
}

INSTANTIATE_TEST_SUITE_P(Stubs, Branding, testing::ValuesIn(StubsToTest()),
                         [](const testing::TestParamInfo<fs::path> &info) {
                             return info.param == TestStubPath() ? "StandInStub" : "RealStub";
                         });

// The real stub already requests asInvoker: asking for it again changes
// nothing, byte for byte.
TEST(BrandingNoOp, SameLevelKeepsTheBytes)
{
    if (StubsToTest().size() < 2)
        GTEST_SKIP() << "the real stub was not built";
    TempFolder work;
    WriteFile(work / "a.txt", "a");
    MakeSfx(StubsToTest()[1], work / "plain.exe", {(work / "a.txt").string()});
    MakeSfx(StubsToTest()[1], work / "same.exe", {(work / "a.txt").string(), "--elevation", "asInvoker"});
    EXPECT_TRUE(ReadFile(work / "plain.exe") == ReadFile(work / "same.exe"));
}

struct RefusalCase {
    std::string Label;
    std::string IconBytes;              // the file given with --icon; "-": no --icon
    std::vector<std::string> Options;
    std::string Message;                // part of the error
};

TEST(BrandingRefusal, BadInputWritesNothing)
{
    std::string notIcon = "GIF89a this is no icon at all";
    std::string noImages = MakeIconFile({});
    std::string cutShort = StandardIconFile().substr(0, 200);
    const RefusalCase cases[] = {
        {"NotAnIcon", notIcon, {}, "is not an icon file"},
        {"EmptyFile", "", {}, "is not an icon file (too short)"},
        {"NoImages", noImages, {}, "holds no image"},
        {"ImageCutShort", cutShort, {}, "lies outside the file"},
        {"VersionPartOver65535", "-", {"--file-version", "1.65536.0.0"}, "part 65536 is over 65535"},
        {"VersionNotNumeric", "-", {"--product-version", "1.x"}, "not a version number"},
        {"VersionFiveParts", "-", {"--file-version", "1.2.3.4.5"}, "more than four parts"},
        {"UnknownKey", "-", {"--version-string", "Publisher=Me"}, "unknown key Publisher"},
        {"NoEquals", "-", {"--version-string", "CompanyName"}, "give KEY=VALUE"},
        {"KeyTwice", "-", {"--version-string", "Comments=a", "--version-string", "Comments=b"}, "Comments given twice"},
        {"UnknownLevel", "-", {"--elevation", "administrator"}, "unknown level administrator"},
    };
    for (const fs::path &stub : StubsToTest())
        for (const RefusalCase &c : cases) {
            TempFolder work;
            WriteFile(work / "a.txt", "a");
            std::vector<std::string> argv{SfxmakePath().string(), "--stub", stub.string(), "-o",
                                          (work / "out.exe").string(), (work / "a.txt").string()};
            if (c.IconBytes != "-") {
                WriteFile(work / "bad.ico", c.IconBytes);
                argv.insert(argv.end(), {"--icon", (work / "bad.ico").string()});
            }
            argv.insert(argv.end(), c.Options.begin(), c.Options.end());
            RunResult run = RunProgram(argv);
            EXPECT_EQ(run.ExitCode, 1) << c.Label;
            EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Label << ": " << run.Err;
            std::vector<std::string> expected{"a.txt"};
            if (c.IconBytes != "-")
                expected.push_back("bad.ico");
            EXPECT_EQ(ListFolder(work.Path()), expected) << c.Label << ": something was written";
        }
}

} // namespace

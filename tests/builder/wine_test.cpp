/* The finished file run under Wine with the stand-in stub, which checks its
   own file as the real stub does: Windows' loader accepts the changed image
   (also with a large archive that is not mapped), the record and settings
   block read back, the self-check passes, and it still passes after code
   signing only when it starts after the headers. */
#include <gtest/gtest.h>

#include <algorithm>


#include "icon_fixture.h"
#include "test_support.h"

namespace {

constexpr int FailSelfCheck = 4;        // the stand-in stub's exit code for a failed self-check

void EnsurePrefix()
{
    if (!fs::exists(fs::path(WINE_PREFIX_PATH) / "system.reg")) {
        RunResult made = RunProgram({SCRIPTS_PATH "/wine-prefix.sh", WINE_PREFIX_PATH});
        ASSERT_EQ(made.ExitCode, 0) << made.Err;
    }
}

RunResult RunUnderWine(const fs::path &program)
{
    // The bound keeps a hung program from hanging the test run.
    return RunProgram({"timeout", "-k", "10", "120", "wine", program.string()},
                      {"WINEPREFIX=" WINE_PREFIX_PATH, "WINEDEBUG=-all"});
}

class Wine : public testing::Test {
protected:
    static void SetUpTestSuite() { EnsurePrefix(); }
    TempFolder work;
};

TEST_F(Wine, ExamplesLoadAndCheckThemselves)
{
    fs::path out = work / "setup.exe";
    MakeSfx(TestStubPath(), out, {EXAMPLES_PATH, "--folder", ".", "--info", "Korvel examples", "--auto"});
    RunResult run = RunUnderWine(out);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("folder=."), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("info=Korvel examples"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("entries=8"), std::string::npos) << run.Out;
}

TEST_F(Wine, LargeArchiveLoadsWithoutBeingMapped)
{
    WriteFile(work / "noise.bin", RandomBytes(24 << 20, 7));
    fs::path out = work / "big.exe";
    MakeSfx(TestStubPath(), out, {(work / "noise.bin").string()});
    RunResult run = RunUnderWine(out);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("entries=1"), std::string::npos) << run.Out;
}

struct SelfCheckCase {
    std::string Label;
    std::string Mode;                   // --self-check
    bool Sign;                          // Authenticode-sign the finished file
    bool ChangeSettings;                // flip a byte of the settings block
    int ExitCode;
};

const SelfCheckCase SelfCheckCases[] = {
    {"AfterHeadersSurvivesSigning", "after-headers", true, false, 0},
    {"WholeFileBrokenBySigning", "file", true, false, FailSelfCheck},
    {"WholeFileUnchanged", "file", false, false, 0},
    {"ChangedSettingsDetected", "after-headers", false, true, FailSelfCheck},
    {"NoCheckSeesNothing", "none", false, true, 0},
};

class WineSelfCheck : public testing::TestWithParam<SelfCheckCase> {
protected:
    static void SetUpTestSuite() { EnsurePrefix(); }
};

TEST_P(WineSelfCheck, StubVerdict)
{
    const SelfCheckCase &c = GetParam();
    TempFolder work;
    WriteFile(work / "a.txt", "content");
    fs::path out = work / "out.exe";
    MakeSfx(TestStubPath(), out, {(work / "a.txt").string(), "--self-check", c.Mode, "--info", "abc"});
    if (c.ChangeSettings) {
        std::string file = ReadFile(out);
        RecordView record(file);
        file[record.ArchiveOffset - 2] ^= 1;    // the last letter of the information text
        WriteFile(out, file);
    }
    if (c.Sign) {
        RunResult key = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Korvel test",
                                    "-days", "2", "-keyout", (work / "key.pem").string(), "-out",
                                    (work / "cert.pem").string()});
        ASSERT_EQ(key.ExitCode, 0) << key.Err;
        RunResult sign = RunProgram({"osslsigncode", "sign", "-certs", (work / "cert.pem").string(), "-key",
                                     (work / "key.pem").string(), "-in", out.string(), "-out",
                                     (work / "signed.exe").string()});
        ASSERT_EQ(sign.ExitCode, 0) << sign.Out << sign.Err;
        out = work / "signed.exe";
    }
    RunResult run = RunUnderWine(out);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
}

void PrintTo(const SelfCheckCase &c, std::ostream *out)
{
    *out << c.Label;
}

INSTANTIATE_TEST_SUITE_P(Cases, WineSelfCheck, testing::ValuesIn(SelfCheckCases),
                         [](const testing::TestParamInfo<SelfCheckCase> &info) { return info.param.Label; });

} // namespace

namespace {

// What Windows itself reads of a branded program: the version resource
// through GetFileVersionInfoA and VerQueryValueA, the icons through
// ExtractIconExA; with the stand-in stub (a resource section made anew) and
// the real one (its resource section rewritten).
TEST(WineBranding, WindowsReadsTheVersionInformationAndTheIcon)
{
    EnsurePrefix();
    for (const fs::path &stub : StubsToTest()) {
        TempFolder work;
        WriteFile(work / "a.txt", "content");
        WriteFile(work / "app.ico", StandardIconFile());
        fs::path out = work / "setup.exe";
        MakeSfx(stub, out, {(work / "a.txt").string(), "--icon", (work / "app.ico").string(), "--file-version",
                            "3.1.4.1", "--product-version", "3.1", "--version-string", "CompanyName=Example Ltd",
                            "--version-string", "LegalCopyright=\xC2\xA9 2026 Example Ltd", "--version-string",
                            "FileDescription=Example Setup"});
        RunResult read = RunProgram({"timeout", "-k", "10", "120", "wine", VERSION_READER_PATH, out.string(),
                                     "CompanyName", "LegalCopyright", "FileDescription", "FileVersion",
                                     "ProductVersion", "OriginalFilename", "ProductName"},
                                    {"WINEPREFIX=" WINE_PREFIX_PATH, "WINEDEBUG=-all"});
        EXPECT_EQ(read.ExitCode, 0) << read.Out << read.Err;
        read.Out.erase(std::remove(read.Out.begin(), read.Out.end(), '\r'), read.Out.end());    // the console's line ends
        for (const std::string line : {"icons=1\n", "first_icon=large+small\n", "file_version=3.1.4.1\n",
                                       "product_version=3.1.0.0\n", "translation=040904B0\n",
                                       "CompanyName=Example Ltd\n", "LegalCopyright=\xA9 2026 Example Ltd\n",
                                       "FileDescription=Example Setup\n", "FileVersion=3.1.4.1\n",
                                       "ProductVersion=3.1.0.0\n", "OriginalFilename=setup.exe\n",
                                       "ProductName is missing\n"})
            EXPECT_NE(read.Out.find(line), std::string::npos) << stub << ": no " << line << read.Out;
    }
}

// The resources rewritten, then signed: Windows loads the program, and its
// self-check and archive walk still pass.
TEST(WineBranding, BrandedAndSignedProgramChecksItself)
{
    EnsurePrefix();
    TempFolder work;
    WriteFile(work / "a.txt", "content");
    WriteFile(work / "app.ico", StandardIconFile());
    fs::path out = work / "out.exe";
    MakeSfx(TestStubPath(), out, {(work / "a.txt").string(), "--icon", (work / "app.ico").string(), "--file-version",
                                  "1.0", "--elevation", "asInvoker", "--info", "branded"});
    RunResult key = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Korvel test",
                                "-days", "2", "-keyout", (work / "key.pem").string(), "-out", (work / "cert.pem").string()});
    ASSERT_EQ(key.ExitCode, 0) << key.Err;
    RunResult sign = RunProgram({"osslsigncode", "sign", "-certs", (work / "cert.pem").string(), "-key",
                                 (work / "key.pem").string(), "-in", out.string(), "-out", (work / "signed.exe").string()});
    ASSERT_EQ(sign.ExitCode, 0) << sign.Out << sign.Err;
    RunResult run = RunUnderWine(work / "signed.exe");
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("info=branded"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("entries=1"), std::string::npos) << run.Out;
}

} // namespace

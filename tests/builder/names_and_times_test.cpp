/* Names and texts in the chosen ANSI code page (flag bit 11 clear, the UTF-8
   form in a Unicode Path field for ZIP tools), and modification times as
   local DOS date and time under the TZ in force, clamped to 1980..2107. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"

namespace {

struct CodePageCase {
    std::string Label;
    std::string CodePage;
    std::string Utf8;                   // name and message as given
    std::string Stored;                 // the same in the code page
};

const CodePageCase CodePageCases[] = {
    {"WesternEuropean", "1252", "Cr\xC3\xA8me", "Cr\xE8me"},
    {"Cyrillic", "1251", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xEF\xF0\xE8\xE2\xE5\xF2"},
    {"Greek", "1253", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\xC5\xEB\xEB\xDC\xE4\xE1"},
    {"Japanese", "932", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
};

class CodePages : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, NamesAndTextsStoredInTheCodePage)
{
    const CodePageCase &c = GetParam();
    TempFolder work;
    WriteFile(work / (c.Utf8 + ".txt"), "x");
    MakeSfx(TestStubPath(), work / "out.exe",
            {(work / (c.Utf8 + ".txt")).string(), "--code-page", c.CodePage, "--message", c.Utf8});
    std::string file = ReadFile(work / "out.exe");
    RecordView record(file);
    EXPECT_EQ(file.substr(record.SettingsOffset, record.ArchiveOffset - record.SettingsOffset),
              std::string("\0\0", 2) + c.Stored + std::string("\0\0\0", 3));
    std::vector<WalkedEntry> entries = WalkLikeStub(file, record.ArchiveOffset);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, c.Stored + ".txt");
    EXPECT_EQ(entries[0].Flags & 0x800, 0);
    RunResult list = RunProgram({"unzip", "-Z1", (work / "out.exe").string()});
    EXPECT_EQ(list.Out, c.Utf8 + ".txt\n") << "ZIP tools read the UTF-8 name from the Unicode Path field";
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePages, testing::ValuesIn(CodePageCases),
                         [](const testing::TestParamInfo<CodePageCase> &info) { return info.param.Label; });

struct TimeCase {
    std::string Label;
    std::string Zone;                   // POSIX TZ value, no zone database needed
    time_t When;                        // the file's modification time, UTC
    uint16_t Time, Date;                // DOS words expected in the local header
};

constexpr uint16_t DosTime(int hour, int minute, int second) { return hour << 11 | minute << 5 | second / 2; }
constexpr uint16_t DosDate(int year, int month, int day) { return (year - 1980) << 9 | month << 5 | day; }

const TimeCase TimeCases[] = {
    {"Utc", "UTC0", 1623760497, DosTime(12, 34, 56), DosDate(2021, 6, 15)},     // 12:34:57, odd second rounds down
    {"NineHoursEast", "JST-9", 1623760497, DosTime(21, 34, 56), DosDate(2021, 6, 15)},
    {"FiveHoursWest", "EST5", 1623760497, DosTime(7, 34, 56), DosDate(2021, 6, 15)},
    {"LocalDateIsNextYear", "JST-9", 1640980800, DosTime(5, 0, 0), DosDate(2022, 1, 1)},     // 2021-12-31 20:00 UTC
    {"Before1980", "UTC0", 0, DosTime(0, 0, 0), DosDate(1980, 1, 1)},
    {"After2107", "UTC0", 7258118400, DosTime(23, 59, 58), DosDate(2107, 12, 31)},            // 2200-01-01
};

class Times : public testing::TestWithParam<TimeCase> {};

// The extended timestamp with the modification time in UTC, when it fits
// the field's signed 32 bits; nothing otherwise.
std::string ExpectedTimestamp(time_t when)
{
    if (when < INT32_MIN || when > INT32_MAX)
        return "";
    std::string field("\x55\x54\x05\x00\x01", 5);
    uint32_t seconds = static_cast<uint32_t>(when);
    for (int shift = 0; shift < 32; shift += 8)
        field += static_cast<char>(seconds >> shift);
    return field;
}

TEST_P(Times, LocalDosTimeUnderTz)
{
    const TimeCase &c = GetParam();
    TempFolder work;
    WriteFile(work / "in/a.txt", "x");
    SetModificationTime(work / "in/a.txt", c.When);
    SetModificationTime(work / "in", c.When);
    MakeSfx(TestStubPath(), work / "out.exe", {(work / "in").string()}, {"TZ=" + c.Zone});
    std::string file = ReadFile(work / "out.exe");
    for (const WalkedEntry &entry : WalkLikeStub(file, RecordView(file).ArchiveOffset)) {
        EXPECT_EQ(entry.Time, c.Time) << entry.Name;
        EXPECT_EQ(entry.Date, c.Date) << entry.Name;
        EXPECT_EQ(entry.LocalExtra, ExpectedTimestamp(c.When)) << entry.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, Times, testing::ValuesIn(TimeCases),
                         [](const testing::TestParamInfo<TimeCase> &info) { return info.param.Label; });

// Info-ZIP unzip takes the exact instant from the extended timestamp: the
// odd second that the DOS time drops, in another zone than the build's.
TEST(TimesOracle, UnzipRestoresTheExactTimeInAnotherZone)
{
    TempFolder work;
    WriteFile(work / "a.txt", "x");
    SetModificationTime(work / "a.txt", 1623760497);
    for (const auto &[buildZone, unzipZone] : {std::pair{"JST-9", "EST5"}, std::pair{"EST5", "JST-9"}}) {
        MakeSfx(TestStubPath(), work / "out.exe", {(work / "a.txt").string()}, {std::string("TZ=") + buildZone});
        fs::path extracted = work / (std::string("x-") + buildZone);
        RunResult unzip = RunProgram({"unzip", "-q", (work / "out.exe").string(), "-d", extracted.string()},
                                     {std::string("TZ=") + unzipZone});
        ASSERT_EQ(unzip.ExitCode, 0) << unzip.Err;
        struct stat info {};
        ASSERT_EQ(stat((extracted / "a.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, 1623760497) << buildZone << " to " << unzipZone;
    }
}

// The program written into the folder it packs is no input of its own: a
// second build finds the first one's output in the folder and leaves it
// out, also when the output is named by another path to the same file.
TEST(Inputs, OutputInsideTheInputFolderIsLeftOut)
{
    TempFolder work;
    WriteFile(work / "in/a.txt", "packed");
    fs::create_directory_symlink(work / "in", work / "alias");
    std::vector<std::string> names[3];
    const fs::path outputs[] = {work / "in/setup.exe", work / "in/setup.exe", work / "alias/setup.exe"};
    for (int run = 0; run < 3; run++) {
        MakeSfx(TestStubPath(), outputs[run], {(work / "in").string()});
        std::string file = ReadFile(work / "in/setup.exe");
        for (const WalkedEntry &entry : WalkLikeStub(file, RecordView(file).ArchiveOffset))
            names[run].push_back(entry.Name);
    }
    const std::vector<std::string> expected = {"in/", "in/a.txt"};
    for (const std::vector<std::string> &run : names)
        EXPECT_EQ(run, expected);
}

} // namespace

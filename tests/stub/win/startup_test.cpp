// Windows unit tests of start-up's command line, the path helpers, the default
// temporary folder and the test for folder names under double-byte code pages.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "message_box_recorder.h"
#include "test_files.h"
#include "stub/startup/startup.h"

namespace {

// --- Command line ----------------------------------------------------------------

struct SkipCase {
    const char *commandLine;
    const char *tail;
};
const SkipCase kSkipCases[] = {
    // After a quoted name only the closing quote is stepped over.
    {"\"C:\\Program Files\\setup.exe\" /auto D:\\out", " /auto D:\\out"},
    {"setup.exe /auto x", "/auto x"},
    {"setup.exe  two spaces", " two spaces"},
    {"setup.exe", ""},
    {"\"C:\\a b\\setup.exe\"", ""},
    {"\"unterminated name", ""},
    {"", ""},
};

TEST(CommandLineTest, TailStartsAfterTheProgramName)
{
    // The tail is a pointer into the copied command line, not a new string.
    for (const SkipCase &c : kSkipCases) {
        std::string line = c.commandLine;
        EXPECT_STREQ(SkipProgramName(&line[0]), c.tail) << c.commandLine;
    }
}

struct OptionCase {
    const char *tail;
    // AutoMode is set to this value before parsing, so the test can see whether an option set it,
    // cleared it or left it alone.
    int autoBefore;          // from SFX_AUTO
    int autoAfter;
    // The folder is preset to "settings", so any case that leaves it untouched expects "settings".
    const char *folderAfter; // DestinationFolder starts as "settings"
};
const OptionCase kOptionCases[] = {
    {" /auto D:\\out", 0, 1, "D:\\out"},
    {"-AUTO \"D:\\my files\" further", 0, 1, "D:\\my files"},
    {"/auto D:\\my files", 0, 1, "D:\\my files"},
    {"/auto \"\"", 0, 1, ""},
    {"/auto \"D:\\no closing quote", 0, 1, "D:\\no closing quote"},
    {"/auto", 0, 1, "settings"},
    {"/auto   ", 0, 1, "settings"},
    {"/noauto", 1, 0, "settings"},
    {"-NoAuto D:\\x", 1, 0, "settings"},
    {"/no", 1, 1, "settings"},          // shorter than AUTO
    {"/x /auto", 0, 0, "settings"},     // only the first prefix counts
    {"/x /auto", 1, 1, "settings"},
    {"/Automatic", 0, 1, "MATIC"},      // the folder starts right after AUTO
    {"/auto7", 0, 1, "\x17"},           // bit 0x20 cleared: '7' becomes 0x17
    {"D:\\a-b", 0, 0, "settings"},      // the hyphen starts the word B
    {"/autumn leaves", 0, 0, "settings"},
    {"", 1, 1, "settings"},
    {"no option at all", 0, 0, "settings"},
};

TEST(CommandLineTest, OptionsSetAutoModeAndFolder)
{
    for (const OptionCase &c : kOptionCases) {
        std::string tail = c.tail;
        AutoMode = c.autoBefore;
        CopyText(DestinationFolder, PATH_BUFFER_SIZE, "settings");
        // ParseCommandLine upper-cases the option in place, so it needs a writable copy of the
        // tail.
        ParseCommandLine(&tail[0]);
        EXPECT_EQ(AutoMode, c.autoAfter) << "tail: " << c.tail;
        EXPECT_STREQ(DestinationFolder, c.folderAfter) << "tail: " << c.tail;
    }
}

TEST(CommandLineTest, OptionWordIsUpperCasedInPlaceUpToTheFirstSpace)
{
    std::string tail = "/auto d:\\out";
    ParseCommandLine(&tail[0]);
    // Only the option word is upper-cased; the folder after the first space keeps its case.
    EXPECT_EQ(tail, "/AUTO d:\\out");
}

TEST(CommandLineTest, FolderThatDoesNotFitIsRefusedAndNothingRunsUnattended)
{
    // PATH_BUFFER_SIZE - 1 characters still fit with their terminator; one more character does not
    // fit.
    const std::string longest(PATH_BUFFER_SIZE - 1, 'f');
    const std::string tooLong(PATH_BUFFER_SIZE, 'f');
    struct { std::string tail; int autoAfter; std::string folderAfter; } cases[] = {
        {"/auto " + longest, 1, longest},
        {"/auto \"" + longest + "\" more", 1, longest},
        {"/auto " + tooLong, 0, "settings"},
        {"/auto \"" + tooLong + "\"", 0, "settings"},
    };
    for (auto &c : cases) {
        // AutoMode starts at 1, so a refused folder must visibly turn unattended mode off while
        // the folder stays "settings".
        AutoMode = 1;
        CopyText(DestinationFolder, PATH_BUFFER_SIZE, "settings");
        ParseCommandLine(&c.tail[0]);
        // The tail's length is printed instead of the tail itself, which would be hundreds of
        // characters long.
        EXPECT_EQ(AutoMode, c.autoAfter) << c.tail.size();
        EXPECT_EQ(std::string(DestinationFolder), c.folderAfter) << c.tail.size();
    }
}

TEST(CommandLineTest, InfoSwitchIsAWordOfItsOwnInExactCase)
{
    const struct { const char *tail; int found; } cases[] = {
        {"-info", 1}, {" -info", 1}, {"/auto D:\\x -info", 1}, {"-info /noauto", 1},
        {"\t-info\t", 1},
        {" x-info", 0}, {"C:\\a-information", 0}, {"/auto C:\\tools\\sys-info", 0},
        {" -infos", 0}, {"-info/noauto", 0},
        // Quoted text is a folder or a name, never the switch.
        {"/auto \"C:\\a -info b\"", 0}, {"\"-info\"", 0}, {"\" -info \"", 0},
        {"\"x\" -info", 1}, {"/auto \"C:\\a b\" -info", 1},
        {"-INFO", 0}, {"-Info", 0}, {"-inf", 0}, {"info", 0}, {"", 0},
    };
    // The switch must be a word of its own: a blank, tab or the start of the tail before it, and a
    // blank, tab or the end after it, never inside quotes and only in lowercase.
    for (const auto &c : cases)
        EXPECT_EQ(FindInfoSwitch(c.tail), c.found) << c.tail;
}

// --- Path helpers ----------------------------------------------------------------

TEST(PathHelpersTest, FileNamePartIsTextAfterTheLastSeparator)
{
    const struct { const char *path; const char *name; } cases[] = {
        {"C:\\dir\\file.txt", "file.txt"},
        {"file.txt", "file.txt"},
        {"\\file.txt", "\\file.txt"},   // the first character is never examined
        {"dir/sub\\mixed/x", "x"},
        {"C:\\dir\\", ""},
        {"/", "/"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const char *name = FileNamePart(c.path);
        EXPECT_STREQ(name, c.name) << c.path;
        // The result must point into the given path, not at a copy; for a path that ends in a
        // separator it points at the terminator.
        EXPECT_TRUE(name >= c.path && name <= c.path + strlen(c.path)) << "points into the path";
    }
}

TEST(PathHelpersTest, StripTrailingBackslashKeepsRootsAndDoubleBackslashes)
{
    // Only a single trailing backslash is removed, and only when something other than a drive root
    // or a single character is left; a trailing slash is kept.
    const struct { const char *before; const char *after; } cases[] = {
        {"C:\\TEMP\\", "C:\\TEMP"}, {"C:\\", "C:\\"}, {"C:\\a\\\\", "C:\\a\\\\"},
        {"ab\\", "ab"}, {"a\\", "a\\"}, {"C:\\TEMP", "C:\\TEMP"}, {"x/", "x/"}, {"", ""},
    };
    for (const auto &c : cases) {
        char text[PATH_BUFFER_SIZE];
        CopyText(text, sizeof text, c.before);
        StripTrailingBackslash(text);
        EXPECT_STREQ(text, c.after) << c.before;
    }
}

TEST(PathHelpersTest, AppendBackslashOnlyWhereNoSeparatorEnds)
{
    // Both '\' and '/' count as a separator already at the end; an empty string gets a lone
    // backslash.
    const struct { const char *before; const char *after; } cases[] = {
        {"", "\\"}, {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"a/", "a/"}, {"dir", "dir\\"},
    };
    for (const auto &c : cases) {
        char text[PATH_BUFFER_SIZE];
        CopyText(text, sizeof text, c.before);
        AppendBackslash(text);
        EXPECT_STREQ(text, c.after) << c.before;
    }
}

TEST(PathHelpersTest, TextCopiesAreCutToTheirDestination)
{
    // An 8-byte destination followed by 4 guard bytes, all set to '#' first, shows any write past
    // the destination.
    char buffer[8 + 4];
    memset(buffer, '#', sizeof buffer);
    // Seven characters and the terminator fill the 8 bytes exactly, so the copy is whole and gives
    // 0.
    EXPECT_EQ(CopyText(buffer, 8, "1234567"), 0);
    EXPECT_STREQ(buffer, "1234567");
    // Nine characters are cut to seven, and the return value 1 reports the cut.
    EXPECT_EQ(CopyText(buffer, 8, "123456789"), 1);
    EXPECT_STREQ(buffer, "1234567");
    // The buffer is already full, so appending "x" gives 1 and leaves the contents as they were.
    EXPECT_EQ(AppendText(buffer, 8, "x"), 1);
    EXPECT_STREQ(buffer, "1234567");
    CopyText(buffer, 8, "ab");
    // "ab" + "cdefgh" would be 8 characters, so the result is cut to seven: "abcdefg".
    EXPECT_EQ(AppendText(buffer, 8, "cdefgh"), 1);
    EXPECT_STREQ(buffer, "abcdefg");
    for (int i = 8; i < 12; i++)
        EXPECT_EQ(buffer[i], '#') << "written past the destination";
}

TEST(PathHelpersTest, PathExistsAndMakeFolder)
{
    ScratchFolder scratch;
    std::string folder = scratch.Path("made");
    std::string file = scratch.Write("file.txt", "x");

    // PathExists gives 0 when the path exists and 1 when it does not; it writes the attribute only
    // for a folder.
    EXPECT_EQ(PathExists(folder.c_str(), nullptr), 1);
    EXPECT_EQ(MakeFolder(folder.c_str()), 0);
    EXPECT_EQ(MakeFolder(folder.c_str()), 1) << "an existing folder is a failure";
    DWORD attribute = 0;
    EXPECT_EQ(PathExists(folder.c_str(), &attribute), 0);
    EXPECT_EQ(attribute, (DWORD)FILE_ATTRIBUTE_DIRECTORY);

    // A marker value shows whether the call writes the attribute for a plain file.
    attribute = 0x1234;
    EXPECT_EQ(PathExists(file.c_str(), &attribute), 0);
    EXPECT_EQ(attribute, 0x1234u) << "a file leaves the attribute place alone";

    // Wildcards would find some other file.
    EXPECT_EQ(PathExists(scratch.Path("*").c_str(), nullptr), 1);
    // A '?' must not be expanded either.
    EXPECT_EQ(PathExists(scratch.Path("file.tx?").c_str(), nullptr), 1);
}

TEST(PathHelpersTest, LongModuleNameReplacesTheShortOne)
{
    ScratchFolder scratch;
    std::string longPath = scratch.Write("A Long Program Name.exe", "MZ");
    char shortPath[MAX_PATH];
    // The scratch file's short name is read so that the test can start from a short path.
    ASSERT_NE(GetShortPathNameA(longPath.c_str(), shortPath, MAX_PATH), 0u);
    std::string shortName = FileNamePart(shortPath);
    // On a volume with no short names the short and long names are the same, and the test could
    // prove nothing.
    ASSERT_NE(shortName, "A Long Program Name.exe") << "no short name to resolve";

    char path[PATH_BUFFER_SIZE];
    CopyText(path, sizeof path, shortPath);
    ResolveLongModuleName(path);
    // Only the file name part is replaced, so the folder part of the expected path stays in its
    // short form.
    std::string folder(shortPath, FileNamePart(shortPath));
    EXPECT_EQ(std::string(path), folder + "A Long Program Name.exe");

    // A path that does not exist is left exactly as it was.
    CopyText(path, sizeof path, scratch.Path("missing.exe").c_str());
    ResolveLongModuleName(path);
    EXPECT_EQ(std::string(path), scratch.Path("missing.exe"));
}

// --- Default temporary folder -------------------------------------------------------

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TMP and TEMP are saved here and restored in TearDown, because each case rewrites both.
        Save("TMP", tmp_);
        Save("TEMP", temp_);
    }
    void TearDown() override
    {
        // A saved empty value is restored by deleting the variable, since a null value deletes it.
        SetEnvironmentVariableA("TMP", tmp_.empty() ? nullptr : tmp_.c_str());
        SetEnvironmentVariableA("TEMP", temp_.empty() ? nullptr : temp_.c_str());
    }
    static void Save(const char *name, std::string &value)
    {
        // 32768 characters is the largest size an environment variable can have. A result of 0
        // (variable not set) or one that does not fit is saved as "".
        char buffer[32768];
        DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
        value = length && length < sizeof buffer ? buffer : "";
    }
    static void Set(const char *tmp, const char *temp)
    {
        // A null value deletes the variable, which is how the cases leave TMP or TEMP out.
        SetEnvironmentVariableA("TMP", tmp);
        SetEnvironmentVariableA("TEMP", temp);
    }
    static std::string WindowsTemp()
    {
        // The Windows folder plus "\TEMP" is the last fallback, expected when neither variable is
        // set.
        char windows[MAX_PATH];
        GetWindowsDirectoryA(windows, MAX_PATH);
        return std::string(windows) + "\\TEMP";
    }

private:
    std::string tmp_, temp_;
};

TEST_F(TempFolderTest, TakesTmpThenTempThenTheWindowsFolder)
{
    const std::string tooLong(300, 't');
    struct { const char *tmp; const char *temp; std::string expected; } cases[] = {
        {"C:\\TEMP\\", "D:\\other", "C:\\TEMP"},     // trailing backslash stripped
        {"C:\\", nullptr, "C:\\"},                    // a drive root keeps it
        {"Q:\\not\\there", nullptr, "Q:\\not\\there"}, // not tested for existence
        {nullptr, "D:\\t", "D:\\t"},
        {"", "D:\\t", "D:\\t"},                       // empty value skipped
        {tooLong.c_str(), "D:\\t", "D:\\t"},          // too long for the buffer
        {nullptr, nullptr, WindowsTemp()},
    };
    for (const auto &c : cases) {
        Set(c.tmp, c.temp);
        // The destination starts as "unchanged", so each case must show that FindTempFolder
        // overwrote it.
        char destination[PATH_BUFFER_SIZE] = "unchanged";
        // FindTempFolder succeeds in every case, falling back to the Windows folder when both
        // variables are missing or unusable.
        ASSERT_TRUE(FindTempFolder(destination)) << (c.tmp ? c.tmp : "(no TMP)");
        EXPECT_STREQ(destination, c.expected.c_str()) << (c.tmp ? c.tmp : "(no TMP)");
    }
}

TEST(TempSubfolderTest, CreatesTheFolderOrAcceptsAnExistingOne)
{
    ScratchFolder scratch;
    char folder[PATH_BUFFER_SIZE];
    CopyText(folder, sizeof folder, scratch.Path().c_str());
    // EnsureTempSubfolder adds "\TEMP" to the given folder and creates it there.
    ASSERT_TRUE(EnsureTempSubfolder(folder));
    EXPECT_EQ(std::string(folder), scratch.Path("TEMP"));
    DWORD attribute = 0;
    EXPECT_EQ(PathExists(folder, &attribute), 0);
    EXPECT_EQ(attribute, (DWORD)FILE_ATTRIBUTE_DIRECTORY);

    // A trailing backslash on the folder does not give a doubled separator, and a TEMP that
    // already exists counts as success.
    CopyText(folder, sizeof folder, (scratch.Path() + "\\").c_str());
    EXPECT_TRUE(EnsureTempSubfolder(folder)) << "an existing folder is accepted";
    EXPECT_EQ(std::string(folder), scratch.Path("TEMP"));
}

TEST(TempSubfolderTest, RefusesAFileNamedTempAndAFolderTooLong)
{
    ScratchFolder scratch;
    CreateDirectoryA(scratch.Path("holder").c_str(), nullptr);
    // A plain file named TEMP stands where the folder should be, so the call must fail.
    scratch.Write("holder\\TEMP", "not a folder");
    char folder[PATH_BUFFER_SIZE];
    CopyText(folder, sizeof folder, scratch.Path("holder").c_str());
    EXPECT_FALSE(EnsureTempSubfolder(folder));

    // 256 characters, a backslash and TEMP would need 261.
    std::string longest(256, 'w');
    CopyText(folder, sizeof folder, longest.c_str());
    EXPECT_FALSE(EnsureTempSubfolder(folder));
    // Even when it fails, the text is cut to the buffer and never written past it.
    EXPECT_EQ(strlen(folder), PATH_BUFFER_SIZE - 1u) << "cut, never overrun";
}

// --- Folder names under double-byte code pages ---------------------------------------

bool DoubleByteCodePage()
{
    // Compares the ANSI code page against a fixed list of double-byte code pages.
    UINT codePage = GetACP();
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

TEST(DbcsFolderNameTest, SecondByteSeparatorIsUnsupported)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "needs ANSI code page 932 (run with LC_ALL=ja_JP.UTF-8); this is " << GetACP();
    // A name is unsupported when a double-byte character's second byte is a backslash or a slash,
    // because a byte-wise scan of the path would take that byte for a separator.
    const struct { const char *name; int unsupported; } cases[] = {
        {"C:\\\x95\x5C", 1},            // a kanji whose second byte is a backslash
        {"C:\\\x83\x5C\\dir", 1},       // katakana, the same
        {"C:\\\x83\x2F", 1},            // second byte a slash
        {"C:\\\x82\xA0\\dir", 0},       // hiragana: both bytes above 0x7F
        {"C:\\plain\\folder", 0},
        {"C:\\\x95", 0},                // a lead byte at the end stops the walk
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsUnsupportedFolderName(c.name), c.unsupported) << c.name;
    // A null name gives 0.
    EXPECT_EQ(IsUnsupportedFolderName(nullptr), 0);
}

TEST_F(TempFolderTest, DbcsTmpWithSecondByteBackslashIsSkipped)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "needs ANSI code page 932 (run with LC_ALL=ja_JP.UTF-8); this is " << GetACP();
    // A folder below the kanji: Wine 8's GetEnvironmentVariableA gives back
    // as many bytes as the value has characters, so the kanji must not be last.
    Set("C:\\\x95\x5C\\folder", "D:\\fallback");
    char destination[PATH_BUFFER_SIZE] = "";
    // The TMP value has a second-byte backslash, so it is skipped and TEMP is used instead.
    ASSERT_TRUE(FindTempFolder(destination));
    EXPECT_STREQ(destination, "D:\\fallback");
}

TEST(SingleByteFolderNameTest, NoNameIsUnsupported)
{
    if (DoubleByteCodePage())
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " is double-byte";
    // Under a single-byte code page the same bytes are two ordinary characters, so no name is
    // unsupported.
    EXPECT_EQ(IsUnsupportedFolderName("C:\\\x95\x5C"), 0);
    EXPECT_EQ(IsUnsupportedFolderName("C:\\plain"), 0);
    EXPECT_EQ(IsUnsupportedFolderName(nullptr), 0);
}

}  // namespace

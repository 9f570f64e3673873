/* sfxmake.exe, the Windows build, under Wine: with the same inputs, options
   and times it writes the same bytes as sfxmake (both compress with the same
   libdeflate), it reads and writes paths of more than 260 characters, and
   its password prompt reads the console without echo. SfxmakePath() is the
   script that starts sfxmake.exe; NATIVE_SFXMAKE_PATH is sfxmake. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "icon_fixture.h"
#include "packing/input_entries.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace {

const fs::path Stub = REAL_STUB_PATH;     // made by the same Windows build as sfxmake.exe

std::string Text(size_t size)
{
    std::string text;
    for (unsigned line = 0; text.size() < size; line++)
        text += "line " + std::to_string(line * 7919 % 1000) + " of a text that repeats with changes\n";
    return text.substr(0, size);
}

struct SameBytesCase {
    std::string Label;
    std::function<std::vector<std::string>(const fs::path &fixtures)> Setup;   // makes inputs, returns arguments
    std::string Zone;                   // TZ for both builders
    std::string Epoch;                  // SOURCE_DATE_EPOCH, if any: then sfxmake.exe runs in UTC instead
};

const SameBytesCase SameBytesCases[] = {
    {"ExamplesWithEveryText",
     [](const fs::path &) {
         return std::vector<std::string>{EXAMPLES_PATH, "--folder", "C:\\Tools\\Example", "--message", "Install?",
                                         "--message-buttons", "okcancel", "--caption", "T\xC3\xA9st", "--setup-title",
                                         "--info", "Example 1.0", "--auto", "--overwrite", "--run",
                                         "\"examples/Read me.txt\" /S"};
     },
     "UTC0"},
    {"StoredDeflatedAndMultiBlockAtLevel1",
     [](const fs::path &f) {
         WriteFile(f / "in/noise.bin", RandomBytes(300000, 1));                  // stored: DEFLATE is not smaller
         WriteFile(f / "in/text.txt", Text(3 << 20));                      // several DEFLATE blocks
         WriteFile(f / "in/Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e.txt", "dessert");
         WriteFile(f / "in/empty.txt", "");
         fs::create_directories(f / "in/empty folder");
         return std::vector<std::string>{(f / "in").string(), "-l", "1"};
     },
     "EST5"},
    {"Level12AndWholeFileCheck",
     [](const fs::path &f) {
         WriteFile(f / "text.txt", Text(200000));
         return std::vector<std::string>{(f / "text.txt").string(), "-l", "12", "--self-check", "file"};
     },
     "JST-9"},
    {"LargeFileInChunksOnTwoThreads",
     [](const fs::path &f) {
         WriteFile(f / "large.txt", Text(2 * CompressionChunkSize + 1));   // three chunks, the last of one byte
         return std::vector<std::string>{(f / "large.txt").string(), "-l", "1", "--threads", "2"};
     },
     "UTC0"},
    {"Level0",
     [](const fs::path &f) {
         WriteFile(f / "text.txt", Text(5000));
         return std::vector<std::string>{(f / "text.txt").string(), "-l", "0", "--self-check", "none", "--temp",
                                         "--run", "text.txt"};
     },
     "UTC0"},
    {"CyrillicCodePage",
     [](const fs::path &f) {
         WriteFile(f / "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", Text(1000));
         return std::vector<std::string>{(f / "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt").string(),
                                         "--code-page", "1251", "--message", "\xD0\x94\xD0\xB0?"};
     },
     "UTC0"},
    {"JapaneseCodePage",
     [](const fs::path &f) {
         WriteFile(f / "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x96\x87\xE6\x9B\xB8.txt", Text(1000));
         return std::vector<std::string>{(f / "\xE6\x97\xA5\xE6\x9C\xAC").string(), "--code-page", "932",
                                         "--caption", "\xE6\x97\xA5\xE6\x9C\xAC"};
     },
     "JST-9"},
    {"WrappedArchiveWithDescriptors",
     [](const fs::path &f) {
         FixtureEntry plain;
         plain.Name = "Caf\xC3\xA9.txt";
         plain.Content = "coffee";
         plain.Flags = 0x808;            // UTF-8 name, sizes in a descriptor
         FixtureEntry encrypted;
         encrypted.Name = "secret.txt";
         encrypted.Content = "hidden";
         encrypted.Flags = 0x9;
         encrypted.Password = "pw";
         WriteFile(f / "source.zip", MakeFixtureZip({plain, encrypted}, "", "the comment"));
         return std::vector<std::string>{"--zip", (f / "source.zip").string()};
     },
     "UTC0"},
    // Names in DOS code pages are read through the system's own tables:
    // iconv here, MultiByteToWideChar there (and the table of code page
    // 720, which iconv lacks).
    {"WrappedArchiveWithDosNames",
     [](const fs::path &f) {
         std::vector<FixtureEntry> entries;
         for (const char *name : {"Caf\x82 menu.txt", "\xA5" "and\xA3.txt", "docs"}) {
             FixtureEntry entry;
             entry.Name = name;
             entry.Content = entry.Name == "docs" ? "" : "text";
             entry.VersionMadeBy = 0x0014;
             entry.ExternalAttributes = entry.Name == "docs" ? 0x10 : 0x20;
             entries.push_back(entry);
         }
         WriteFile(f / "source.zip", MakeFixtureZip(entries, "", "", true));
         return std::vector<std::string>{"--zip", (f / "source.zip").string()};
     },
     "UTC0"},
    {"WrappedArchiveWithArabicDosNames",
     [](const fs::path &f) {
         std::string all;
         for (int byte = 0xA0; byte < 0x100; byte++)    // every letter and sign that code page 1256 also has
             if (byte < 0xB0 || byte >= 0xE0)
                 all += static_cast<char>(byte);
         FixtureEntry entry;
         entry.Name = all.substr(0, 30) + ".txt";
         entry.Content = "text";
         entry.VersionMadeBy = 0x0014;
         WriteFile(f / "source.zip", MakeFixtureZip({entry}));
         return std::vector<std::string>{"--zip", (f / "source.zip").string(), "--code-page", "1256"};
     },
     "UTC0"},
    {"BrandedWithSourceDateEpochInAnotherZone",
     [](const fs::path &f) {
         WriteFile(f / "in/text.txt", Text(20000));
         WriteFile(f / "app.ico", StandardIconFile());
         // Both outputs must carry the same OriginalFilename.
         return std::vector<std::string>{(f / "in").string(), "--icon", (f / "app.ico").string(), "--file-version",
                                         "4.3.2.1", "--version-string", "OriginalFilename=setup.exe",
                                         "--version-string", "CompanyName=Caf\xC3\xA9 Ltd", "--elevation",
                                         "highestAvailable"};
     },
     "JST-9", "1700000000"},
};

void PrintTo(const SameBytesCase &c, std::ostream *out)
{
    *out << c.Label;
}

class SameBytes : public testing::TestWithParam<SameBytesCase> {};

TEST_P(SameBytes, AsTheNativeBuilder)
{
    const SameBytesCase &c = GetParam();
    TempFolder fixtures, outputs;
    std::vector<std::string> arguments = c.Setup(fixtures.Path());
    std::map<std::string, std::string> files;
    for (const auto &[name, program] : {std::pair<std::string, std::string>{"native.exe", NATIVE_SFXMAKE_PATH},
                                        {"windows.exe", SfxmakePath().string()}}) {
        std::vector<std::string> environment{"TZ=" + c.Zone};
        if (!c.Epoch.empty())
            environment = {"TZ=" + std::string(name == "native.exe" ? c.Zone : "UTC0"), "SOURCE_DATE_EPOCH=" + c.Epoch};
        std::vector<std::string> argv{program, "-q", "--stub", Stub.string(), "-o", (outputs / name).string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunResult run = RunProgram(argv, environment);
        ASSERT_EQ(run.ExitCode, 0) << program << ": " << run.Err;
        files[name] = ReadFile(outputs / name);
    }
    const std::string &native = files["native.exe"], &windows = files["windows.exe"];
    ASSERT_EQ(native.size(), windows.size());
    auto difference = std::mismatch(native.begin(), native.end(), windows.begin());
    EXPECT_TRUE(difference.first == native.end())
        << "first difference at offset " << (difference.first - native.begin());
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, testing::ValuesIn(SameBytesCases),
                         [](const testing::TestParamInfo<SameBytesCase> &info) { return info.param.Label; });

TEST(SameOptions, HelpText)
{
    RunResult native = RunProgram({NATIVE_SFXMAKE_PATH, "--help"});
    RunResult windows = RunProgram({SfxmakePath().string(), "--help"});
    EXPECT_EQ(windows.ExitCode, 0);
    EXPECT_EQ(windows.Out, native.Out);
}

// Windows maps many characters to a look-alike of the code page unless told
// not to (a with macron to "a", the minus sign to "-"); sfxmake.exe
// refuses them as iconv does on Linux, in names and in texts.
TEST(CodePage, LookAlikesAreRefusedNotReplaced)
{
    TempFolder work;
    WriteFile(work / "a.txt", "x");
    WriteFile(work / "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt", "x");  // Lodz with its Polish letters
    const std::vector<std::vector<std::string>> cases = {
        {(work / "a.txt").string(), "--message", "\xC4\x81"},
        {(work / "a.txt").string(), "--caption", "1 \xE2\x88\x92 2"},
        {(work / "\xC5\x81\xC3\xB3" "d\xC5\xBA.txt").string()},
    };
    for (const std::vector<std::string> &arguments : cases) {
        std::vector<std::string> argv{SfxmakePath().string(), "--stub", Stub.string(), "-o", (work / "out.exe").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunResult run = RunProgram(argv);
        EXPECT_EQ(run.ExitCode, 1) << arguments.back();
        EXPECT_NE(run.Err.find("cannot be represented in code page 1252"), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(work / "out.exe"));
    }
}

// Five folders of 60 characters: the files inside lie more than 300
// characters deep, past the 260 that Windows' file functions take without
// the extended-length form. The names stored stay short: the input is the
// deepest folder.
TEST(LongPaths, InputsOutputAndPasswordFileBeyond260Characters)
{
    TempFolder work;
    fs::path deep = work.Path();
    for (char letter : std::string("abcde"))
        deep /= std::string(60, letter);
    WriteFile(deep / "deep.txt", "found at the bottom");
    WriteFile(deep / "password.txt", "pw\n");
    fs::path out = deep / "setup.exe";
    ASSERT_GT(out.string().size(), 300u);

    MakeSfx(Stub, out, {deep.string(), "--password-file", (deep / "password.txt").string()});
    std::string file = ReadFile(out);
    ASSERT_FALSE(file.empty()) << "no output at " << out;
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Name, std::string(60, 'e') + "/deep.txt");
    EXPECT_EQ(EntryContent(entries[1], "pw"), "found at the bottom");
}

// Reads from the pseudo-terminal until `token` comes (true), or the output
// ends or `deadline` passes (false); an empty token reads to the end.
bool ReadUntil(int terminal, std::string &output, const std::string &token,
               std::chrono::steady_clock::time_point deadline, bool &ended)
{
    while (token.empty() || output.find(token) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;               // EIO: the program closed the terminal
            return false;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Wine's console on a terminal draws every character with escape sequences
// around it; the text is what is left without them.
std::string VisibleText(const std::string &output)
{
    return std::regex_replace(output, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
}

TEST(Prompt, ReadsTheConsoleWithoutEcho)
{
    TempFolder work;
    WriteFile(work / "in/a.txt", "behind a typed password");
    fs::path out = work / "out.exe";
    const std::string typed = "se\xC3\xA9" "cret";  // as typed: UTF-8 on the terminal
    std::vector<std::string> argv{SfxmakePath().string(), "--stub", Stub.string(), "-o", out.string(),
                                  "--password-prompt", (work / "in").string()};
    std::vector<char *> pointers;
    for (std::string &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string output;
    bool ended = false;
    // Typed a moment after the prompt, as a person types: bytes that reach
    // the terminal before the program reads are echoed here by the kernel's
    // line mode, which Wine's console has not yet taken over.
    auto type = [&] {
        std::string line = typed + "\r";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(write(terminal, line.data(), line.size()), ssize_t(line.size()));
    };
    bool asked = ReadUntil(terminal, output, "Password:", deadline, ended);
    if (asked)
        type();
    bool askedAgain = asked && ReadUntil(terminal, output, "Verify password:", deadline, ended);
    if (askedAgain)
        type();
    ReadUntil(terminal, output, "", deadline, ended);
    if (!ended)
        kill(-child, SIGKILL);          // forkpty made it a group leader: Wine's processes go with it
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);

    std::string visible = VisibleText(output);
    ASSERT_TRUE(askedAgain) << visible;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << visible;
    EXPECT_EQ(visible.find("cret"), std::string::npos) << "the password was echoed: " << visible;
    std::string file = ReadFile(out);
    ASSERT_FALSE(file.empty()) << visible;
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(EntryContent(entries[1], typed), "behind a typed password") << "AES keys from the UTF-8 bytes";
}

} // namespace

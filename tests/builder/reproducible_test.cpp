/* Reproducible builds: with SOURCE_DATE_EPOCH set, one tree gives the same
   bytes whatever the folder it lies in, the umask, the time zone and the
   number of threads; entry times later than the epoch become the epoch, and
   DOS times are in UTC. Also "." as an input: the current folder's contents
   at the top, as zip -r does. */
#include <gtest/gtest.h>

#include "icon_fixture.h"
#include "test_support.h"

namespace {

constexpr time_t Epoch = 1700000000;            // 2023-11-14 22:13:20 UTC
constexpr time_t Older = 1623760497;            // 2021-06-15 12:34:57 UTC, before the epoch

// Packs a time into the two-second DOS format, so odd seconds round down: 12:34:57 gives 12 << 11
// | 34 << 5 | 28, the same value as DosTime(12, 34, 56).
constexpr uint16_t DosTime(int hour, int minute, int second) { return hour << 11 | minute << 5 | second / 2; }
// Years count from 1980 in the top seven bits: DosDate(2021, 6, 15) is 41 << 9 | 6 << 5 | 15.
constexpr uint16_t DosDate(int year, int month, int day) { return (year - 1980) << 9 | month << 5 | day; }

// A tree as a fresh checkout leaves it: files written now, one kept older.
void MakeTree(const fs::path &root)
{
    WriteFile(root / "app/readme.txt", "read me\n");
    // The contents come from fixed seeds, so the two builds of the first test pack identical bytes
    // and differ only in their surroundings.
    WriteFile(root / "app/bin/tool.dat", RandomBytes(200000, 5));
    WriteFile(root / "app/bin/more.dat", RandomBytes(70000, 6));
    WriteFile(root / "app/old.txt", "from before\n");
    // Only this file gets a time before the epoch; every other entry, directories included, is
    // expected to be clamped to the epoch.
    SetModificationTime(root / "app/old.txt", Older);
    WriteFile(root / "app.ico", StandardIconFile());
}

uint32_t ExtendedTime(const WalkedEntry &entry)
{
    // Reads the 32-bit time at offset 5 of a nine-byte local extra field, the size of an
    // extended-timestamp field that holds only a modification time. Any other size yields 0, which
    // matches neither expected time.
    return entry.LocalExtra.size() == 9 ? U32(entry.LocalExtra, 5) : 0;
}

TEST(Reproducible, SameBytesWhateverFolderUmaskZoneAndThreads)
{
    TempFolder work;
    struct Build {
        fs::path Root;
        std::string Umask, Zone, Threads;
    };
    // Each build differs in every setting the output must not depend on: folder depth, umask, time
    // zone and thread count.
    const Build builds[] = {
        {work / "first", "022", "UTC0", "1"},
        {work / "second/deeper/folder", "077", "JST-9", "4"},
    };
    std::vector<std::string> outputs;
    for (const Build &build : builds) {
        MakeTree(build.Root);
        fs::create_directories(build.Root / "out");
        // sh applies the umask and then execs sfxmake with the remaining words as "$@"; the extra
        // "sh" fills $0. All paths are relative, so the folder's name never reaches the arguments.
        std::vector<std::string> argv{"sh", "-c", "umask " + build.Umask + " && exec \"$@\"", "sh",
                                      SfxmakePath().string(), "-q", "--stub", TestStubPath().string(),
                                      "-o", "out/setup.exe", "app", "--threads", build.Threads,
                                      "--icon", "app.ico", "--file-version", "2.0.1.7",
                                      "--version-string", "CompanyName=Example Ltd"};
        // Running in build.Root keeps the relative paths valid.
        RunResult run = RunProgram(argv, {"TZ=" + build.Zone, "SOURCE_DATE_EPOCH=" + std::to_string(Epoch)}, "",
                                   build.Root);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        outputs.push_back(ReadFile(build.Root / "out/setup.exe"));
    }
    // Sizes are compared first so that mismatch never reads past the end of the second output; the
    // message reports the first differing offset.
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    auto difference = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin());
    EXPECT_TRUE(difference.first == outputs[0].end())
        << "first difference at offset " << (difference.first - outputs[0].begin());
}

TEST(Reproducible, EpochClampsLaterTimesAndDosTimesAreUtc)
{
    TempFolder work;
    MakeTree(work.Path());
    // Even a time just one second past the epoch must be clamped to it.
    SetModificationTime(work / "app/readme.txt", Epoch + 1);
    // JST-9 is nine hours ahead of UTC, so a local-time DOS stamp for the epoch would read
    // 07:13:20 on the 15th instead of 22:13:20 on the 14th.
    MakeSfx(TestStubPath(), work / "out.exe", {(work / "app").string()},
            {"TZ=JST-9", "SOURCE_DATE_EPOCH=" + std::to_string(Epoch)});
    std::string file = ReadFile(work / "out.exe");
    for (const WalkedEntry &entry : WalkLikeStub(file, RecordView(file).ArchiveOffset)) {
        bool kept = entry.Name == "app/old.txt";
        // old.txt keeps its earlier time in both the extended field and the DOS fields; every
        // other entry carries the epoch.
        EXPECT_EQ(ExtendedTime(entry), kept ? Older : Epoch) << entry.Name;
        EXPECT_EQ(entry.Time, kept ? DosTime(12, 34, 56) : DosTime(22, 13, 20)) << entry.Name;
        EXPECT_EQ(entry.Date, kept ? DosDate(2021, 6, 15) : DosDate(2023, 11, 14)) << entry.Name;
    }
}

TEST(Reproducible, EpochThatIsNoNumberIsRefused)
{
    // Each value fails in a different way: it has no digits, it has a sign, it has an exponent, or
    // it is beyond 64 bits.
    for (const std::string value : {"yesterday", "-5", "17e8", "99999999999999999999999"}) {
        TempFolder work;
        WriteFile(work / "a.txt", "a");
        RunResult run = RunProgram({SfxmakePath().string(), "--stub", TestStubPath().string(), "-o",
                                    (work / "out.exe").string(), (work / "a.txt").string()},
                                   {"SOURCE_DATE_EPOCH=" + value});
        EXPECT_EQ(run.ExitCode, 1) << value;
        EXPECT_NE(run.Err.find("SOURCE_DATE_EPOCH"), std::string::npos) << run.Err;
        // Only the input file remains, so a refused epoch leaves no output behind, whether partial
        // or complete.
        EXPECT_EQ(ListFolder(work.Path()), std::vector<std::string>{"a.txt"}) << value;
    }
}

TEST(CurrentFolder, DotPacksTheContentsAtTheTop)
{
    TempFolder work;
    WriteFile(work / "app/a.txt", "a");
    WriteFile(work / "app/sub/b.txt", "b");
    const std::vector<std::string> topLevel{"a.txt", "sub/", "sub/b.txt"};
    // Both spellings of the current folder must give the same top-level names, with no folder
    // prefix.
    for (const std::string dot : {".", "./"}) {
        // Runs inside app and writes the output one level up, so setup.exe lies outside the packed
        // folder and cannot appear among the entries.
        RunResult run = RunProgram({SfxmakePath().string(), "-q", "--stub", TestStubPath().string(), "-o",
                                    "../setup.exe", dot}, {}, "", work / "app");
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::string file = ReadFile(work / "setup.exe");
        std::vector<std::string> names;
        for (const WalkedEntry &entry : WalkLikeStub(file, RecordView(file).ArchiveOffset))
            names.push_back(entry.Name);
        // Directory entries carry a trailing slash and come before their contents.
        EXPECT_EQ(names, topLevel) << dot;
    }
    // Any other way to name the folder keeps its name, as before.
    RunResult named = RunProgram({SfxmakePath().string(), "-q", "--stub", TestStubPath().string(), "-o",
                                  "setup.exe", "app"}, {}, "", work.Path());
    ASSERT_EQ(named.ExitCode, 0) << named.Err;
    std::string file = ReadFile(work / "setup.exe");
    // When the folder is named from its parent, it becomes the first entry, app/, and its contents
    // sit below it.
    EXPECT_EQ(WalkLikeStub(file, RecordView(file).ArchiveOffset).front().Name, "app/");
}

} // namespace

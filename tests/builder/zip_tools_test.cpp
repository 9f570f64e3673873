/* The finished file read as a ZIP archive: Info-ZIP unzip, 7-Zip and bsdtar
   list and test it without a warning and unzip gives back every file, while
   the stub's own way of reading (local headers front to back) finds the same
   entries with names in the code page. */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The names the stub walk should find, in local-header order; the Café name holds the single
// code-page byte 0xE9 where the source file name holds the UTF-8 pair C3 A9.
const std::vector<std::string> StoredOrder = {
    "in/", "in/Caf\xE9.txt", "in/Read me.txt", "in/docs/", "in/docs/random.bin", "in/docs/text.txt",
    "in/empty/", "in/empty.txt",
};

class ZipTools : public testing::TestWithParam<fs::path> {
protected:
    // Each test gets a fresh source tree and a file freshly built from the stub under test.
    void SetUp() override
    {
        std::string text;
        // Two thousand lines cycling through 37 numbers, so DEFLATE wins and the entry is expected
        // with method 8.
        for (int i = 0; i < 2000; i++)
            text += "line " + std::to_string(i % 37) + " of a text that compresses well\n";
        std::string random(4000, '\0');
        // A fixed seed keeps the bytes the same on every run while leaving DEFLATE nothing to
        // shrink, so the entry is expected stored.
        uint32_t state = 12345;
        for (char &c : random) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 23);
        }
        // The CRLF shows whether bytes come back unchanged.
        WriteFile(source / "in/Read me.txt", "read me\r\n");
        WriteFile(source / "in/Caf\xC3\xA9.txt", "caf\xC3\xA9\n");
        WriteFile(source / "in/empty.txt", "");
        // An empty folder still needs its own entry, in/empty/.
        fs::create_directories(source / "in/empty");
        WriteFile(source / "in/docs/text.txt", text);
        WriteFile(source / "in/docs/random.bin", random);
        MakeSfx(GetParam(), out, {(source / "in").string()});
        file = ReadFile(out);
    }

    // out is declared after work and so built after it, as its initializer needs.
    TempFolder source, work;
    fs::path out = work / "out.exe";
    std::string file;
};

void ExpectClean(const RunResult &result, const std::string &tool)
{
    EXPECT_EQ(result.ExitCode, 0) << tool << ": " << result.Out << result.Err;
    EXPECT_EQ(result.Err, "") << tool;
    // Checks only the words listed, and 'error:' with its colon lets unzip's 'No errors detected'
    // through.
    for (const char *word : {"warning", "Warning", "WARNING", "error:", "Error:", "ERROR"})
        EXPECT_EQ(result.Out.find(word), std::string::npos) << tool << " says " << word << ":\n" << result.Out;
}

TEST_P(ZipTools, ListAndTestWithoutWarnings)
{
    RunResult list = RunProgram({"unzip", "-l", out.string()});
    ExpectClean(list, "unzip -l");
    EXPECT_NE(list.Out.find("in/Caf\xC3\xA9.txt"), std::string::npos) << "the Unicode Path field gives the UTF-8 name";
    // unzip counts the three folder entries among its 8 files, where 7-Zip below reports 5 files
    // and 3 folders.
    EXPECT_NE(list.Out.find("8 files"), std::string::npos) << list.Out;

    RunResult test = RunProgram({"unzip", "-t", out.string()});
    ExpectClean(test, "unzip -t");
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos);

    // Listed as a ZIP archive with -tzip: without it 7-Zip opens the PE image,
    // in whose last section the archive lies.
    RunResult sevenList = RunProgram({"7zz", "l", "-tzip", out.string()});
    ExpectClean(sevenList, "7zz l");
    EXPECT_NE(sevenList.Out.find("5 files, 3 folders"), std::string::npos) << sevenList.Out;
    RunResult sevenTest = RunProgram({"7zz", "t", "-tzip", out.string()});
    ExpectClean(sevenTest, "7zz t");
    EXPECT_NE(sevenTest.Out.find("Everything is Ok"), std::string::npos) << sevenTest.Out;

    RunResult bsdtar = RunProgram({"bsdtar", "-tf", out.string()});
    ExpectClean(bsdtar, "bsdtar -tf");
    // bsdtar lists entries in stored order, and the Café name appears in UTF-8.
    EXPECT_EQ(bsdtar.Out, "in/\nin/Caf\xC3\xA9.txt\nin/Read me.txt\nin/docs/\nin/docs/random.bin\nin/docs/text.txt\n"
                          "in/empty/\nin/empty.txt\n");
}

TEST_P(ZipTools, UnzipGivesBackEveryFile)
{
    fs::path extracted = work / "x";
    RunResult unzip = RunProgram({"unzip", "-q", out.string(), "-d", extracted.string()});
    ExpectClean(unzip, "unzip");
    std::vector<std::string> names = ListFolder(extracted);
    // An assertion, so the loop never reads a name missing on either side; names ending in '/' are
    // folders and skipped.
    ASSERT_EQ(names, ListFolder(source.Path()));
    for (const std::string &name : names)
        if (name.back() != '/')
            EXPECT_EQ(ReadFile(extracted / name), ReadFile(source / name)) << name;
}

TEST_P(ZipTools, StubWalkFindsEveryEntryInTheCodePage)
{
    RecordView record(file);
    // The walk starts where the record says the archive begins and reads local headers front to
    // back.
    std::vector<WalkedEntry> entries = WalkLikeStub(file, record.ArchiveOffset);
    std::vector<std::string> names;
    for (const WalkedEntry &entry : entries)
        names.push_back(entry.Name);
    ASSERT_EQ(names, StoredOrder);
    for (const WalkedEntry &entry : entries) {
        EXPECT_EQ(entry.Flags, 0) << entry.Name << ": no UTF-8 flag, no descriptor, no encryption";
        if (entry.Name.back() == '/') {
            // Folder entries carry no data, so both sizes are 0.
            EXPECT_EQ(entry.CompressedSize + entry.UncompressedSize, 0u) << entry.Name;
            continue;
        }
        // Only the Café entry's stored name differs from the source's UTF-8 name.
        std::string utf8Name = entry.Name == "in/Caf\xE9.txt" ? "in/Caf\xC3\xA9.txt" : entry.Name;
        EXPECT_EQ(EntryContent(entry), ReadFile(source / utf8Name)) << entry.Name;
    }
    // The dereference needs the name present, which the assertion on the name list above ensures
    // for the three names looked up.
    auto find = [&](const std::string &name) {
        return *std::find_if(entries.begin(), entries.end(), [&](const WalkedEntry &e) { return e.Name == name; });
    };
    EXPECT_EQ(find("in/docs/text.txt").Method, 8) << "text compresses";
    EXPECT_EQ(find("in/docs/random.bin").Method, 0) << "random bytes are stored: DEFLATE is not smaller";
    EXPECT_EQ(find("in/empty.txt").Method, 0) << "an empty file is stored";
}

INSTANTIATE_TEST_SUITE_P(Stubs, ZipTools, testing::ValuesIn(StubsToTest()),
                         [](const testing::TestParamInfo<fs::path> &info) {
                             return info.param == TestStubPath() ? std::string("StandInStub") : "RealStub";
                         });

} // namespace

/* A build that fails while it writes leaves nothing behind: not its
   temporary file, and not a change to an output that existed before. The
   library is called directly, so the failure can be made to come after the
   checks, in the middle of writing the archive. */
#include <gtest/gtest.h>

#include "build_error.h"
#include "code_page.h"
#include "output_file.h"
#include "image/sfx_builder.h"
#include "packing/input_entries.h"
#include "packing/zip_writer.h"
#include "test_support.h"

namespace {

TEST(FailedWrite, LeavesNoFileBehind)
{
    for (bool outputExisted : {false, true}) {
        TempFolder source, outputs;
        WriteFile(source / "in/a.txt", std::string(100000, 'a'));
        WriteFile(source / "in/b.txt", "vanishes");
        if (outputExisted)
            WriteFile(outputs / "out.exe", "previous");
        BuildOptions options;
        options.Output = outputs / "out.exe";
        options.Stub = TestStubPath();
        options.Inputs = {(source / "in").string()};
        BuildPlanPointer plan = PrepareBuild(options);
        fs::remove(source / "in/b.txt");    // after the checks, before the archive is written

        EXPECT_THROW(WriteBuild(*plan, options), BuildError);
        std::vector<std::string> left = ListFolder(outputs.Path());
        if (outputExisted) {
            EXPECT_EQ(left, std::vector<std::string>{"out.exe"});
            EXPECT_EQ(ReadFile(outputs / "out.exe"), "previous");
        } else {
            EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
        }
    }
}

// The limit of the file size that the program can read, met at each of the
// writer's steps: the entry or the directory that would pass it is refused
// before any of its bytes is written.
TEST(FailedWrite, ArchivePastTheFileLimitIsRefusedBeforeItsBytes)
{
    TempFolder outputs;
    const std::string data(500, 'd');
    ZipEntry entry;
    entry.Name = "a.txt";
    entry.CompressedSize = entry.UncompressedSize = static_cast<uint32_t>(data.size());
    const std::vector<ByteSpan> span = {{reinterpret_cast<const uint8_t *>(data.data()), data.size()}};
    const uint64_t oneEntry = 30 + 5 + 500;              // local header, name, data
    struct Step {
        uint64_t limit;
        size_t entriesWritten;                           // before the refusal
        bool finishes;
    };
    const Step steps[] = {
        {oneEntry - 1, 0, false},                        // the first entry
        {2 * oneEntry - 1, 1, false},                    // the second entry
        {2 * oneEntry + 2 * (46 + 5) + 22 - 1, 2, false},   // the central directory and end record
        {2 * oneEntry + 2 * (46 + 5) + 22, 2, true},        // exactly at the limit
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.limit);
        OutputFile output(outputs / "out.zip");
        ZipWriter writer(output, step.limit);
        try {
            writer.AddEntry(entry, span);
            writer.AddEntry(entry, span);
            ArchiveEnd end = writer.Finish("", 1);
            EXPECT_TRUE(step.finishes);
            EXPECT_EQ(end.FileEnd, step.limit);
        } catch (const BuildError &error) {
            EXPECT_FALSE(step.finishes) << error.what();
            EXPECT_NE(std::string(error.what()).find("at most " + std::to_string(step.limit) + " bytes"),
                      std::string::npos) << error.what();
            EXPECT_EQ(output.Position(), step.entriesWritten * oneEntry) << "bytes of the refused part were written";
        }
    }
}

// A large file that does not compress is stored after all: the limit holds
// for what is written, not for its chunks compressed on the way, which at
// level 0 are a little larger than the file. The limit is the exact size of
// the archive that stores it.
TEST(SuccessfulWrite, StoredFileFitsTheLimitThatItsChunksWouldPass)
{
    TempFolder source, outputs;
    WriteFile(source / "big.bin", RandomBytes(CompressionChunkSize + 1000, 7));
    CodePage codePage(1252);
    InputTree tree = CollectInputs({(source / "big.bin").string()}, codePage);
    const struct {
        const char *Label;
        std::string_view Password;
        EntryEncryption Encryption;
    } cases[] = {
        {"no password", "", EntryEncryption::Aes256},
        {"traditional", "pw", EntryEncryption::ZipCrypto},
        {"AES", "pw", EntryEncryption::Aes256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        uint64_t stored = 0;
        for (bool limited : {false, true}) {
            OutputFile output(outputs / "out.zip");
            ZipWriter writer(output, limited ? stored : UINT64_MAX);
            WriteInputEntries(writer, tree, {0, c.Password, c.Encryption, 2, {}});
            ArchiveEnd end = writer.Finish("", 1);
            if (!limited)
                stored = end.FileEnd;
            EXPECT_EQ(end.FileEnd, stored);
        }
        EXPECT_LT(stored, CompressionChunkSize + 1000 + 200) << "the file was not stored";
    }
}

TEST(FailedWrite, FileThatChangedSizeIsRefused)
{
    TempFolder source, outputs;
    WriteFile(source / "a.txt", "short");
    BuildOptions options;
    options.Output = outputs / "out.exe";
    options.Stub = TestStubPath();
    options.Inputs = {(source / "a.txt").string()};
    BuildPlanPointer plan = PrepareBuild(options);
    WriteFile(source / "a.txt", "longer than before");
    try {
        WriteBuild(*plan, options);
        ADD_FAILURE() << "a file that grew was packed with its old size";
    } catch (const BuildError &error) {
        EXPECT_NE(std::string(error.what()).find("changed while"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(ListFolder(outputs.Path()).empty());
}

TEST(SuccessfulWrite, OutputGetsNormalPermissionsAndSummary)
{
    TempFolder source, outputs;
    WriteFile(source / "a.txt", "text");
    RunResult made = MakeSfx(TestStubPath(), outputs / "out.exe", {(source / "a.txt").string()}, {}, "");
    EXPECT_NE(made.Out.find("1 files, 0 folders, 4 bytes"), std::string::npos) << made.Out;
    auto permissions = fs::status(outputs / "out.exe").permissions();
    EXPECT_NE(permissions & fs::perms::others_read, fs::perms::none) << "not left private like a temporary file";
    EXPECT_EQ(ListFolder(outputs.Path()), std::vector<std::string>{"out.exe"});

    RunResult quiet = RunProgram({SfxmakePath().string(), "--stub", TestStubPath().string(), "-o",
                                  (outputs / "q.exe").string(), "-q", (source / "a.txt").string()});
    EXPECT_EQ(quiet.ExitCode, 0);
    EXPECT_EQ(quiet.Out, "");
}

// Cutting the output back, as a large entry is when it is stored after all:
// inside the bytes still buffered, and back into bytes already in the file;
// writing goes on at the cut and the file ends where the writing ended.
TEST(CutBack, WritingGoesOnFromTheCut)
{
    TempFolder outputs;
    std::string expected;
    {
        OutputFile output(outputs / "out.bin");
        std::string large(3 << 20, 'x');                // past the buffer: written through
        output.Write("head", 4);
        output.Write(large.data(), large.size());
        output.Write("tail", 4);
        output.CutBack(4 + large.size() + 2);           // in the buffer
        output.Write("IL", 2);
        output.CutBack(4 + 1000);                       // into the file
        EXPECT_EQ(output.Position(), 4u + 1000u);
        output.Write("end", 3);
        output.Commit();
        expected = "head" + large.substr(0, 1000) + "end";
    }
    EXPECT_TRUE(ReadFile(outputs / "out.bin") == expected);
}

} // namespace

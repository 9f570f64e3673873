/* Passwords: every file entry enciphered with the traditional encryption
   (check byte = high byte of the CRC), folders not, SFX_PASSWORD set; the
   password taken from a file or standard input and used in the code page,
   as the stub's password box gives it. unzip -P is the oracle. */
#include <gtest/gtest.h>

#include "format/config_record.h"
#include "test_support.h"

namespace {

class Encryption : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(source / "in/a.txt", "secret text, secret text, secret text\n");
        WriteFile(source / "in/sub/b.txt", "more");
        WriteFile(source / "in/empty.txt", "");
    }

    RunResult UnzipTest(const std::string &password)
    {
        return RunProgram({"unzip", "-P", password, "-t", out.string()});
    }

    TempFolder source, work;
    fs::path out = work / "out.exe";
};

TEST_F(Encryption, EveryFileEnciphered)
{
    WriteFile(work / "pw", "s3cret\n");
    MakeSfx(TestStubPath(), out, {(source / "in").string(), "--password-file", (work / "pw").string()});
    std::string file = ReadFile(out);
    RecordView record(file);
    EXPECT_TRUE(record.SfxFlags & SFX_PASSWORD);
    std::vector<WalkedEntry> entries = WalkLikeStub(file, record.ArchiveOffset);
    ASSERT_EQ(entries.size(), 5u);
    for (const WalkedEntry &entry : entries) {
        if (entry.Name.back() == '/') {
            EXPECT_EQ(entry.Flags, 0) << entry.Name << ": folders carry no data to encipher";
            continue;
        }
        EXPECT_EQ(entry.Flags, 1) << entry.Name;
        EXPECT_EQ(entry.CompressedSize, entry.Data.size());
        std::string name = entry.Name.substr(3);
        EXPECT_EQ(EntryContent(entry, "s3cret"), ReadFile(source / "in" / name)) << entry.Name;
    }
    RunResult right = UnzipTest("s3cret");
    EXPECT_EQ(right.ExitCode, 0) << right.Out << right.Err;
    RunResult wrong = UnzipTest("s3cre7");
    EXPECT_NE(wrong.ExitCode, 0) << wrong.Out;
    EXPECT_EQ(file.find("secret text"), std::string::npos) << "plain text in the file";
}

TEST_F(Encryption, SelfExtractorWithoutPasswordHasNoFlag)
{
    MakeSfx(TestStubPath(), out, {(source / "in").string()});
    EXPECT_FALSE(RecordView(ReadFile(out)).SfxFlags & SFX_PASSWORD);
}

struct PasswordSource {
    std::string Label;
    std::string FileContent;            // for --password-file; empty: --password-stdin
    std::string Stdin;
    std::string Expected;               // the bytes the keys come from
};

const PasswordSource Sources[] = {
    {"FileFirstLineOnly", "first\nsecond\n", "", "first"},
    {"FileWithCrLf", "dos line\r\n", "", "dos line"},
    {"FileWithoutLineEnd", "no end", "", "no end"},
    {"StdinLine", "", "typed\nignored\n", "typed"},
    // What the stub's password box gives on Windows for "päss": 0xE4 in code page 1252.
    {"StdinInCodePage", "", "p\xC3\xA4ss\n", "p\xE4ss"},
};

class PasswordSources : public testing::TestWithParam<PasswordSource> {};

TEST_P(PasswordSources, KeysComeFromTheLineInTheCodePage)
{
    const PasswordSource &c = GetParam();
    TempFolder work;
    WriteFile(work / "a.txt", "content");
    std::vector<std::string> arguments{(work / "a.txt").string()};
    if (c.FileContent.empty()) {
        arguments.push_back("--password-stdin");
    } else {
        WriteFile(work / "pw", c.FileContent);
        arguments.insert(arguments.end(), {"--password-file", (work / "pw").string()});
    }
    MakeSfx(TestStubPath(), work / "out.exe", arguments, {}, c.Stdin);
    RunResult unzip = RunProgram({"unzip", "-P", c.Expected, "-p", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Err;
    EXPECT_EQ(unzip.Out, "content");
}

INSTANTIATE_TEST_SUITE_P(Sources, PasswordSources, testing::ValuesIn(Sources),
                         [](const testing::TestParamInfo<PasswordSource> &info) { return info.param.Label; });

TEST(EncryptionHeader, RandomPartDiffersBetweenBuilds)
{
    TempFolder work;
    WriteFile(work / "a.txt", "content");
    WriteFile(work / "pw", "pw");
    std::string headers[2];
    for (std::string &header : headers) {
        MakeSfx(TestStubPath(), work / "out.exe", {(work / "a.txt").string(), "--password-file", (work / "pw").string()});
        std::string file = ReadFile(work / "out.exe");
        header = WalkLikeStub(file, RecordView(file).ArchiveOffset).at(0).Data.substr(0, 11);
    }
    EXPECT_NE(headers[0], headers[1]) << "the encryption header must come from a random source";
}

} // namespace

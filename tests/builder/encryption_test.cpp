/* Passwords: every file entry enciphered, folders not, SFX_PASSWORD set.
   By default AES-256 entries (method 99, field 0x9901), AE-1 with the CRC,
   AE-2 without it for files under 20 bytes, read back with libcrypto and
   tested by 7-Zip; with --encryption zipcrypto the traditional encryption
   (check byte = high byte of the CRC), with unzip -P as the oracle. The
   password is taken from a file or standard input; AES keys come from its
   UTF-8 bytes, the traditional keys from its bytes in the code page, as the
   stub's password box gives it. */
#include <gtest/gtest.h>

#include <map>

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
    MakeSfx(TestStubPath(), out,
            {(source / "in").string(), "--password-file", (work / "pw").string(), "--encryption", "zipcrypto"});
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
    arguments.insert(arguments.end(), {"--encryption", "zipcrypto"});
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
        MakeSfx(TestStubPath(), work / "out.exe",
                {(work / "a.txt").string(), "--password-file", (work / "pw").string(), "--encryption", "zipcrypto"});
        std::string file = ReadFile(work / "out.exe");
        header = WalkLikeStub(file, RecordView(file).ArchiveOffset).at(0).Data.substr(0, 11);
    }
    EXPECT_NE(headers[0], headers[1]) << "the encryption header must come from a random source";
}

// --- AES ------------------------------------------------------------------------------

struct AesCase {
    std::string Label;
    std::vector<std::string> Option;    // what selects the encryption; none for the default
    uint8_t Strength;
};

const AesCase AesCases[] = {
    {"Default", {}, 3},
    {"Aes256", {"--encryption", "aes256"}, 3},
    {"Aes128", {"--encryption", "aes128"}, 1},
};

void PrintTo(const AesCase &c, std::ostream *out)
{
    *out << c.Label;
}

class AesEncryption : public testing::TestWithParam<AesCase> {};

TEST_P(AesEncryption, EveryFileIsAnAesEntryThatOtherToolsOpen)
{
    const AesCase &c = GetParam();
    TempFolder source, work;
    std::map<std::string, std::string> files = {
        {"in/text.txt", std::string(3000, 't') + "secret text, secret text\n"},
        {"in/random.bin", RandomBytes(5000, 3u)},
        {"in/small.txt", "19 bytes: no CRC.\r\n"},
        {"in/empty.txt", ""},
    };
    for (const auto &[name, content] : files)
        WriteFile(source / name, content);
    WriteFile(work / "pw", "s3cret\n");
    std::vector<std::string> arguments{(source / "in").string(), "--password-file", (work / "pw").string()};
    arguments.insert(arguments.end(), c.Option.begin(), c.Option.end());
    fs::path out = work / "out.exe";
    MakeSfx(TestStubPath(), out, arguments);

    std::string file = ReadFile(out);
    EXPECT_TRUE(RecordView(file).SfxFlags & SFX_PASSWORD);
    size_t found = 0;
    for (const WalkedEntry &entry : WalkLikeStub(file, RecordView(file).ArchiveOffset)) {
        if (entry.Name.back() == '/')
            continue;
        std::optional<AesFieldView> field = AesFieldOf(entry.LocalExtra);
        ASSERT_TRUE(field) << entry.Name;
        EXPECT_EQ(entry.Flags & 1, 1) << entry.Name;
        EXPECT_EQ(entry.Method, 99) << entry.Name;
        EXPECT_EQ(field->Strength, c.Strength) << entry.Name;
        // A CRC of a few bytes would give the bytes away to a search.
        EXPECT_EQ(field->Version, entry.UncompressedSize < 20 ? 2 : 1) << entry.Name;
        EXPECT_EQ(EntryContent(entry, "s3cret"), files[entry.Name]) << entry.Name;
        found++;
    }
    EXPECT_EQ(found, files.size());
    EXPECT_EQ(file.find("secret text"), std::string::npos) << "plain text in the file";

    RunResult right = RunProgram({"7zz", "t", "-tzip", "-ps3cret", out.string()});
    EXPECT_EQ(right.ExitCode, 0) << right.Out << right.Err;
    EXPECT_NE(right.Out.find("Everything is Ok"), std::string::npos) << right.Out;
    RunResult wrong = RunProgram({"7zz", "t", "-tzip", "-ps3cre7", out.string()});
    EXPECT_NE(wrong.ExitCode, 0) << wrong.Out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AesEncryption, testing::ValuesIn(AesCases),
                         [](const testing::TestParamInfo<AesCase> &info) { return info.param.Label; });

TEST(AesEncryptionKeys, ComeFromThePasswordInUtf8AndAFreshSalt)
{
    // AES keys come from the UTF-8 bytes of the password, as 7-Zip and
    // libarchive take them, and as the stub converts what its password box
    // gives; the traditional kind keeps the code page (PasswordSources).
    TempFolder work;
    WriteFile(work / "a.txt", "content of the file, long enough for AE-1");
    std::string salts[2];
    for (std::string &salt : salts) {
        MakeSfx(TestStubPath(), work / "out.exe", {(work / "a.txt").string(), "--password-stdin"}, {}, "p\xC3\xA4ss\n");
        std::string file = ReadFile(work / "out.exe");
        WalkedEntry entry = WalkLikeStub(file, RecordView(file).ArchiveOffset).at(0);
        EXPECT_EQ(EntryContent(entry, "p\xC3\xA4ss"), "content of the file, long enough for AE-1");
        salt = entry.Data.substr(0, 16);
    }
    EXPECT_NE(salts[0], salts[1]) << "the salt must come from a random source";
}

} // namespace

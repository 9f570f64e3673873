/* sfxmake --check: files that sfxmake makes pass in each self-check mode and
   with a password, also after signing with osslsigncode in the after-headers
   mode; a file put together field by field from the stand-in stub and a
   fixture archive passes; damaged copies fail with exit code 1 and the one
   line that names the first fault. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>

#include "bit_writer.h"
#include "format/config_record.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace {

RunResult Check(const fs::path &file, const std::vector<std::string> &arguments = {}, const std::string &input = "")
{
    std::vector<std::string> argv{SfxmakePath().string(), "--check", file.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {}, input);
}

// SelfCrc computed anew after a change inside the range, as sfxmake would
// have written it: the damage under test is then not the self-check's.
void Reseal(std::string &file)
{
    RecordView record(file);
    if (record.SelfCrc == 0)
        return;
    uint64_t start = (record.SfxFlags & SFX_CRC_AFTER_HEADERS) ? PeView(file).NtOffset + 248 : 0;
    SetU32(file, record.Offset + 0x08, SelfCheckCrc(file, record, start));
}

FixtureEntry Entry(const std::string &name, const std::string &content, uint16_t flags = 0)
{
    FixtureEntry entry;
    entry.Name = name;
    entry.Content = content;
    entry.Flags = flags;
    entry.Password = "pw";
    return entry;
}

// The entries of the hand-made file: a folder, a file with an extended
// timestamp field (0x5455) in both headers, an encrypted file, an empty one.
std::vector<FixtureEntry> HandMadeEntries()
{
    FixtureEntry stamped = Entry("docs/a.txt", "plain text\n");
    const std::string timestamp("\x55\x54\x05\x00\x01\x00\x5E\x91\x65", 9);  // tag, size 5, mtime present, mtime
    stamped.LocalExtra = stamped.CentralExtra = timestamp;
    return {Entry("docs/", ""), stamped, Entry("c.txt", "enciphered text\n", 1), Entry("e.txt", "")};
}

// A self-extractor put together by hand: the stand-in stub, zeros up to 512,
// the settings block (with `command` to run after unpacking) and a fixture
// archive, then the record's fields one by one. It has no payload section:
// the stub finds everything through the record and needs none.
std::string HandMadeSfxOf(const std::string &archive, uint32_t totalSize, const std::string &command = "")
{
    std::string file = ReadFile(TestStubPath());
    uint64_t record = RecordView(file).Offset;
    uint32_t entryPoint = PeView(file).AddressOfEntryPoint;
    file.resize((file.size() + 511) / 512 * 512, '\0');
    uint32_t settingsOffset = static_cast<uint32_t>(file.size());
    file += std::string("C:\\Out\0", 7) + command + std::string("\0\0\0About\0", 9);  // folder, command, message,
                                                                                     // caption, info
    uint32_t archiveOffset = static_cast<uint32_t>(file.size());
    file += "PK00";                                          // a one-disk spanning marker first, passed over
    file += archive;

    SetU32(file, record + 0x08, 1);                                  // SelfCrc: anything but 0 until resealed
    SetU32(file, record + 0x0C, archiveOffset);                      // ArchiveOffset
    SetU32(file, record + 0x10, settingsOffset);                     // SettingsOffset
    SetU32(file, record + 0x14, static_cast<uint32_t>(file.rfind(std::string("PK\5\6", 4))));  // EndRecordOffset
    SetU32(file, record + 0x18, totalSize);                          // TotalSize
    SetU32(file, record + 0x1C, SFX_PASSWORD | SFX_CRC_AFTER_HEADERS);  // SfxFlags
    SetU16(file, record + 0x2A, 1);                                  // CompleteMark
    SetU32(file, record + 0x36, entryPoint);                         // EntryPointRva
    Reseal(file);
    return file;
}

uint32_t TotalSize(const std::vector<FixtureEntry> &entries)
{
    uint32_t totalSize = 0;
    for (const FixtureEntry &entry : entries)
        totalSize += static_cast<uint32_t>(entry.Content.size());
    return totalSize;
}

std::string HandMadeSfx(const std::vector<FixtureEntry> &entries, const std::string &command = "")
{
    return HandMadeSfxOf(MakeFixtureZip(entries), TotalSize(entries), command);
}

// The first line of the report, and the one with `part` in it.
void ExpectReport(const RunResult &run, const fs::path &file, const std::string &part)
{
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out.substr(0, run.Out.find('\n')), file.string() + ": every check holds");
    EXPECT_NE(run.Out.find(part), std::string::npos) << "report lacks \"" << part << "\":\n" << run.Out;
}

struct GoodCase {
    std::string Label;
    std::vector<std::string> BuildOptions;
    std::vector<std::string> CheckOptions;
    std::string Stdin;                  // for --password-stdin, both times
    std::string InReport;
};

class GoodFiles : public testing::TestWithParam<fs::path> {
protected:
    void SetUp() override
    {
        WriteFile(folder / "in/a.txt", "hello, hello, hello\n");
        WriteFile(folder / "in/sub/b.txt", std::string(20000, 'b'));
        WriteFile(folder / "in/empty.txt", "");
        WriteFile(folder / "pw", "s3cret\n");
    }

    TempFolder folder;
};

TEST_P(GoodFiles, PassWithTheirReport)
{
    const std::string pw = (folder / "pw").string();
    const GoodCase cases[] = {
        {"default", {}, {}, "", "self-check (after-headers): 0x"},
        {"file", {"--self-check", "file"}, {}, "", "self-check (file): 0x0 to 0x"},
        {"none", {"--self-check", "none"}, {}, "", "self-check: none (SelfCrc is 0)"},
        {"stored", {"-l", "0"}, {}, "", "entries: 3 files, 2 folders, 20020 bytes (TotalSize); every CRC matches"},
        {"texts", {"--folder", "C:\\Out", "--message", "Go?", "--caption", "Cap", "--info", "About"}, {}, "",
         "folder \"C:\\Out\", message \"Go?\", caption \"Cap\", info \"About\""},
        {"password file", {"--password-file", pw}, {"--password-file", pw}, "", "3 encrypted, the password opens them"},
        {"password stdin", {"--password-stdin"}, {"--password-stdin"}, "s3cret\n", "SFX_PASSWORD"},
        {"run", {"--run", "in/sub/b.txt /S"}, {}, "", ", run \"in/sub/b.txt /S\" in the unpacking folder\n"},
        // Found as Windows finds files: either separator, any case.
        {"temp", {"--temp", "--run", "IN\\SUB\\B.TXT"}, {}, "", "SFX_TEMP_FOLDER)"},
        {"temp report", {"--temp", "--run", "IN\\SUB\\B.TXT"}, {}, "",
         ", run \"IN\\SUB\\B.TXT\" in a new private folder under TEMP, removed afterwards\n"},
    };
    for (const GoodCase &c : cases) {
        SCOPED_TRACE(c.Label);
        fs::path out = folder / "out.exe";
        std::vector<std::string> arguments{(folder / "in").string()};
        arguments.insert(arguments.end(), c.BuildOptions.begin(), c.BuildOptions.end());
        MakeSfx(GetParam(), out, arguments, {}, c.Stdin);
        ExpectReport(Check(out, c.CheckOptions, c.Stdin), out, c.InReport);
    }
}

// Encrypted entries that keep flag bit 3: the check byte is the high byte
// of the DOS time, and 16 descriptor bytes follow the data.
TEST_P(GoodFiles, WrappedArchiveWithDescriptorsPasses)
{
    FixtureEntry streamed = Entry("s.txt", "streamed and enciphered\n", 1 | 8);
    WriteFile(folder / "source.zip", MakeFixtureZip({streamed, Entry("t.txt", "streamed\n", 8)}));
    fs::path out = folder / "out.exe";
    MakeSfx(GetParam(), out, {"--zip", (folder / "source.zip").string()});
    ExpectReport(Check(out, {"--password-stdin"}, "pw\n"), out, "2 files, 0 folders, ");
}

// The names as the stub creates them under the destination folder: read in
// the code page of --code-page, with backslashes, a file's leading
// separator dropped; bytes that are no text there shown as \xNN.
TEST(CheckHandMade, ReportsTheNamesTheProgramCreates)
{
    struct {
        std::string CodePage;
        std::string Name;               // in the code page
        std::string Shown;              // in the report, UTF-8
    } cases[] = {
        {"1252", "docs/Caf\xE9 menu.txt", "file \"docs\\Caf\xC3\xA9 menu.txt\""},
        {"1251", "\xCF\xF0\xE8\xE2\xE5\xF2.txt", "file \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt\""},
        {"1252", "/lead.txt", "file \"lead.txt\""},
        {"1252", "docs/", "folder \"docs\\\""},
        {"1252", "odd\x81.txt", "file \"odd\\x81.txt\""},
    };
    TempFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Shown);
        fs::path out = folder / "out.exe";
        WriteFile(out, HandMadeSfx({Entry(c.Name, c.Name.back() == '/' ? "" : "x")}));
        RunResult check = Check(out, {"--code-page", c.CodePage});
        ExpectReport(check, out, "\n  " + c.Shown + "\n");
    }
}

std::string StubName(const testing::TestParamInfo<fs::path> &info)
{
    return info.param == TestStubPath() ? "StandInStub" : "RealStub";
}

INSTANTIATE_TEST_SUITE_P(Stubs, GoodFiles, testing::ValuesIn(StubsToTest()), StubName);

TEST(CheckSigned, AfterHeadersSurvivesSigningAndFileDoesNot)
{
    TempFolder work;
    WriteFile(work / "a.txt", "signed content\n");
    RunResult key = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", (work / "key.pem").string(), "-out", (work / "cert.pem").string(),
                                "-subj", "/CN=Korvel test", "-days", "2"});
    ASSERT_EQ(key.ExitCode, 0) << key.Err;
    struct { std::string Mode; bool Passes; } modes[] = {{"after-headers", true}, {"file", false}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.Mode);
        fs::path built = work / "built.exe", signedFile = work / "signed.exe";
        MakeSfx(TestStubPath(), built, {(work / "a.txt").string(), "--self-check", mode.Mode});
        fs::remove(signedFile);
        RunResult sign = RunProgram({"osslsigncode", "sign", "-certs", (work / "cert.pem").string(), "-key",
                                     (work / "key.pem").string(), "-in", built.string(), "-out", signedFile.string()});
        ASSERT_EQ(sign.ExitCode, 0) << sign.Out << sign.Err;
        RunResult check = Check(signedFile);
        if (mode.Passes) {
            ExpectReport(check, signedFile, "signed: certificate table of ");
            continue;
        }
        EXPECT_EQ(check.ExitCode, 1);
        std::regex fault("sfxmake: .*signed\\.exe: self-check \\(file\\): CRC [0-9a-f]{8} of 0x0 to 0x[0-9A-F]+ "
                         "differs from SelfCrc [0-9a-f]{8}: signing changed the headers; build with --self-check "
                         "after-headers\n");
        EXPECT_TRUE(std::regex_match(check.Err, fault)) << check.Err;
    }
}

TEST(CheckHandMade, FileWrittenFieldByFieldPasses)
{
    TempFolder work;
    fs::path file = work / "hand.exe";
    WriteFile(file, HandMadeSfx(HandMadeEntries()));
    RunResult check = Check(file, {"--password-stdin"}, "pw\n");
    ExpectReport(check, file, "entries: 3 files, 1 folder, 27 bytes (TotalSize); 1 encrypted");
    EXPECT_NE(check.Out.find("folder \"C:\\Out\", message \"\", caption \"\" (unused), info \"About\""),
              std::string::npos) << check.Out;
}

const std::string Central = "b.txt";                // the entry whose central header is changed
const std::string End("PK\5\6", 4);                 // the end record's signature

// The archive of `entries` whose central directory lists only the first
// `listed` of them: the local records of all, then the directory and end
// record of the shorter list, its offset moved behind the local records.
std::string ZipListingFirst(const std::vector<FixtureEntry> &entries, size_t listed)
{
    std::string all = MakeFixtureZip(entries);
    std::string some = MakeFixtureZip({entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(listed)});
    uint32_t localsEnd = U32(all, all.rfind(End) + 16);         // the offset of all's directory
    std::string zip = all.substr(0, localsEnd) + some.substr(U32(some, some.rfind(End) + 16));
    SetU32(zip, zip.rfind(End) + 16, localsEnd);                // the central directory's offset
    return zip;
}

using ArchiveOf = std::function<std::string(const std::vector<FixtureEntry> &entries)>;

// The archive with one field of b.txt's central header, or of the end
// record, at `offset` from its signature set to `value` (a u16 when `width`
// is 2, else a u32).
ArchiveOf WithField(const std::string &record, uint64_t offset, int width, uint32_t value)
{
    return [=](const std::vector<FixtureEntry> &entries) {
        std::string zip = MakeFixtureZip(entries);
        // The last copy of the name is the directory's, behind its 46 bytes.
        uint64_t at = (record == Central ? zip.rfind(record) - 46 : zip.rfind(record)) + offset;
        if (width == 2)
            SetU16(zip, at, static_cast<uint16_t>(value));
        else
            SetU32(zip, at, value);
        return zip;
    };
}

// What the program writes and what ZIP tools show come from the same
// records: the central directory lists every local entry with the same name,
// method, flags, CRC and sizes, and the end record counts them all.
struct DirectoryCase {
    std::string Label;
    ArchiveOf Archive;
    std::string Fault;                  // regular expression for the whole fault line
};

void PrintTo(const DirectoryCase &c, std::ostream *out)
{
    *out << c.Label;
}

const std::string DiffersEnd = "; ZIP tools show other files than the program writes";

const DirectoryCase DirectoryCases[] = {
    {"LocalEntryNotListed", [](const auto &e) { return ZipListingFirst(e, 2); },
     "entry \"c\\.txt\" at 0x[0-9A-F]+: the central directory does not list it" + DiffersEnd},
    {"NameDiffers",
     [](const auto &e) {
         std::string zip = MakeFixtureZip(e);
         zip[zip.rfind(Central)] = 'x';                         // the central name
         return zip;
     },
     "central directory record at 0x[0-9A-F]+: its name \"x\\.txt\" differs from the local header's \"b\\.txt\"" +
         DiffersEnd},
    {"MethodDiffers", WithField(Central, 10, 2, 8),                // method: DEFLATE, the data are stored
     "central directory record at 0x[0-9A-F]+: its method 8 differs from the local header's 0" + DiffersEnd},
    {"FlagsDiffer", WithField(Central, 8, 2, 0x0800),              // flags: the name is UTF-8
     "central directory record at 0x[0-9A-F]+: its flags 0x800 differ from the local header's 0x0" + DiffersEnd},
    {"CrcDiffers", WithField(Central, 16, 4, 0x12345678),          // CRC-32
     "central directory record at 0x[0-9A-F]+: its CRC 12345678 differs from the local header's [0-9a-f]{8}" +
         DiffersEnd},
    {"SizeDiffers", WithField(Central, 24, 4, 1000),               // uncompressed size
     "central directory record at 0x[0-9A-F]+: its uncompressed size 1000 differs from the local header's 6" +
         DiffersEnd},
    {"CountBelowTheDirectory", WithField(End, 10, 2, 2),           // entries in all
     "end record at 0x[0-9A-F]+: it counts 2 entries, but the central directory holds 3"},
    {"DirectorySizeDiffers", WithField(End, 12, 4, 152),           // central directory size: 3 records of 51 bytes
     "end record at 0x[0-9A-F]+: it gives the central directory 152 bytes, but its records take 153"},
};

class Directories : public testing::TestWithParam<DirectoryCase> {};

TEST_P(Directories, FailWhereTheyDisagreeWithTheLocalRecords)
{
    const DirectoryCase &c = GetParam();
    const std::vector<FixtureEntry> entries = {Entry("a.txt", "alpha\n"), Entry("b.txt", "bravo\n"),
                                               Entry("c.txt", "charlie\n")};
    TempFolder work;
    fs::path file = work / "hand.exe";
    WriteFile(file, HandMadeSfxOf(c.Archive(entries), TotalSize(entries)));
    RunResult check = Check(file);
    EXPECT_EQ(check.ExitCode, 1) << check.Out;
    const std::string prefix = "sfxmake: " + file.string() + ": ";
    ASSERT_EQ(check.Err.compare(0, prefix.size(), prefix), 0) << check.Err;
    EXPECT_TRUE(std::regex_match(check.Err.substr(prefix.size()), std::regex(c.Fault + "\n"))) << check.Err;
}

INSTANTIATE_TEST_SUITE_P(Records, Directories, testing::ValuesIn(DirectoryCases),
                         [](const testing::TestParamInfo<DirectoryCase> &info) { return info.param.Label; });

// The program finds an AES field only in the first 2,048 bytes of a local
// extra field: behind 3 KiB of another field it is not there for the
// program, and --check says so; in front of it the same entry passes. The
// entry's enciphered data come from a file that sfxmake made.
TEST(CheckHandMade, AesFieldCountsOnlyWhereTheProgramLooks)
{
    const std::string plain = "twenty or more bytes of plain text\n";
    TempFolder work;
    WriteFile(work / "a.txt", plain);
    WriteFile(work / "pw", "s3cret\n");
    MakeSfx(TestStubPath(), work / "built.exe", {(work / "a.txt").string(), "--password-file", (work / "pw").string()});
    std::string built = ReadFile(work / "built.exe");
    WalkedEntry aes = WalkLikeStub(built, RecordView(built).ArchiveOffset).at(0);
    size_t fieldAt = aes.LocalExtra.find(std::string("\x01\x99\x07\x00", 4));
    ASSERT_NE(fieldAt, std::string::npos);
    const std::string field = aes.LocalExtra.substr(fieldAt, 11);
    std::string filler{'\xFE', '\xCA', 0, 0x0C};                // an unknown field (0xCAFE) of 3,072 bytes
    filler += std::string(3072, 'f');
    const struct {
        const char *Label;
        std::string LocalExtra;
        bool Passes;
    } cases[] = {
        {"field first", field + filler, true},
        {"field behind 3 KiB", filler + field, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        FixtureEntry entry = Entry("a.txt", plain, 1);
        entry.Method = 99;
        entry.Data = aes.Data;                                  // salt, verifier, enciphered data, code
        entry.DataEnciphered = true;
        entry.LocalExtra = c.LocalExtra;
        entry.CentralExtra = field;
        fs::path file = work / "hand.exe";
        WriteFile(file, HandMadeSfx({entry}));
        RunResult check = Check(file, {"--password-stdin"}, "s3cret\n");
        if (c.Passes) {
            ExpectReport(check, file, "1 encrypted, the password opens them");
        } else {
            EXPECT_EQ(check.ExitCode, 1) << check.Out;
            EXPECT_NE(check.Err.find("entry \"a.txt\": its AES field (0x9901) lies beyond the first 2048 bytes of its "
                                     "local extra field"), std::string::npos) << check.Err;
        }
    }
}

// Opened for reading, a FIFO waits for a writer that never comes.
TEST(CheckRefusal, FifoIsRefusedNotWaitedFor)
{
    TempFolder work;
    fs::path fifo = work / "setup.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult check = RunProgram({"timeout", "60", SfxmakePath().string(), "--check", fifo.string()});
    EXPECT_EQ(check.ExitCode, 1) << "124: it waited; " << check.Err;
    EXPECT_NE(check.Err.find("not a regular file"), std::string::npos) << check.Err;
}

// Entries of hand-written DEFLATE streams: --check decodes them with the
// program's own decoder, so it passes what the program unpacks and refuses
// what the program refuses, also where other decoders would differ.
struct StreamCase {
    std::string Label;
    std::function<Bytes(std::string &content)> Write;   // the stream; content: what it unpacks to
    std::string Fault;                                   // regular expression; empty: the file passes
};

std::string Chars(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const StreamCase StreamCases[] = {
    {"EndCodeOfOneBitAsTheLastBit",
     // The end code of 1 bit under codes of up to 15 bits, and the stream's
     // last bit: the last lookup reaches two bytes past the data.
     [](std::string &content) {
         std::vector<int> literal(257, 0);
         literal[256] = 1;
         for (int i = 0; i < 14; i++)
             literal['a' + i] = i + 2;
         literal['a' + 14] = 15;
         for (int count = 0;; count++) {
             BitWriter w;
             BlockCode code = WriteDynamicBlock(w, true, literal, {0});
             content.clear();
             for (int i = 0; i < count; i++) {
                 content += static_cast<char>('a' + i % 3);
                 code.Literal(w, content.back());
             }
             code.EndOfBlock(w);
             if (w.BitLength() % 8 == 0)
                 return w.Finish();
         }
     },
     ""},
    {"FirstRepeatCodeRepeatsLengthZero",
     // The program reads a 16 before any length as a repeat of length 0;
     // some other decoders refuse it.
     [](std::string &content) {
         BitWriter w;
         WriterCode code = WriteHeaderRepeatingFirst(w);
         content = "packed";
         for (char c : content)
             code.Put(w, c);
         code.Put(w, 256);
         return w.Finish();
     },
     ""},
    {"BlockType3",
     [](std::string &content) {
         content = "x";
         return BitWriter().Field(1, 1).Field(3, 2).Finish();
     },
     "entry \"x\.bin\": damaged DEFLATE data"},
    {"DistanceBeforeTheStreamStart",
     // What the program copies from before the stream depends on what it
     // unpacked earlier: such a stream cannot be checked, and fails.
     [](std::string &content) {
         const BlockCode fixed = FixedCode();
         BitWriter w;
         w.Field(1, 1).Field(1, 2);
         fixed.Match(w, 3, 1);
         fixed.EndOfBlock(w);
         content = std::string(3, '\0');
         return w.Finish();
     },
     "entry \"x\.bin\": bad CRC [0-9a-f]{8} \\(should be [0-9a-f]{8}\\)"},
};

class DeflateStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(DeflateStreams, DecodedAsTheProgramDecodesThem)
{
    const StreamCase &c = GetParam();
    FixtureEntry entry = Entry("x.bin", "");
    entry.Method = 8;
    entry.Data = Chars(c.Write(entry.Content));
    TempFolder work;
    fs::path file = work / "hand.exe";
    WriteFile(file, HandMadeSfx({entry}));
    RunResult check = Check(file);
    if (c.Fault.empty()) {
        ExpectReport(check, file, "entries: 1 file");
    } else {
        EXPECT_EQ(check.ExitCode, 1);
        const std::string prefix = "sfxmake: " + file.string() + ": ";
        ASSERT_EQ(check.Err.compare(0, prefix.size(), prefix), 0) << check.Err;
        EXPECT_TRUE(std::regex_match(check.Err.substr(prefix.size()), std::regex(c.Fault + "\n"))) << check.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(Program, DeflateStreams, testing::ValuesIn(StreamCases),
                         [](const testing::TestParamInfo<StreamCase> &info) { return info.param.Label; });

enum class Base {
    Stored,                             // sfxmake -l 0: in/a.txt and in/sub/b.txt stored as they are
    Deflated,                           // sfxmake: in/a.txt compressed
    Encrypted,                          // sfxmake --password-file: every file an AES-256 entry
    HandMade,                           // HandMadeSfx, c.txt enciphered with "pw"
};

struct DamageCase {
    std::string Label;
    Base From;
    std::function<void(std::string &file)> Damage;
    std::string Fault;                  // regular expression for the whole fault line
    std::vector<std::string> CheckOptions = {};
    std::string Stdin = "";
};

uint64_t Find(const std::string &file, const std::string &text)
{
    size_t at = file.find(text);
    if (at == std::string::npos)
        throw std::runtime_error("fixture lacks " + text);
    return at;
}

void SetRecordField(std::string &file, uint64_t fieldOffset, uint32_t value)
{
    SetU32(file, RecordView(file).Offset + fieldOffset, value);
    Reseal(file);
}

const DamageCase DamageCases[] = {
    {"SettingsByte", Base::Stored, [](std::string &f) { f[RecordView(f).SettingsOffset] ^= 1; },
     "self-check \\(after-headers\\): CRC [0-9a-f]{8} of 0x[0-9A-F]+ to 0x[0-9A-F]+ differs from SelfCrc [0-9a-f]{8}"},
    {"SettingsTerminator", Base::Stored,
     [](std::string &f) {
         f[RecordView(f).ArchiveOffset - 1] = 'x';
         Reseal(f);
     },
     "settings block: string 5 \\(info\\) has no terminator inside the block's 5 bytes"},
    {"StoredEntryData", Base::Stored, [](std::string &f) { f[Find(f, "hello, hello")] ^= 0x20; },
     "entry \"in/a\\.txt\": bad CRC [0-9a-f]{8} \\(should be [0-9a-f]{8}\\)"},
    {"DeflatedEntryData", Base::Deflated,
     [](std::string &f) {
         uint64_t header = Find(f, "in/a.txt") - 30;
         f[header + 30 + U16(f, header + 26) + U16(f, header + 28) + U32(f, header + 18) / 2] ^= 0x55;
     },
     "entry \"in/a\\.txt\": (damaged DEFLATE data|bad CRC [0-9a-f]{8} \\(should be [0-9a-f]{8}\\)|unpacks to .*)"},
    {"CutFile", Base::Stored, [](std::string &f) { f.resize(RecordView(f).EndRecordOffset - 10); },
     "section \"_korvel_\": its data run to 0x[0-9A-F]+, past the end of the file at 0x[0-9A-F]+: it is cut short"},
    {"CutHandMade", Base::HandMade, [](std::string &f) { f.resize(Find(f, "plain text")); },
     "end record: the file ends at 0x[0-9A-F]+, before EndRecordOffset 0x[0-9A-F]+: it is cut short"},
    {"EntryPointRva", Base::Stored, [](std::string &f) { SetRecordField(f, 0x36, PeView(f).AddressOfEntryPoint + 1); },
     "EntryPointRva 0x[0-9A-F]+ differs from the program's entry point 0x[0-9A-F]+: the program stops as damaged"},
    {"CompleteMark", Base::Stored,
     [](std::string &f) {
         SetU16(f, RecordView(f).Offset + 0x2A, 0);
         Reseal(f);
     },
     "CompleteMark is 0: the program stops as an incomplete self-extractor"},
    {"TotalSize", Base::Stored, [](std::string &f) { SetRecordField(f, 0x18, RecordView(f).TotalSize + 1); },
     "TotalSize 20021 differs from the 20020 bytes of the entries: the progress meter would be off"},
    {"EndRecordOffset", Base::Stored,
     [](std::string &f) { SetRecordField(f, 0x14, RecordView(f).EndRecordOffset - 1); },
     "end record: no end of central directory signature at EndRecordOffset 0x[0-9A-F]+"},
    {"ArchiveOffset", Base::Stored, [](std::string &f) { SetRecordField(f, 0x0C, RecordView(f).ArchiveOffset + 1); },
     "no ZIP record at 0x[0-9A-F]+ \\(bytes 4b030414\\): the program stops with \"Invalid ZIP header\""},
    {"Spanned", Base::Stored, [](std::string &f) { SetRecordField(f, 0x1C, RecordView(f).SfxFlags | SFX_SPANNED); },
     "a spanned self-extractor \\(SFX_SPANNED\\): its entries lie on the disks of the set, which --check does not "
     "read"},
    {"PasswordFlagCleared", Base::Encrypted,
     [](std::string &f) { SetRecordField(f, 0x1C, RecordView(f).SfxFlags & ~SFX_PASSWORD); },
     "entry \"in/a\\.txt\" is encrypted, but SfxFlags lacks SFX_PASSWORD: the program would not ask for the password "
     "and stops at it", {"--password-stdin"}, "s3cret\n"},
    {"NoPasswordGiven", Base::Encrypted, [](std::string &) {},
     "entry \"in/a\\.txt\" is encrypted: give its password with --password-file, --password-stdin or "
     "--password-prompt"},
    {"WrongPassword", Base::HandMade, [](std::string &) {},
     "entry \"c\\.txt\": wrong password \\(the check byte of its encryption header differs\\)", {"--password-stdin"},
     "px\n"},
    {"EncipheredData", Base::HandMade, [](std::string &f) { f[Find(f, "c.txt") + 5 + 12 + 3] ^= 1; },
     "entry \"c\\.txt\": bad CRC [0-9a-f]{8} \\(should be [0-9a-f]{8}\\) \\(wrong password\\?\\)",
     {"--password-stdin"}, "pw\n"},
    // A wrong password passes the 2-byte verifier once in 65,536 salts; the
    // code after the data then catches it.
    {"AesWrongPassword", Base::Encrypted, [](std::string &) {},
     "entry \"in/a\\.txt\": (wrong password \\(its AES password verifier differs\\)|its AES authentication code "
     "differs: .*)", {"--password-stdin"}, "s3cre7\n"},
    {"AesEncipheredData", Base::Encrypted,
     [](std::string &f) {
         uint64_t header = Find(f, "in/a.txt") - 30;
         f[header + 30 + U16(f, header + 26) + U16(f, header + 28) + 16 + 2 + 5] ^= 1;   // past salt and verifier
     },
     "entry \"in/a\\.txt\": its AES authentication code differs: the data were changed or damaged \\(the program "
     "reports a bad CRC\\)", {"--password-stdin"}, "s3cret\n"},
    {"AesStrength", Base::Encrypted,
     [](std::string &f) {
         uint64_t header = Find(f, "in/a.txt") - 30;
         uint64_t field = Find(f, std::string("\x01\x99\x07\x00", 4));
         ASSERT_GT(field, header);
         ASSERT_LT(field, header + 30 + U16(f, header + 26) + U16(f, header + 28));
         f[field + 8] = 4;
     },
     "entry \"in/a\\.txt\": its AES field has key strength 4, not 1, 2 or 3", {"--password-stdin"}, "s3cret\n"},
    {"NameLeavingTheFolder", Base::HandMade,
     [](std::string &f) {
         f = HandMadeSfx({Entry("../evil.txt", "x")});
     },
     "entry \"\\.\\./evil\\.txt\": the program refuses this name, which leaves the destination folder, names a "
     "device or holds a character that Windows does not allow"},
    {"NameWithAWildcard", Base::HandMade, [](std::string &f) { f = HandMadeSfx({Entry("what?.txt", "x")}); },
     "entry \"what\\?\\.txt\": the program refuses this name, which leaves the destination folder, names a "
     "device or holds a character that Windows does not allow"},
    {"CommandNamesNoFile", Base::HandMade,
     [](std::string &f) { f = HandMadeSfx(HandMadeEntries(), "setup.exe /S"); },
     "settings block: the command \"setup\\.exe /S\": PROGRAM names no file that the archive holds: the program "
     "ends with an error once it has unpacked", {"--password-stdin"}, "pw\n"},
    {"CommandNamesAFolder", Base::HandMade,
     [](std::string &f) { f = HandMadeSfx(HandMadeEntries(), "docs"); },
     "settings block: the command \"docs\": PROGRAM names no file that the archive holds: .*", {"--password-stdin"},
     "pw\n"},
    {"CommandLeavingTheFolder", Base::HandMade,
     [](std::string &f) { f = HandMadeSfx(HandMadeEntries(), "\"../c.txt\""); },
     "settings block: the command \"\\\\x22\\.\\./c\\.txt\\\\x22\": PROGRAM climbs out of the unpacking folder "
     "with \"\\.\\.\": .*", {"--password-stdin"}, "pw\n"},
    {"TempFolderWithoutCommand", Base::Stored,
     [](std::string &f) { SetRecordField(f, 0x1C, RecordView(f).SfxFlags | SFX_TEMP_FOLDER); },
     "SFX_TEMP_FOLDER without a command to run \\(settings string 2\\): the files would be removed right after "
     "unpacking"},
    {"BareStub", Base::HandMade, [](std::string &f) { f = ReadFile(TestStubPath()); },
     "EntryPointRva 0x0 differs from the program's entry point 0x[0-9A-F]+: the program stops as damaged"},
};

void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.Label;
}

class DamagedFiles : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, FailWithTheFirstFault)
{
    const DamageCase &c = GetParam();
    TempFolder work;
    WriteFile(work / "in/a.txt", c.From == Base::Deflated ? std::string(5000, 'a') + "end\n" : "hello, hello, hello\n");
    WriteFile(work / "in/sub/b.txt", std::string(20000, 'b'));
    WriteFile(work / "pw", "s3cret\n");
    fs::path out = work / "out.exe";
    std::vector<std::string> options{(work / "in").string()};
    if (c.From == Base::Stored)
        options.insert(options.end(), {"-l", "0"});
    if (c.From == Base::Encrypted)
        options.insert(options.end(), {"--password-file", (work / "pw").string()});
    std::string file;
    if (c.From == Base::HandMade) {
        file = HandMadeSfx(HandMadeEntries());
    } else {
        MakeSfx(TestStubPath(), out, options);
        file = ReadFile(out);
    }
    c.Damage(file);
    WriteFile(out, file);

    RunResult check = Check(out, c.CheckOptions, c.Stdin);
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Out, "");
    const std::string prefix = "sfxmake: " + out.string() + ": ";
    ASSERT_EQ(check.Err.compare(0, prefix.size(), prefix), 0) << check.Err;
    std::string line = check.Err.substr(prefix.size());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    line.pop_back();
    EXPECT_TRUE(std::regex_match(line, std::regex(c.Fault))) << line;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedFiles, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase> &info) { return info.param.Label; });

} // namespace

/* --zip: archives made by Info-ZIP zip, Python's zipfile, 7-Zip and bsdtar,
   seekable and streaming (data descriptors, zero sizes in local headers),
   plain and encrypted (traditional and AES), wrapped so that the stub's walk by local headers
   finds sizes and CRC there and every ZIP tool still reads the result. */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "format/config_record.h"
#include "test_support.h"
#include "zip_fixture.h"

namespace {

// Writes the tree of `folder` (cwd) into $ARCHIVE; argv[1] "stream" makes the
// output unseekable, so zipfile writes data descriptors.
const char *PythonWriter = R"(
import os, sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
raw = open(os.environ["ARCHIVE"], 'wb')
with zipfile.ZipFile(Unseekable(raw) if sys.argv[1] == 'stream' else raw, 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('in')
    for root, folders, files in os.walk('in'):
        for name in sorted(folders): z.write(os.path.join(root, name))
        for name in sorted(files): z.write(os.path.join(root, name))
raw.close()
)";

// One archiver run for the parameterized wrap test. The command runs under bash with pipefail, so
// a failing zip in a pipe into cat still fails the run. Streaming must match what the source
// archive really holds: the test checks the central flags first and stops if they disagree.
struct ToolCase {
    std::string Label;
    std::string Command;                // run by sh in the source folder, writes $ARCHIVE
    bool Streaming;                     // the tool writes data descriptors
    std::string Password;               // the tool encrypts with it
    // Only the three AES cases set this. They are tested through the builder's own --check instead
    // of unzip.
    bool Aes = false;                   // AES entries, which Info-ZIP unzip cannot read
};

// InfoZipEncrypted writes to a file yet is marked Streaming. The flag check before wrapping
// requires its archive to carry bit-3 entries all the same. The seven cases without a password get
// the empty string, which the test reads as "no password expected".
const ToolCase ToolCases[] = {
    {"InfoZipSeekable", "zip -qr \"$ARCHIVE\" in", false, ""},
    {"InfoZipStreaming", "zip -qr - in | cat > \"$ARCHIVE\"", true, ""},
    {"InfoZipEncrypted", "zip -qr -P secret \"$ARCHIVE\" in", true, "secret"},
    {"InfoZipEncryptedStreaming", "zip -qr -P secret - in | cat > \"$ARCHIVE\"", true, "secret"},
    {"PythonSeekable", "python3 -c \"$WRITER\" seekable", false, ""},
    {"PythonStreaming", "python3 -c \"$WRITER\" stream", true, ""},
    {"SevenZip", "7zz a -tzip -bd \"$ARCHIVE\" in > /dev/null", false, ""},
    {"Bsdtar", "bsdtar --format zip -cf \"$ARCHIVE\" in", true, ""},
    {"SevenZipAes", "7zz a -tzip -bd -mem=AES256 -psecret \"$ARCHIVE\" in > /dev/null", false, "secret", true},
    {"SevenZipAesStored", "7zz a -tzip -bd -mx0 -mem=AES256 -psecret \"$ARCHIVE\" in > /dev/null", false, "secret",
     true},
    {"BsdtarAes", "bsdtar --format zip --options zip:encryption=aes256 --passphrase secret -cf \"$ARCHIVE\" in", true,
     "secret", true},
};

// gtest prints the parameter with this in failure messages, so only the label appears, not the
// whole struct.
void PrintTo(const ToolCase &c, std::ostream *out)
{
    *out << c.Label;
}

// The names the stub's walk must find. The accented file is held as a single code-page byte here,
// while on disk and in the source archive it is UTF-8. Folders keep their trailing slash.
const std::set<std::string> StoredNames = {"in/", "in/a.txt", "in/Caf\xE9.txt", "in/empty/", "in/sub/",
                                           "in/sub/numbers.txt"};

// Maps a stored name back to the file written in SetUp, so its content can be read from the source
// folder. Only the one accented name differs; every other name is the same in both forms.
std::string Utf8Name(const std::string &stored)
{
    return stored == "in/Caf\xE9.txt" ? "in/Caf\xC3\xA9.txt" : stored;
}

class WrapTool : public testing::TestWithParam<ToolCase> {
protected:
    // Builds the tree in/ with two short files, an accented name, a subfolder with numbers.txt and
    // an empty folder. Each tool archives this tree.
    void SetUp() override
    {
        // 3000 lines give 10 × 2 + 90 × 3 + 900 × 4 + 2000 × 5 = 13890 bytes.
        std::string numbers;
        for (int i = 0; i < 3000; i++)
            numbers += std::to_string(i) + "\n";
        WriteFile(source / "in/a.txt", "hello\n");
        WriteFile(source / "in/Caf\xC3\xA9.txt", "caf\xC3\xA9\n");
        WriteFile(source / "in/sub/numbers.txt", numbers);
        fs::create_directories(source / "in/empty");
        // Only file bytes count, not folders: "hello\n" is 6 bytes, the UTF-8 accented line is 6
        // bytes, plus 13890, for 13902 in all. The record's TotalSize must equal this.
        totalSize = 6 + 6 + numbers.size();
    }

    // source is the working folder of each tool command, so archive names start with "in/". work
    // receives the source archive and the self-extractor.
    TempFolder source, work;
    uint64_t totalSize = 0;
};

// Builds an archive with the tool, wraps it with --zip, then walks the result as the stub does.
// Every entry needs the right flags and content. Finally unzip (or --check), 7-Zip and bsdtar must
// all accept the file.
TEST_P(WrapTool, LocalHeadersCarrySizesAndEveryToolReadsTheResult)
{
    const ToolCase &tool = GetParam();
    fs::path zip = work / "source.zip", out = work / "out.exe";
    // ARCHIVE tells each command where to write, and WRITER carries the Python script for the two
    // Python cases.
    RunResult made = RunProgram({"bash", "-o", "pipefail", "-c", tool.Command}, {"ARCHIVE=" + zip.string(), std::string("WRITER=") + PythonWriter},
                                "", source.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    std::vector<uint16_t> sourceFlags = CentralFlags(ReadFile(zip));
    // Bit 3 of the general purpose flags marks an entry whose sizes and CRC follow its data in a
    // descriptor.
    bool sourceHasDescriptors = std::any_of(sourceFlags.begin(), sourceFlags.end(), [](uint16_t f) { return f & 8; });
    ASSERT_EQ(sourceHasDescriptors, tool.Streaming) << "the fixture does not exercise what it is meant to";

    MakeSfx(TestStubPath(), out, {"--zip", zip.string()});
    std::string file = ReadFile(out);
    RecordView record(file);
    EXPECT_EQ(record.TotalSize, totalSize);
    // The password flag in the record must be set exactly when the tool encrypted, no more and no
    // less.
    EXPECT_EQ((record.SfxFlags & SFX_PASSWORD) != 0, !tool.Password.empty()) << "the stub asks first for encrypted archives";

    std::vector<WalkedEntry> entries = WalkLikeStub(file, record.ArchiveOffset);
    std::set<std::string> names;
    for (const WalkedEntry &entry : entries) {
        names.insert(entry.Name);
        // Bit 11 (UTF-8 names) must be gone from every entry, since names are rewritten into the
        // code page.
        EXPECT_EQ(entry.Flags & 0x800, 0) << entry.Name << ": the name is in the code page now";
        bool encrypted = entry.Flags & 1;
        // Only an entry that is both encrypted (bit 0) and had bit 3 keeps the flag and a
        // descriptor.
        if (encrypted && (entry.Flags & 8)) {
            // Kept: the check byte was made from the DOS time under bit 3.
            ASSERT_EQ(entry.Descriptor.size(), 16u);
            // The kept descriptor is 16 bytes: the signature, then CRC, compressed size and
            // uncompressed size. All three values must equal what the local header now carries, so
            // the stub and other ZIP tools agree.
            EXPECT_EQ(U32(entry.Descriptor, 0), 0x08074B50u) << entry.Name;
            EXPECT_EQ(U32(entry.Descriptor, 4), entry.Crc);
            EXPECT_EQ(U32(entry.Descriptor, 8), entry.CompressedSize);
            EXPECT_EQ(U32(entry.Descriptor, 12), entry.UncompressedSize);
        } else {
            EXPECT_EQ(entry.Flags & 8, 0) << entry.Name << ": an unencrypted entry loses its descriptor";
        }
        // Folder entries end in '/' and hold no content; every file's content is decrypted with
        // the tool's password and compared with the source file.
        if (entry.Name.back() != '/')
            EXPECT_EQ(EntryContent(entry, tool.Password), ReadFile(source / Utf8Name(entry.Name))) << entry.Name;
    }
    // The set comparison proves the same names were found. Duplicates would collapse, so they are
    // not detected here.
    EXPECT_EQ(names, StoredNames);

    // Plain archives are tested with the password "none" too, so the same command line serves
    // every case.
    std::string password = tool.Password.empty() ? "none" : tool.Password;
    if (!tool.Aes) {
        RunResult unzip = RunProgram({"unzip", "-P", password, "-t", out.string()});
        EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
        // unzip must also print no warning and nothing on stderr; a zero exit code alone would not
        // catch either.
        EXPECT_EQ(unzip.Out.find("warning"), std::string::npos) << unzip.Out;
        EXPECT_EQ(unzip.Err, "");
    } else {
        RunResult check =
            RunProgram({SfxmakePath().string(), "--check", out.string(), "--password-stdin"}, {}, tool.Password + "\n");
        EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
    }
    // 7-Zip must test every entry and report "Everything is Ok", including the AES ones.
    RunResult seven = RunProgram({"7zz", "t", "-tzip", "-p" + password, out.string()});
    EXPECT_EQ(seven.ExitCode, 0) << seven.Out << seven.Err;
    EXPECT_NE(seven.Out.find("Everything is Ok"), std::string::npos) << seven.Out;
    // bsdtar only lists the entries, and it must do so without any complaint on stderr.
    RunResult bsdtar = RunProgram({"bsdtar", "-tf", out.string()});
    EXPECT_EQ(bsdtar.ExitCode, 0) << bsdtar.Err;
    EXPECT_EQ(bsdtar.Err, "");
}

// The name generator uses Label, so each label must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Writers, WrapTool, testing::ValuesIn(ToolCases),
                         [](const testing::TestParamInfo<ToolCase> &info) { return info.param.Label; });

// Two bit-3 entries whose descriptors lack the optional signature, followed by one ordinary entry.
TEST(WrapFixture, DescriptorsWithoutSignatureAreResolved)
{
    TempFolder work;
    FixtureEntry secret{"secret.txt", "classified content\n"};
    secret.Flags = 1 | 8;
    secret.Password = "pw";
    secret.DescriptorSignature = false;
    FixtureEntry plain{"plain.txt", "open content\n"};
    plain.Flags = 8;
    plain.DescriptorSignature = false;
    FixtureEntry normal{"normal.txt", "normal\n"};
    WriteFile(work / "source.zip", MakeFixtureZip({secret, plain, normal}));

    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 3u);
    // The encrypted entry keeps bits 0 and 3, and its descriptor gains the signature in front. The
    // plain entry loses bit 3 entirely, so its flags become 0.
    EXPECT_EQ(entries[0].Flags, 1 | 8);
    EXPECT_EQ(entries[0].Descriptor.substr(0, 4), "PK\007\010") << "the signature is put in front";
    // The 12-byte encryption header is counted in the compressed size. The 19-byte content gives
    // 31 bytes.
    EXPECT_EQ(entries[0].CompressedSize, 12u + secret.Content.size());
    EXPECT_EQ(EntryContent(entries[0], "pw"), secret.Content);
    EXPECT_EQ(entries[1].Flags, 0);
    EXPECT_EQ(EntryContent(entries[1]), plain.Content);
    EXPECT_EQ(EntryContent(entries[2]), normal.Content);
    RunResult unzip = RunProgram({"unzip", "-P", "pw", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

// 1000 bytes of other data precede the archive, and the archive has a comment. Offsets must be
// rebased, and the comment must survive the wrap.
TEST(WrapFixture, ArchiveBehindOtherDataAndItsCommentAreKept)
{
    TempFolder work;
    FixtureEntry entry{"a.txt", "text\n"};
    WriteFile(work / "source.zip", MakeFixtureZip({entry}, std::string(1000, 'x'), "archive comment"));
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
    std::string file = ReadFile(work / "out.exe");
    RecordView record(file);
    std::vector<WalkedEntry> entries = WalkLikeStub(file, record.ArchiveOffset);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(EntryContent(entries[0]), entry.Content);
    // The end record's fixed part is 22 bytes long, so the comment begins right after it.
    EXPECT_EQ(file.substr(record.EndRecordOffset + 22, 15), "archive comment") << "the padding follows the comment";
    RunResult unzip = RunProgram({"unzip", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

// The stub reads local headers alone: an exact time that only the central
// header records is carried into the local one; a local time field wins.
TEST(WrapFixture, CentralOnlyTimeFieldsReachTheLocalHeader)
{
    const std::string ntfs("\x0A\x00\x20\x00" "\0\0\0\0" "\x01\x00\x18\x00" "ABCDEFGH" "abcdefgh" "12345678", 36);
    const std::string centralStamp("\x55\x54\x05\x00\x03" "\x10\x20\x30\x40", 9);   // flags announce two times
    const std::string localStamp("\x55\x54\x05\x00\x01" "\x10\x20\x30\x40", 9);
    const std::string otherStamp("\x55\x54\x05\x00\x01" "\x01\x02\x03\x04", 9);
    // Five cases. An NTFS field found only in the central header is copied into the local one. A
    // central-only stamp arrives in the local form, which differs from the central one only in its
    // flags byte and keeps the same four time bytes. With both fields in the central header, only
    // the NTFS field is carried over. An existing local stamp stays as it was. No field means an
    // empty local extra.
    struct {
        const char *Name;
        std::string Local, Central, Expected;
    } cases[] = {
        {"ntfs.txt", "", ntfs, ntfs},
        {"stamp.txt", "", centralStamp, localStamp},
        {"both.txt", "", centralStamp + ntfs, ntfs},
        {"kept.txt", otherStamp, ntfs, otherStamp},
        {"none.txt", "", "", ""},
    };
    TempFolder work;
    std::vector<FixtureEntry> fixture;
    for (const auto &c : cases) {
        FixtureEntry entry{c.Name, std::string("content of ") + c.Name};
        entry.LocalExtra = c.Local;
        entry.CentralExtra = c.Central;
        fixture.push_back(entry);
    }
    WriteFile(work / "source.zip", MakeFixtureZip(fixture));
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    // The walk returns entries in archive order, which is the order of cases, so they are compared
    // by index.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(entries[i].LocalExtra, cases[i].Expected) << cases[i].Name;
        EXPECT_EQ(EntryContent(entries[i]), std::string("content of ") + cases[i].Name);
    }
    RunResult unzip = RunProgram({"unzip", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

} // namespace

namespace {

// Info-ZIP unzip stopped with "overlapped components (possible zip bomb)" on
// an entry that kept flag bit 3 and carried a Unicode Path name longer than
// its stored name.
TEST(WrapFixture, EncryptedDescriptorEntryWithAccentedNamePassesUnzipOverlapCheck)
{
    // The accented name sets bit 11 and has a Unicode Path name longer than the stored code-page
    // name. Both entries are encrypted with descriptors.
    TempFolder work;
    FixtureEntry accented{"Caf\xC3\xA9.txt", "caf\xC3\xA9\n"};
    accented.Flags = 1 | 8 | 0x800;
    accented.Password = "pw";
    FixtureEntry next{"next.txt", "next\n"};
    next.Flags = 1 | 8;
    next.Password = "pw";
    WriteFile(work / "source.zip", MakeFixtureZip({accented, next}));
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
    RunResult unzip = RunProgram({"unzip", "-P", "pw", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 2u);
    // The name ends in the code page and bit 11 is dropped, while bits 0 and 3 stay.
    EXPECT_EQ(entries[0].Name, "Caf\xE9.txt");
    EXPECT_EQ(entries[0].Flags, 1 | 8);
}

} // namespace

namespace {

constexpr uint16_t MadeOnDos = 0x0014;      // host 0, version 2.0
// The low byte is version 20 as above; the high byte is host 3. The case using 0x0B14 puts host 11
// there instead.
constexpr uint16_t MadeOnUnix = 0x0314;     // host 3

// One name-conversion case: a single-entry fixture, extra builder options, and the name and
// Unicode Path field the stub walk must find.
struct NameCase {
    std::string Label;
    FixtureEntry Entry;
    std::vector<std::string> Options;   // after --zip
    std::string Stored;                 // the name in the self-extractor, in the code page
    std::string Utf8;                   // its Unicode Path field's name; empty: no field
};

// A default of -1 leaves the external attributes to the fixture. An empty content is replaced by
// "content of <name>". Folder cases therefore pass "-", which the test clears before building the
// archive.
FixtureEntry Named(const std::string &name, uint16_t madeBy, int64_t attributes = -1, const std::string &content = "")
{
    FixtureEntry entry;
    entry.Name = name;
    entry.Content = content.empty() ? "content of " + name : content;
    entry.VersionMadeBy = madeBy;
    entry.ExternalAttributes = attributes;
    return entry;
}

// The same Unicode Path field goes in both headers. The only case that passes a crcDelta of 1
// expects the field's name to be ignored and the DOS name converted instead.
FixtureEntry WithUnicodePath(FixtureEntry entry, const std::string &utf8, uint32_t crcDelta = 0)
{
    entry.LocalExtra = UnicodePathField(entry.Name, utf8, crcDelta);
    entry.CentralExtra = entry.LocalExtra;
    return entry;
}

// Stored is the code-page form the stub will create, and Utf8 is the name expected in the one
// Unicode Path field. The attribute cases show the rules. 0x10 on an empty DOS or NTFS-host entry
// makes a folder. A Unix directory mode in the upper 16 bits does the same. A Unix regular-file
// mode overrides the DOS bit, and the DOS bit on an entry with data leaves it a file.
const NameCase NameCases[] = {
    // Windows' compressed folders and older tools: the DOS code page, no flag.
    {"Oem437Under1252", Named("Caf\x82 menu.txt", MadeOnDos), {}, "Caf\xE9 menu.txt", "Caf\xC3\xA9 menu.txt"},
    {"Oem437Capitals", Named("\xA5" "and\xA3.txt", MadeOnDos), {}, "\xD1" "and\xFA.txt", "\xC3\x91" "and\xC3\xBA.txt"},
    {"Oem866Under1251", Named("\x8F\xE0\xA8\xA2\xA5\xE2.txt", MadeOnDos), {"--code-page", "1251"},
     "\xCF\xF0\xE8\xE2\xE5\xF2.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
    // Info-ZIP zip on Windows: the exact name in the Unicode Path field wins
    // over the DOS form, which here lacks the euro sign.
    {"UnicodePathField", WithUnicodePath(Named("Euro _.txt", MadeOnDos), "Euro \xE2\x82\xAC.txt"), {},
     "Euro \x80.txt", "Euro \xE2\x82\xAC.txt"},
    {"UnicodePathFieldOfAnotherName", WithUnicodePath(Named("Caf\x82.txt", MadeOnDos), "Wrong.txt", 1), {},
     "Caf\xE9.txt", "Caf\xC3\xA9.txt"},
    // Info-ZIP zip on Unix: UTF-8 without the flag.
    {"Utf8WithoutFlag", Named("Caf\xC3\xA9.txt", MadeOnUnix), {}, "Caf\xE9.txt", "Caf\xC3\xA9.txt"},
    // --zip-names names the code page, and then nothing is guessed.
    {"NamesCodePage850", Named("\xD4t\xE9.txt", MadeOnDos), {"--zip-names", "850"}, "\xC8t\xDA.txt",
     "\xC3\x88t\xC3\x9A.txt"},
    {"NamesCodePageOverUtf8", Named("Caf\xC3\xA9.txt", MadeOnUnix), {"--zip-names", "1252"}, "Caf\xC3\xA9.txt",
     "Caf\xC3\x83\xC2\xA9.txt"},
    {"Oem720Under1256", Named("\xA0\xA9\xAB.txt", MadeOnDos), {"--code-page", "1256"}, "\xC8\xD1\xD3.txt",
     "\xD8\xA8\xD8\xB1\xD8\xB3.txt"},
    // Folders marked by their attributes alone.
    {"FolderByDosAttribute", Named("docs", MadeOnDos, 0x10, "-"), {}, "docs/", ""},
    {"FolderByNtfsHost", Named("ntfs", 0x0B14, 0x10, "-"), {}, "ntfs/", ""},
    {"FolderByUnixMode", Named("unixdir", MadeOnUnix, 040755 << 16, "-"), {}, "unixdir/", ""},
    {"UnixFileWithDosFolderBit", Named("notdir", MadeOnUnix, (0100644 << 16) | 0x10), {}, "notdir", ""},
    {"DosFolderBitOnDataStaysFile", Named("data", MadeOnDos, 0x10), {}, "data", ""},
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.Label;
}

// Each test wraps one fixture entry and checks its stored name, flags, Unicode Path field and
// content.
class WrapNames : public testing::TestWithParam<NameCase> {};

TEST_P(WrapNames, StoredAsTheStubWillCreateThem)
{
    const NameCase &c = GetParam();
    TempFolder work;
    FixtureEntry entry = c.Entry;
    // An empty content here would have been filled in by Named, so "-" is how the folder cases ask
    // for none.
    if (entry.Content == "-")
        entry.Content.clear();          // a folder holds nothing
    WriteFile(work / "source.zip", MakeFixtureZip({entry}));
    std::vector<std::string> arguments{"--zip", (work / "source.zip").string()};
    // Options such as --code-page or --zip-names come after the archive path.
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    RunResult made = MakeSfx(TestStubPath(), work / "out.exe", arguments);
    ASSERT_EQ(made.ExitCode, 0) << made.Err;

    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, c.Stored);
    EXPECT_EQ(entries[0].Flags & 0x800, 0);
    // Cases with no Utf8 name expect no extra field at all.
    std::string field = c.Utf8.empty() ? "" : UnicodePathField(c.Stored, c.Utf8);
    EXPECT_EQ(entries[0].LocalExtra, field) << "one Unicode Path field, made for the stored name";
    // A stored folder name ends in '/' and has no content to compare.
    if (c.Stored.back() != '/')
        EXPECT_EQ(EntryContent(entries[0]), entry.Content);
    RunResult unzip = RunProgram({"unzip", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

INSTANTIATE_TEST_SUITE_P(Writers, WrapNames, testing::ValuesIn(NameCases),
                         [](const testing::TestParamInfo<NameCase> &info) { return info.param.Label; });

// A folder known by its attribute alone used to become an empty file, and
// then the files inside it could not be created.
TEST(WrapFixture, FilesInsideAFolderMarkedByAttributeExtract)
{
    // Without an explicit docs/ entry, the folder exists only through the 0x10 attribute on an
    // empty DOS entry.
    TempFolder work;
    FixtureEntry folder = Named("docs", MadeOnDos, 0x10, "-");
    folder.Content.clear();
    WriteFile(work / "source.zip", MakeFixtureZip({folder, Named("docs/inner.txt", MadeOnDos)}));
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
    RunResult unzip = RunProgram({"unzip", "-q", (work / "out.exe").string(), "-d", (work / "unzipped").string()});
    EXPECT_LE(unzip.ExitCode, 1) << unzip.Out << unzip.Err;     // 1: the program in front of the archive
    // Both the folder and the file inside it must come out.
    EXPECT_EQ(ListFolder(work / "unzipped"), (std::vector<std::string>{"docs/", "docs/inner.txt"}));
}

// A Unix symbolic link holds its target; the self-extractor declares it a
// plain file, so ZIP tools extract the same file as the stub.
TEST(WrapFixture, SymbolicLinkBecomesFileHoldingItsTarget)
{
    // zip -y stores the link itself rather than the file it points to.
    TempFolder work;
    fs::create_directories(work / "in");
    WriteFile(work / "in/target.txt", "the target\n");
    // The link's target is relative, so its stored content is exactly "target.txt".
    fs::create_symlink("target.txt", work / "in/link");
    RunResult zipped = RunProgram({"zip", "-qry", (work / "source.zip").string(), "in"}, {}, "", work.Path());
    ASSERT_EQ(zipped.ExitCode, 0) << zipped.Err;
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});

    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    auto link = std::find_if(entries.begin(), entries.end(), [](const WalkedEntry &e) { return e.Name == "in/link"; });
    ASSERT_NE(link, entries.end());
    // The stub would write the link as a file holding this text.
    EXPECT_EQ(EntryContent(*link), "target.txt");
    RunResult unzip = RunProgram({"unzip", "-q", (work / "out.exe").string(), "-d", (work / "unzipped").string()});
    EXPECT_LE(unzip.ExitCode, 1) << unzip.Out << unzip.Err;
    // unzip must produce a regular file with the same text, not a link.
    EXPECT_FALSE(fs::is_symlink(work / "unzipped/in/link"));
    EXPECT_EQ(ReadFile(work / "unzipped/in/link"), "target.txt");
}

// A writer that adds ZIP64 data for a single small entry, with the name and content that entry
// must have after the wrap.
struct Zip64Case {
    std::string Label;
    std::string Command;                // run by bash in the work folder, writes source.zip
    std::string Name;                   // the entry
    std::string Content;
};

// Writers that add ZIP64 records although every value fits in 32 bits.
const Zip64Case Zip64Cases[] = {
    {"InfoZipFromStandardInput", "printf 'piped data\\n' | zip -q - - | cat > source.zip", "-", "piped data\n"},
    {"PythonForced",
     "python3 -c \"import zipfile\nwith zipfile.ZipFile('source.zip', 'w') as z:\n"
     "    with z.open('a.txt', 'w', force_zip64=True) as e: e.write(b'hello')\"",
     "a.txt", "hello"},
};

void PrintTo(const Zip64Case &c, std::ostream *out)
{
    *out << c.Label;
}

class WrapZip64 : public testing::TestWithParam<Zip64Case> {};

// The builder must strip the ZIP64 fields and end records, since every value fits in 32 bits.
TEST_P(WrapZip64, RecordsThatFitAreDropped)
{
    const Zip64Case &c = GetParam();
    TempFolder work;
    RunResult made = RunProgram({"bash", "-o", "pipefail", "-c", c.Command}, {}, "", work.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    std::string source = ReadFile(work / "source.zip");
    // The local header is 30 bytes with the name length at offset 26, so this reads the first
    // extra field's ID. For "a.txt" that is at 35; for "-" it is at 31. 0x0001 is the ZIP64 extra
    // field.
    ASSERT_EQ(U16(source, 30 + U16(source, 26)), 0x0001) << "the fixture has no ZIP64 field";
    MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});

    std::string file = ReadFile(work / "out.exe");
    std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, c.Name);
    EXPECT_EQ(EntryContent(entries[0]), c.Content);
    EXPECT_EQ(entries[0].UncompressedSize, c.Content.size());
    // The descriptor flag must also be gone once sizes sit in the local header.
    EXPECT_EQ(entries[0].Flags & 8, 0);
    // Walks the extra fields, each a 2-byte ID and 2-byte size followed by that many bytes. No ID
    // may be 0x0001.
    for (size_t at = 0; at + 4 <= entries[0].LocalExtra.size(); at += 4 + U16(entries[0].LocalExtra, at + 2))
        EXPECT_NE(U16(entries[0].LocalExtra, at), 0x0001) << "no ZIP64 field is left";
    // PK\x06\x06 is the ZIP64 end-of-central-directory record signature.
    EXPECT_EQ(file.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no ZIP64 end record is left";
    RunResult unzip = RunProgram({"unzip", "-t", (work / "out.exe").string()});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
}

INSTANTIATE_TEST_SUITE_P(Writers, WrapZip64, testing::ValuesIn(Zip64Cases),
                         [](const testing::TestParamInfo<Zip64Case> &info) { return info.param.Label; });

// ZIP64 end records beside a plain end record that holds every value, also
// behind other data (which shifts the locator's offset), and ZIP64 sizes
// that fit in the central header.
TEST(WrapFixture, Zip64RecordsWithSmallValuesAreDropped)
{
    // One entry carries ZIP64 sizes small enough for the central header. The final argument to
    // MakeFixtureZip adds the ZIP64 end records this test is about.
    FixtureEntry sized = Named("sized.txt", MadeOnUnix);
    sized.Zip64Sizes = true;
    // It runs once with no prefix and once behind 700 bytes, which moves every offset, including
    // the locator's.
    for (const std::string &prefix : {std::string(), std::string(700, 'x')}) {
        TempFolder work;
        WriteFile(work / "source.zip", MakeFixtureZip({Named("plain.txt", MadeOnUnix), sized}, prefix, "", true));
        RunResult made = MakeSfx(TestStubPath(), work / "out.exe", {"--zip", (work / "source.zip").string()});
        ASSERT_EQ(made.ExitCode, 0) << made.Err;
        std::string file = ReadFile(work / "out.exe");
        std::vector<WalkedEntry> entries = WalkLikeStub(file, RecordView(file).ArchiveOffset);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(EntryContent(entries[0]), "content of plain.txt");
        EXPECT_EQ(EntryContent(entries[1]), "content of sized.txt");
        // PK\x06\x07 is the ZIP64 locator signature.
        EXPECT_EQ(file.find(std::string("PK\x06\x07", 4)), std::string::npos) << "no locator is left";
        RunResult unzip = RunProgram({"unzip", "-t", (work / "out.exe").string()});
        EXPECT_EQ(unzip.ExitCode, 0) << unzip.Out << unzip.Err;
    }
}

} // namespace

namespace {

// Names that the stub refuses, and names that Windows cannot create, are
// refused by --zip before anything is written; the stub would stop at them
// part-way through, after the files before them were written. A Unicode
// Path field counts, since its name is the one that is stored.
TEST(WrapRefusal, NamesTheStubWouldRefuse)
{
    // Names covering parent paths, drive and UNC prefixes, a stream colon, reserved device names,
    // control and NUL bytes, and characters Windows forbids in names.
    const std::string names[] = {
        "../evil.txt",
        "docs/../../evil.txt",
        "C:\\evil.txt",
        "\\\\server\\share\\evil.txt",
        "notes.txt:stream",
        "dir/CON.txt",
        "dir/lpt1",
        "control\x01.txt",
        std::string("nul\0byte.txt", 12),
        "what?.txt",
        "star*.txt",
        "less<more>.txt",
        "say \"cheese\".txt",
        "pipe|.txt",
    };
    // Each name is tried both as the stored name and as the Unicode Path name of "plain.txt". A
    // good first.txt entry comes before it, so the refusal has to happen before anything is
    // written.
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        for (bool inUnicodePath : {false, true}) {
            TempFolder work;
            FixtureEntry entry{inUnicodePath ? "plain.txt" : name, "content"};
            if (inUnicodePath)
                entry = WithUnicodePath(entry, name);
            WriteFile(work / "source.zip", MakeFixtureZip({Named("first.txt", MadeOnUnix), entry}));
            RunResult made = RunProgram({SfxmakePath().string(), "--stub", TestStubPath().string(), "-o",
                                         (work / "out.exe").string(), "--zip", (work / "source.zip").string()});
            // Exit code 1 and the refusal message are required. No partial output file may be left
            // behind.
            EXPECT_EQ(made.ExitCode, 1) << made.Out;
            EXPECT_NE(made.Err.find("the self-extractor refuses it"), std::string::npos) << made.Err;
            EXPECT_FALSE(fs::exists(work / "out.exe"));
        }
    }
}

} // namespace

/* Disk sets (sfxmake --span), read back with independent code: every disk
   holds no more than its size, the program on disk 1 is a PE image whose
   payload section lies inside its file and whose self-check is sealed
   again, no record signature, local header or encryption header (an AES
   entry's salt and verifier) is cut between disks, a cut inside entry data
   leaves a multiple of 4 bytes before the next record, and the segments
   joined in order are an archive that unzip (7-Zip for AES) tests clean and
   that the stub's walk reads back. Then the
   floppy images (mtools as the oracle), the cut planner on made-up
   layouts, and the refusals. */
#include <gtest/gtest.h>

#include <random>

#include "build_error.h"
#include "disk_set/disk_cuts.h"
#include "format/config_record.h"
#include "test_support.h"

namespace {

// Equal to the 64k given to --span below, so each disk's bytes are checked against it; 1000 times
// it is also the input for the 999-disk refusal.
constexpr uint64_t DiskBytes = 65536;   // room for either stub with its settings and a header

// Many small files, so that cuts fall on local headers too, a compressible
// text and a large random file, so that data crosses disks.
std::map<std::string, std::string> MakeInputs(const fs::path &folder)
{
    // A fixed seed gives the same files on each run, and so the same archive layout and the same
    // cuts.
    std::mt19937 generator(20);
    std::map<std::string, std::string> files;
    // 150 files of 100 to 1599 bytes each, since generator() % 1500 lies in 0..1499.
    for (int i = 0; i < 150; i++)
        files["in/small/" + std::to_string(i) + ".bin"] = RandomBytes(100 + generator() % 1500, generator);
    std::string text;
    // Only 50 distinct numbers occur across the 8000 lines, so the text compresses well.
    for (int i = 0; i < 8000; i++)
        text += "segment " + std::to_string(generator() % 50) + " of the set\n";
    files["in/text.txt"] = text;
    // 150000 random bytes do not compress and are more than two 64 KiB disks, so this entry's data
    // spans at least two cuts.
    files["in/random.bin"] = RandomBytes(150000, generator);
    for (const auto &[name, content] : files)
        WriteFile(folder / name, content);
    return files;
}

// Returns disk1, disk2 and so on in order, and stops at the first number with no folder.
std::vector<fs::path> DiskFolders(const fs::path &folder)
{
    std::vector<fs::path> disks;
    while (fs::is_directory(folder / ("disk" + std::to_string(disks.size() + 1))))
        disks.push_back(folder / ("disk" + std::to_string(disks.size() + 1)));
    return disks;
}

// Checks every cut against the records around it; cuts are offsets of the
// joined archive, whose first local header is at `at`.
void ExpectLegalCuts(const std::string &joined, uint64_t at, const std::vector<uint64_t> &cuts)
{
    // A cut counts only when it lies strictly inside [begin, end), so a record may start a disk.
    auto cutInside = [&](uint64_t begin, uint64_t end) {
        return std::any_of(cuts.begin(), cuts.end(), [&](uint64_t cut) { return cut > begin && cut < end; });
    };
    // Walks the local headers in order; the loop ends at the first offset without the local header
    // signature.
    while (U32(joined, at) == 0x04034B50) {
        uint16_t flags = U16(joined, at + 6);
        // Data starts after the 30 fixed bytes, the name (length at +26) and the extra field
        // (length at +28).
        uint64_t dataStart = at + 30 + U16(joined, at + 26) + U16(joined, at + 28);
        // The traditional encryption header is 12 bytes.
        uint64_t headerSize = 12;
        if (U16(joined, at + 8) == 99) {
            std::optional<AesFieldView> field =
                AesFieldOf(joined.substr(at + 30 + U16(joined, at + 26), U16(joined, at + 28)));
            ASSERT_TRUE(field) << "AES entry at " << at << " without its field";
            // The salt is 4 + 4 * Strength bytes, so strength 3 gives 16 + 2 = 18 bytes of header
            // before the data.
            headerSize = 4 + 4 * field->Strength + 2;       // salt and verifier
        }
        // The encryption header is treated as part of the local header only when bit 0 (encrypted)
        // is set.
        uint64_t headerEnd = dataStart + ((flags & 1) ? headerSize : 0);
        // The compressed size at +18 covers the encryption header too, and bit 3 adds a 16-byte
        // data descriptor after the data.
        uint64_t next = dataStart + U32(joined, at + 18) + ((flags & 8) ? 16 : 0);
        std::string name = joined.substr(at + 30, U16(joined, at + 26));
        EXPECT_FALSE(cutInside(at, headerEnd)) << "local header of " << name << " cut";
        // A cut inside data must leave a multiple of 4 before the next record: with next = 1002, a
        // cut at 502 leaves 500 and passes, while 503 leaves 499 and fails.
        for (uint64_t cut : cuts)
            if (cut >= headerEnd && cut < next)
                EXPECT_EQ((next - cut) % 4, 0u) << "data of " << name << " cut at " << cut;
        at = next;
    }
    // For central headers only the 4-byte signature is protected; the rest may be cut. Each header
    // is 46 bytes plus its name, extra and comment lengths (+28, +30, +32).
    while (U32(joined, at) == 0x02014B50) {
        EXPECT_FALSE(cutInside(at, at + 4)) << "central header signature cut at " << at;
        at += 46 + U16(joined, at + 28) + U16(joined, at + 30) + U16(joined, at + 32);
    }
    // The central directory must be followed directly by the end record, or the walk cannot
    // continue.
    ASSERT_EQ(U32(joined, at), 0x06054B50u);
    EXPECT_FALSE(cutInside(at, at + 4)) << "end record signature cut";
}

struct SetCase {
    std::string Label;
    std::string FirstSegment;           // exe or zip
    std::string Encryption;             // --encryption; empty: no password
};

// AES is tested only with the exe as the first segment.
const SetCase SetCases[] = {
    {"ExeFirst", "exe", ""},
    {"ZipFirst", "zip", ""},
    {"ExeFirstEncrypted", "exe", "zipcrypto"},
    {"ZipFirstEncrypted", "zip", "zipcrypto"},
    {"ExeFirstAes", "exe", "aes256"},
};

// Lets gtest show a parameter by its label instead of its bytes.
void PrintTo(const SetCase &c, std::ostream *out)
{
    *out << c.Label;
}

class DiskSet : public testing::TestWithParam<SetCase> {};

TEST_P(DiskSet, SegmentsFitTheirDisksAndJoinIntoTheArchive)
{
    const SetCase &set = GetParam();
    const bool exeFirst = set.FirstSegment == "exe";
    const std::string segment = exeFirst ? "setup.exe" : "setup.zip";
    // The password ends with a newline in the file, and only the line is used.
    const std::string password = set.Encryption.empty() ? "" : "disk pass";
    TempFolder source;
    std::map<std::string, std::string> files = MakeInputs(source.Path());
    WriteFile(source / "pw", password + "\n");
    for (const fs::path &stub : StubsToTest()) {
        SCOPED_TRACE(stub.filename().string());
        TempFolder work;
        std::vector<std::string> arguments{"--span", "64k", "--first-segment", set.FirstSegment,
                                           (source / "in").string()};
        if (!set.Encryption.empty())
            arguments.insert(arguments.end(),
                             {"--password-file", (source / "pw").string(), "--encryption", set.Encryption});
        RunResult made = MakeSfx(stub, work / "setup.exe", arguments);
        std::vector<fs::path> disks = DiskFolders(work.Path());
        // Fewer than 4 disks would leave too few cuts to exercise the rules.
        ASSERT_GE(disks.size(), 4u);

        std::string joined;
        std::vector<uint64_t> cuts;
        bool movedCut = false;
        for (size_t i = 0; i < disks.size(); i++) {
            std::vector<std::string> expected{segment};
            // When the zip comes first, disk 1 holds the program and the first zip segment side by
            // side.
            if (!exeFirst && i == 0)
                expected = {"setup.exe", "setup.zip"};
            ASSERT_EQ(ListFolder(disks[i]), expected) << disks[i];
            uint64_t bytes = 0;
            // The sum covers every file on the disk, so on disk 1 the program counts against the
            // limit as well.
            for (const std::string &name : expected)
                bytes += fs::file_size(disks[i] / name);
            EXPECT_LE(bytes, DiskBytes) << disks[i];
            // A disk before the last that is not full shows that the planner moved a cut back from
            // the full capacity.
            movedCut |= i + 1 < disks.size() && bytes < DiskBytes;
            // The table names every disk, its label and its bytes.
            char line[64];
            // For example, disk 2 with 65530 bytes must appear in the output as "   2  PKBACK# 002
            // 65530  ".
            std::snprintf(line, sizeof line, "%4zu  PKBACK# %03zu   %10llu  ", i + 1, i + 1,
                          static_cast<unsigned long long>(bytes));
            EXPECT_NE(made.Out.find(line), std::string::npos) << line << " not in:\n" << made.Out;
            // Only the segment files are joined, so with the zip first the joined bytes are a
            // plain zip without the program.
            joined += ReadFile(disks[i] / segment);
            cuts.push_back(joined.size());
        }
        // The last size is the end of the set, not a cut.
        cuts.pop_back();
        EXPECT_TRUE(movedCut) << "no cut had to move: the layout tests nothing";

        std::string program = ReadFile(disks[0] / "setup.exe");
        PeView pe(program);
        RecordView record(program);
        const PeSection &payload = pe.Sections.back();
        EXPECT_EQ(payload.Name, "_korvel_");
        EXPECT_EQ(payload.SizeOfRawData % pe.FileAlignment, 0u);
        EXPECT_LE(payload.PointerToRawData + payload.SizeOfRawData, program.size())
            << "a section that runs past the end of its file is not loaded";
        EXPECT_EQ(record.SfxFlags & (SFX_SPANNED | SFX_FIRST_SEGMENT_EXE),
                  exeFirst ? SFX_SPANNED | SFX_FIRST_SEGMENT_EXE : SFX_SPANNED);
        // NtOffset + 248 is the end of the PE32 headers: a 4-byte signature, a 20-byte file header
        // and a 224-byte optional header.
        EXPECT_EQ(record.SelfCrc, SelfCheckCrc(program, record, pe.NtOffset + 248));
        if (!exeFirst) {
            // With the zip first the program ends at its payload section and carries no archive
            // bytes.
            EXPECT_EQ(program.size(), payload.PointerToRawData + payload.SizeOfRawData);
            EXPECT_EQ(record.EndRecordOffset, 0u) << "the end record is in the .zip segments";
        }

        // With the exe first the joined bytes begin with the program, so the archive starts at
        // ArchiveOffset; otherwise it starts at 0.
        uint64_t archiveStart = exeFirst ? record.ArchiveOffset : 0;
        ExpectLegalCuts(joined, archiveStart, cuts);
        fs::path joinedPath = work / (exeFirst ? "joined.exe" : "joined.zip");
        WriteFile(joinedPath, joined);
        if (set.Encryption == "aes256") {
            // Info-ZIP unzip reads no AES entries.
            RunResult test = RunProgram({"7zz", "t", "-tzip", "-p" + password, joinedPath.string()});
            EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
            EXPECT_NE(test.Out.find("Everything is Ok"), std::string::npos) << test.Out;
        } else {
            RunResult test = RunProgram({"unzip", "-P", password, "-t", joinedPath.string()});
            EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
            EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;
        }
        size_t found = 0;
        for (const WalkedEntry &entry : WalkLikeStub(joined, archiveStart)) {
            // Folder entries carry no content to compare.
            if (entry.Name.back() == '/')
                continue;
            EXPECT_EQ(EntryContent(entry, password), files[entry.Name]) << entry.Name;
            found++;
        }
        // The count proves that every input file was read back, not just those that were found.
        EXPECT_EQ(found, files.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskSet, testing::ValuesIn(SetCases),
                         [](const testing::TestParamInfo<SetCase> &info) { return info.param.Label; });

TEST(DiskSetImages, LabelledFloppiesHoldEachDisk)
{
    TempFolder source, work;
    std::mt19937 generator(3);
    // 500000 incompressible bytes exceed one 368640-byte floppy, so two disks are expected.
    WriteFile(source / "in/random.bin", RandomBytes(500000, generator));
    RunResult made = MakeSfx(TestStubPath(), work / "setup.exe",
                             {"--span", "360k", "--first-segment", "zip", "--span-images", (source / "in").string()});
    std::vector<fs::path> disks = DiskFolders(work.Path());
    ASSERT_EQ(disks.size(), 2u);
    for (size_t i = 0; i < disks.size(); i++) {
        fs::path image = work / ("disk" + std::to_string(i + 1) + ".img");
        ASSERT_TRUE(fs::is_regular_file(image));
        EXPECT_EQ(fs::file_size(image), 360u * 1024);
        // mlabel -s prints the label without changing it.
        RunResult label = RunProgram({"mlabel", "-s", "-i", image.string(), "::"});
        EXPECT_EQ(label.Out, " Volume label is PKBACK# 00" + std::to_string(i + 1) + "\n") << label.Err;
        RunResult listing = RunProgram({"mdir", "-b", "-i", image.string(), "::"});
        // mdir -b prints bare paths; only disk 1 has the program.
        std::string expected = i == 0 ? "::/setup.exe\n::/setup.zip\n" : "::/setup.zip\n";
        EXPECT_EQ(listing.Out, expected) << listing.Err;
        for (const std::string &name : ListFolder(disks[i])) {
            RunResult copy = RunProgram({"mtype", "-i", image.string(), "::" + name});
            // mtype writes the file's bytes to standard output, which are compared with the disk
            // folder's copy.
            EXPECT_TRUE(copy.Out == ReadFile(disks[i] / name)) << name << " differs on the image";
        }
    }
}

// The planner on a made-up layout: a header, data that ends at 1002, a
// second header, data, a central header and the end record.
const std::vector<StreamUnit> Units = {
    {0, 100, StreamUnit::Whole, "the first header"},
    {100, 1002, StreamUnit::Data, "the first data"},
    {1002, 1050, StreamUnit::Whole, "the second header"},
    {1050, 2000, StreamUnit::Data, "the second data"},
    {2000, 2046, StreamUnit::Signed, "a central header"},
    {2046, 2068, StreamUnit::Signed, "the end record"},
};

struct CutCase {
    std::string Label;
    uint64_t FirstCapacity, Capacity;
    std::vector<uint64_t> Ends;         // empty: refused
    std::string Refusal;
};

// DataLeavesAMultipleOf4: 1002 - 503 = 499, so the cut moves to 502, leaving 500. EveryDiskFilled:
// 600 moves to 598 (404 left), 598 + 700 = 1298 moves to 1296 (704 left), 1296 + 700 = 1996 leaves
// 4, and the last disk ends at 2068.
const CutCase CutCases[] = {
    {"OneDisk", 5000, 5000, {2068}, ""},
    {"DataLeavesAMultipleOf4", 503, 5000, {502, 2068}, ""},
    {"HeaderMovesWhole", 1020, 5000, {1002, 2068}, ""},
    {"SignatureMovesWhole", 2002, 5000, {2000, 2068}, ""},
    {"AfterASignatureAnywhere", 2010, 5000, {2010, 2068}, ""},
    {"EveryDiskFilled", 600, 700, {598, 1296, 1996, 2068}, ""},
    {"HeaderLargerThanTheRoomLeft", 101, 5000, {}, "cannot hold the first header"},
    {"HeaderLargerThanALaterDisk", 1002, 40, {}, "cannot hold the second header"},
    {"TooManyDisks", 500, 500, {}, "more than 4 disks"},
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.Label;
}

class CutPlan : public testing::TestWithParam<CutCase> {};

TEST_P(CutPlan, LatestAllowedCut)
{
    const CutCase &c = GetParam();
    try {
        // The planner covers 0 to 2068 with at most 4 disks, which matches the refusal message
        // "more than 4 disks"; the ends returned include the final 2068.
        std::vector<uint64_t> ends = PlanCuts(Units, 0, 2068, c.FirstCapacity, c.Capacity, 4);
        EXPECT_TRUE(c.Refusal.empty()) << "accepted";
        EXPECT_EQ(ends, c.Ends);
    } catch (const BuildError &error) {
        EXPECT_NE(std::string(error.what()).find(c.Refusal), std::string::npos) << error.what();
        EXPECT_TRUE(c.Ends.empty()) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CutPlan, testing::ValuesIn(CutCases),
                         [](const testing::TestParamInfo<CutCase> &info) { return info.param.Label; });

struct SpanRefusal {
    std::string Label;
    // The output file's name, under the work folder.
    std::vector<std::string> Arguments;     // after -o <work>/setup.exe and the input
    std::string Message;
    int ExitCode;
    std::string Output = "setup.exe";
};

const SpanRefusal SpanRefusals[] = {
    {"TooSmallForDisk1", {"--span", "20000"}, "cannot hold what disk 1 needs", 1},
    {"ImagesOfANonFloppySize", {"--span", "100k", "--span-images"}, "needs a standard floppy size", 1},
    {"ProgramNotNamedExe", {"--span", "1.44M"}, "must end in .exe", 1, "setup.bin"},
    {"NotASize", {"--span", "12q"}, "not a disk size", 2},
    {"ZeroBytes", {"--span", "0"}, "1 byte to 4 GiB", 2},
    {"FirstSegmentWithoutSpan", {"--first-segment", "zip"}, "requires --span", 2},
    {"EarlierSetInTheWay", {"--span", "1.44M"}, "disk1 already exists", 1},
    {"MoreThan999Disks", {"--span", "64k", "-l", "0"}, "more than 999 disks", 1},
};

void PrintTo(const SpanRefusal &c, std::ostream *out)
{
    *out << c.Label;
}

class SpanRefused : public testing::TestWithParam<SpanRefusal> {};

TEST_P(SpanRefused, ClearMessageAndNothingLeftBehind)
{
    const SpanRefusal &c = GetParam();
    TempFolder source, work;
    WriteFile(source / "in/a.txt", "a");
    if (c.Label == "MoreThan999Disks")
        WriteFile(source / "in/big.bin", std::string(1000 * DiskBytes, '\0'));
    if (c.Label == "EarlierSetInTheWay")
        WriteFile(work / "disk1/setup.exe", "earlier");
    // The listing must be the same afterwards, so a refused run leaves no new file or folder
    // behind.
    std::vector<std::string> before = ListFolder(work.Path());
    std::vector<std::string> argv{SfxmakePath().string(), "--stub", TestStubPath().string(), "-o",
                                  (work / c.Output).string(), (source / "in").string()};
    argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
    RunResult result = RunProgram(argv);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    EXPECT_EQ(ListFolder(work.Path()), before) << "left behind, or an earlier set changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpanRefused, testing::ValuesIn(SpanRefusals),
                         [](const testing::TestParamInfo<SpanRefusal> &info) { return info.param.Label; });

} // namespace

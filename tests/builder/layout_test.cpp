/* The finished file's layout, read back with independent code: the
   configuration record, the self-check CRC and its range, the payload
   section and the PE fields sfxmake changes, and that nothing else of the
   stub changes. Run with the stand-in stub and, when built, the real one. */
#include <gtest/gtest.h>


#include "format/config_record.h"
#include "test_support.h"

namespace {

const std::string Marker("DRX\001sfx\002", 8);

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

class Layout : public testing::TestWithParam<fs::path> {
protected:
    void SetUp() override
    {
        WriteFile(folder / "in/a.txt", "hello");
        WriteFile(folder / "in/sub/noise.bin", RandomBytes(300000, 1));
        stub = ReadFile(GetParam());
    }

    TempFolder folder;
    std::string stub;
};

TEST_P(Layout, RecordFieldsDescribeTheFile)
{
    fs::path out = folder / "out.exe";
    MakeSfx(GetParam(), out,
            {(folder / "in").string(), "--folder", "C:\\Out", "--message", "Go?", "--message-buttons", "yesno",
             "--caption", "My caption", "--info", "About", "--auto", "--overwrite", "--setup-title"});
    std::string file = ReadFile(out);
    RecordView record(file);
    PeView pe(file);

    EXPECT_EQ(record.Offset, stub.find(Marker)) << "the record stays where the stub has it";
    EXPECT_EQ(file.find(Marker, record.Offset + 1), std::string::npos);
    const std::string settings("C:\\Out\0\0Go?\0My caption\0About\0", 29);
    EXPECT_EQ(record.SettingsOffset, pe.Sections.back().PointerToRawData);
    EXPECT_EQ(file.substr(record.SettingsOffset, settings.size()), settings);
    EXPECT_EQ(record.ArchiveOffset, record.SettingsOffset + settings.size());
    EXPECT_EQ(U32(file, record.ArchiveOffset), 0x04034B50u) << "the archive starts with a local header";
    EXPECT_EQ(U32(file, record.EndRecordOffset), 0x06054B50u);
    EXPECT_EQ(record.EndRecordOffset + 22 + U16(file, record.EndRecordOffset + 20), file.size());
    EXPECT_EQ(record.TotalSize, 5u + 300000u);
    EXPECT_EQ(record.SfxFlags, SFX_PROMPT_ASK | SFX_CUSTOM_CAPTION | SFX_SETUP_CAPTION | SFX_AUTO |
                                   SFX_OVERWRITE_DEFAULT | SFX_CRC_AFTER_HEADERS);
    EXPECT_NE(record.CompleteMark, 0);
    EXPECT_EQ(record.EntryPointRva, pe.AddressOfEntryPoint);
    EXPECT_EQ(record.EntryPointRva, PeView(stub).AddressOfEntryPoint);
    EXPECT_EQ(record.SelfCrc, SelfCheckCrc(file, record, pe.NtOffset + 248));
}

struct SelfCheckCase {
    std::vector<std::string> Options;
    bool Checked;                       // SelfCrc is not 0
    bool AfterHeaders;                  // the range starts after the NT headers, and the flag says so
};

TEST_P(Layout, SelfCheckRangeFollowsTheOption)
{
    const SelfCheckCase cases[] = {
        {{}, true, true},                                           // the default
        {{"--self-check", "after-headers"}, true, true},
        {{"--self-check", "file"}, true, false},
        {{"--self-check", "none"}, false, false},
        {{"--self-check", "file", "--flags", "800"}, true, true},   // the raw flag decides where the stub starts
    };
    for (const SelfCheckCase &c : cases) {
        fs::path out = folder / "out.exe";
        std::vector<std::string> arguments{(folder / "in").string()};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        MakeSfx(GetParam(), out, arguments);
        std::string file = ReadFile(out);
        RecordView record(file);
        uint64_t afterHeaders = PeView(file).NtOffset + 248;
        std::string shown = c.Options.empty() ? "default" : c.Options[1];
        EXPECT_EQ((record.SfxFlags & SFX_CRC_AFTER_HEADERS) != 0, c.AfterHeaders) << shown;
        if (!c.Checked) {
            EXPECT_EQ(record.SelfCrc, 0u) << shown;
            continue;
        }
        uint64_t start = c.AfterHeaders ? afterHeaders : 0;
        uint64_t other = c.AfterHeaders ? 0 : afterHeaders;
        EXPECT_EQ(record.SelfCrc, SelfCheckCrc(file, record, start)) << shown;
        EXPECT_NE(record.SelfCrc, SelfCheckCrc(file, record, other)) << shown;
    }
}

TEST_P(Layout, PayloadSectionIsLastAndMapsOnlyTheSettings)
{
    fs::path out = folder / "out.exe";
    MakeSfx(GetParam(), out, {(folder / "in").string(), "--info", "x"});
    std::string file = ReadFile(out);
    PeView before(stub), after(file);
    RecordView record(file);

    ASSERT_EQ(after.NumberOfSections, before.NumberOfSections + 1);
    const PeSection &payload = after.Sections.back();
    EXPECT_EQ(payload.Name, "_korvel_");
    EXPECT_EQ(payload.Characteristics, 0x42000040u);
    // Hardening checks and scanners flag a section that is both writable
    // and executable; the finished file must have none.
    for (const PeSection &section : after.Sections)
        EXPECT_FALSE((section.Characteristics & 0x80000000u) && (section.Characteristics & 0x20000000u))
            << section.Name;
    EXPECT_EQ(payload.PointerToRawData % after.FileAlignment, 0u);
    EXPECT_EQ(payload.PointerToRawData, AlignUp(stub.size(), after.FileAlignment));
    EXPECT_EQ(uint64_t(payload.PointerToRawData) + payload.SizeOfRawData, file.size());
    EXPECT_EQ(file.size() % after.FileAlignment, 0u);
    // 300 KB of archive, yet only the 7-byte settings block is mapped.
    EXPECT_GT(payload.VirtualSize, 0u);
    EXPECT_LE(payload.VirtualSize, 16u);
    uint64_t imageEnd = 0;
    for (const PeSection &section : before.Sections)
        imageEnd = std::max<uint64_t>(imageEnd, AlignUp(uint64_t(section.VirtualAddress) +
                                                            std::max(section.VirtualSize, section.SizeOfRawData),
                                                        before.SectionAlignment));
    EXPECT_EQ(payload.VirtualAddress, imageEnd);
    EXPECT_EQ(after.SizeOfImage, AlignUp(uint64_t(payload.VirtualAddress) + payload.VirtualSize, after.SectionAlignment));
    EXPECT_EQ(after.CheckSum, 0u);
    EXPECT_LE(payload.HeaderOffset + 40, after.SizeOfHeaders);

    // Every other byte of the stub is as it was; the gap up to the payload is zero.
    std::string expected = stub, actual = file.substr(0, stub.size());
    auto blank = [&](uint64_t offset, uint64_t length) {
        expected.replace(offset, length, length, '\0');
        actual.replace(offset, length, length, '\0');
    };
    blank(after.NtOffset + 6, 2);                       // NumberOfSections
    blank(after.NtOffset + 24 + 56, 4);                 // SizeOfImage
    blank(after.NtOffset + 24 + 64, 4);                 // CheckSum
    blank(payload.HeaderOffset, 40);                    // the new section header
    blank(record.Offset + 8, 52);                       // the record after its marker
    EXPECT_TRUE(expected == actual) << "a stub byte outside the patched fields changed";
    EXPECT_EQ(file.substr(stub.size(), payload.PointerToRawData - stub.size()),
              std::string(payload.PointerToRawData - stub.size(), '\0'));
}

std::string StubName(const testing::TestParamInfo<fs::path> &info)
{
    return info.param == TestStubPath() ? "StandInStub" : "RealStub";
}

INSTANTIATE_TEST_SUITE_P(Stubs, Layout, testing::ValuesIn(StubsToTest()), StubName);

} // namespace

namespace {

// A computed CRC of 0 would read as "no self-check". The information text is
// chosen, by solving the CRC's linear equations over its letters, so that the
// range's CRC comes out as 0; sfxmake must still store a nonzero SelfCrc that
// the range matches (it changes a reserved byte of the record).
TEST(SelfCrc, NeverZero)
{
    TempFolder work;
    WriteFile(work / "a.txt", "a");
    const size_t letters = 48;          // 'A' or 'C' each: one bit of freedom per letter
    auto build = [&](const std::string &info) {
        MakeSfx(TestStubPath(), work / "out.exe", {(work / "a.txt").string(), "--info", info});
        return ReadFile(work / "out.exe");
    };
    std::string file = build(std::string(letters, 'A'));
    RecordView record(file);
    uint64_t start = PeView(file).NtOffset + 248;
    uint64_t infoAt = record.ArchiveOffset - 1 - letters;
    uint32_t baseline = SelfCheckCrc(file, record, start);

    // Flipping letter j changes the CRC by the same value whatever the other
    // letters are: an XOR basis over those values (one per highest bit)
    // tells which letters to flip to cancel the baseline.
    uint32_t basis[32] = {};
    uint64_t basisLetters[32] = {};
    for (size_t j = 0; j < letters; j++) {
        std::string flipped = file;
        flipped[infoAt + j] = 'C';
        uint32_t effect = SelfCheckCrc(flipped, record, start) ^ baseline;
        uint64_t used = uint64_t(1) << j;
        for (int bit = 31; bit >= 0 && effect; bit--) {
            if (!(effect >> bit & 1))
                continue;
            if (!basis[bit]) {
                basis[bit] = effect;
                basisLetters[bit] = used;
                break;
            }
            effect ^= basis[bit];
            used ^= basisLetters[bit];
        }
    }
    uint32_t target = baseline;
    uint64_t chosen = 0;
    for (int bit = 31; bit >= 0; bit--)
        if ((target >> bit & 1) && basis[bit]) {
            target ^= basis[bit];
            chosen ^= basisLetters[bit];
        }
    ASSERT_EQ(target, 0u) << "no choice of letters gives CRC 0";
    std::string info(letters, 'A');
    for (size_t j = 0; j < letters; j++)
        if (chosen >> j & 1)
            info[j] = 'C';

    std::string forced = file;
    forced.replace(infoAt, letters, info);
    ASSERT_EQ(SelfCheckCrc(forced, record, start), 0u) << "the test's own arithmetic";
    std::string built = build(info);
    RecordView result(built);
    EXPECT_NE(result.SelfCrc, 0u);
    EXPECT_EQ(result.SelfCrc, SelfCheckCrc(built, result, start));
}

} // namespace

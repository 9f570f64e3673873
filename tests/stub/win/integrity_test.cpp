// Windows unit tests of the checks that start-up runs on its own file: the
// record signatures, the self-check, the settings block, the end record and
// the entry point. Each works on a small file that the test writes.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "message_box_recorder.h"
#include "test_files.h"
#include "stub/messages/catalogue_ids.h"
#include "stub/startup/startup.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Compared character for character with the box text, the double spaces included.
const char kHeaderCorrupt[] =
    "Korvel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

// A bitwise CRC-32 of the ZIP format, independent of the program's table.
uint32_t ReferenceCrc(const unsigned char *bytes, size_t length)
{
    // Reflected CRC-32 with polynomial 0xEDB88320, started at all ones and inverted at the end,
    // one bit at a time.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutU32(Bytes &bytes, size_t offset, uint32_t value)
{
    // Little-endian, overwriting four bytes; the vector must already reach offset + 4.
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (unsigned char)(value >> (8 * i));
}

// Opens the file as ArchiveHandle, as start-up does with its own file.
class OwnFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetMessageBoxes();
        // ConfigRecord is global and the tests change its fields, so the whole record is saved and
        // put back in TearDown.
        savedRecord_ = ConfigRecord;
    }
    void TearDown() override
    {
        Close();
        ConfigRecord = savedRecord_;
    }
    void Open(const Bytes &bytes)
    {
        // Closes any earlier handle first, since the same file is written again and then reopened.
        Close();
        std::string path = scratch_.Write("own.exe", bytes);
        // Opened read-only and with writes denied, as start-up opens its own file; the value is
        // checked against HFILE_ERROR just below.
        ArchiveHandle = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
        ASSERT_NE(ArchiveHandle, HFILE_ERROR);
    }
    void Close()
    {
        // Both 0 and HFILE_ERROR mean nothing is open; 0 is left afterwards, the value the tests
        // check for "no file open".
        if (ArchiveHandle && ArchiveHandle != HFILE_ERROR)
            _lclose(ArchiveHandle);
        ArchiveHandle = 0;
    }
    // The last message box must be the header-corrupt one, without owner.
    static void ExpectHeaderCorrupt(const std::string &what)
    {
        // An assertion, so that back() is never called on an empty list; inside this helper it
        // returns from the helper only.
        ASSERT_FALSE(RecordedBoxes.empty()) << what;
        EXPECT_EQ(RecordedBoxes.back().text, kHeaderCorrupt) << what;
        EXPECT_EQ(RecordedBoxes.back().caption, "Korvel Self-Extractor") << what;
        EXPECT_EQ(RecordedBoxes.back().type, (UINT)MB_ICONERROR) << what;
        EXPECT_EQ(RecordedBoxes.back().owner, nullptr) << what;
    }

    ScratchFolder scratch_;

private:
    SfxConfigRecord savedRecord_;
};

// --- Record signatures -----------------------------------------------------------

TEST(SignatureTest, ComposedFromTheirTails)
{
    ComposeSignatures();
    EXPECT_EQ(memcmp(SIG_LOCAL, "PK\x03\x04", 4), 0);
    EXPECT_EQ(memcmp(SIG_CENTRAL, "PK\x01\x02", 4), 0);
    EXPECT_EQ(memcmp(SIG_END, "PK\x05\x06", 4), 0);
    EXPECT_EQ(memcmp(SIG_SPAN, "PK\x07\x08", 4), 0);
    EXPECT_EQ(memcmp(SIG_SPAN_ONE, "PK00", 4), 0);
}

// --- Self-check --------------------------------------------------------------------

// A made-up image of 1,024 bytes: e_lfanew 0x80, the marker at 0x200 followed
// by the CRC over the range with those four bytes taken as zero.
struct Image {
    // The image is 1,024 bytes. 0x80 is written into the 0x3C slot as the offset of the NT
    // headers, and the marker sits at 0x200, with its CRC slot 8 bytes further on.
    static const uint32_t kSize = 1024, kNtHeaders = 0x80, kMarker = 0x200;
    Bytes bytes;
    explicit Image(bool afterHeaders)
    {
        bytes.resize(kSize);
        // A repeating byte pattern fills the image, so the range is not all one value and a
        // changed byte alters the CRC.
        for (uint32_t i = 0; i < kSize; i++)
            bytes[i] = (unsigned char)(i * 7 + 3);
        PutU32(bytes, 0x3C, kNtHeaders);
        memcpy(&bytes[kMarker], ConfigRecord.Marker, SFX_MARKER_LENGTH);
        // The CRC slot is zeroed before the CRC is taken, since the check counts those four bytes
        // as zero.
        PutU32(bytes, kMarker + 8, 0);
        // With afterHeaders the range starts after the NT headers, at 0x80 + SFX_NT_HEADERS_SIZE;
        // the DOS stub and the headers then lie outside it.
        uint32_t start = afterHeaders ? kNtHeaders + SFX_NT_HEADERS_SIZE : 0;
        crc = ReferenceCrc(&bytes[start], kSize - start);
        // Stored in the slot, and also kept in crc, which the test passes to SelfCheck.
        PutU32(bytes, kMarker + 8, crc);
    }
    uint32_t crc;
};

TEST_F(OwnFileTest, SelfCheckPassesOnlyWhileTheRangeIsUnchanged)
{
    // kMarker + 9 falls inside the CRC slot, which counts as zero, so flipping it still passes;
    // the range always runs to kSize, so its last byte counts in both modes.
    struct { bool afterHeaders; int changedByte; bool passes; const char *what; } cases[] = {
        {false, -1, true, "unchanged"},
        {false, Image::kMarker + 9, true, "a byte of SelfCrc itself"},
        {false, 0x10, false, "a byte of the DOS stub"},
        {false, Image::kSize - 1, false, "the last byte of the range"},
        {true, -1, true, "unchanged, after the headers"},
        {true, 0x10, true, "the DOS stub, outside the range"},
        {true, Image::kNtHeaders + 8, true, "the NT headers, outside the range"},
        {true, Image::kNtHeaders + SFX_NT_HEADERS_SIZE, false, "the first byte of the section table"},
        {true, Image::kSize - 1, false, "the last byte of the range"},
    };
    for (const auto &c : cases) {
        Image image(c.afterHeaders);
        if (c.changedByte >= 0)
            image.bytes[c.changedByte] ^= 0x40;
        // The flag alone chooses where the range starts.
        ConfigRecord.SfxFlags = c.afterHeaders ? SFX_CRC_AFTER_HEADERS : 0;
        Open(image.bytes);
        // Cleared after Open, so the only boxes recorded are the ones SelfCheck shows.
        ResetMessageBoxes();
        // RecoveryCodeOf runs the call and gives 0 when it returns normally, or the recovery code
        // it ends with.
        int code = RecoveryCodeOf([&] { SelfCheck(Image::kSize, image.crc, ConfigRecord.Marker); });
        if (c.passes) {
            EXPECT_EQ(code, 0) << c.what;
            EXPECT_TRUE(RecordedBoxes.empty()) << c.what;
        } else {
            EXPECT_EQ(code, RECOVERY_FATAL) << c.what;
            ExpectHeaderCorrupt(c.what);
        }
    }
}

TEST_F(OwnFileTest, SelfCheckRefusesInconsistentRanges)
{
    Image image(false);
    Bytes noMarker = image.bytes;
    // One flipped byte is enough for the marker not to be found.
    noMarker[Image::kMarker] ^= 1;
    // The marker in the last 8 bytes of the range would put SelfCrc past it.
    Bytes markerAtEnd(64, 0x55);
    // The marker sits at 56, so its CRC slot, 8 bytes on at 64, starts at the end of the 64-byte
    // range.
    memcpy(&markerAtEnd[56], ConfigRecord.Marker, SFX_MARKER_LENGTH);
    Bytes lfanewTooFar = Image(true).bytes;
    // The range then starts at 0x3A0 + SFX_NT_HEADERS_SIZE = kSize, which leaves nothing to check.
    PutU32(lfanewTooFar, 0x3C, Image::kSize - SFX_NT_HEADERS_SIZE);
    Bytes lfanewHuge = Image(true).bytes;
    // Adding the header size to 0xFFFFFFF0 wraps past 32 bits, to a start that would be small.
    PutU32(lfanewHuge, 0x3C, 0xFFFFFFF0u);

    // Every row must end in RECOVERY_FATAL together with the header-corrupt box.
    struct { const Bytes *file; uint32_t rangeEnd; uint32_t flags; const char *what; } cases[] = {
        {&noMarker, Image::kSize, 0, "marker missing"},
        {&image.bytes, 0, 0, "empty range"},
        {&image.bytes, 11, 0, "range too short for marker and CRC"},
        {&image.bytes, Image::kSize + 1, 0, "range past the end of the file"},
        {&markerAtEnd, 64, 0, "marker in the last bytes of the range"},
        {&lfanewTooFar, Image::kSize, SFX_CRC_AFTER_HEADERS, "start at the end of the range"},
        {&lfanewHuge, Image::kSize, SFX_CRC_AFTER_HEADERS, "start wraps around"},
    };
    for (const auto &c : cases) {
        ConfigRecord.SfxFlags = c.flags;
        Open(*c.file);
        ResetMessageBoxes();
        int code = RecoveryCodeOf([&] { SelfCheck(c.rangeEnd, image.crc, ConfigRecord.Marker); });
        EXPECT_EQ(code, RECOVERY_FATAL) << c.what;
        ExpectHeaderCorrupt(c.what);
    }
}

// --- Settings block ------------------------------------------------------------------

class SettingsBlockTest : public OwnFileTest {
protected:
    void SetUp() override
    {
        OwnFileTest::SetUp();
        // Cleared before each test, so every one runs with it at 0.
        SpannedArchive = 0;
        EmptyDestinations();
    }
    void TearDown() override
    {
        EmptyDestinations();
        OwnFileTest::TearDown();
    }
    // As start-up leaves them before the block is read.
    static void EmptyDestinations()
    {
        DestinationFolder[0] = 0;
        // Both buffers hold their maximum plus a terminator, so the whole space is zeroed.
        memset(CustomCaption, 0, SFX_CAPTION_MAX + 1);
        memset(InfoText, 0, SFX_INFO_MAX + 1);
        // PreExtractMessage is released with LocalFree and set to null, so each read starts with
        // no message.
        if (PreExtractMessage)
            LocalFree(PreExtractMessage);
        PreExtractMessage = nullptr;
    }
    // Writes a file with 16 bytes in front of the block and 16 after it (the
    // archive), and points the record at the block.
    void Prepare(const std::string &block, uint32_t flags)
    {
        EmptyDestinations();
        ResetMessageBoxes();
        // The bytes before and after the block are 'S' and 'A'. Prepare points SettingsOffset at
        // the block and ArchiveOffset just past it, the span the tests treat as the block.
        std::string file = std::string(16, 'S') + block + std::string(16, 'A');
        Open(Bytes(file.begin(), file.end()));
        ConfigRecord.SettingsOffset = 16;
        ConfigRecord.ArchiveOffset = 16 + (uint32_t)block.size();
        ConfigRecord.SfxFlags = flags;
    }
    static std::string Block(const std::string &folder, const std::string &message,
                             const std::string &caption, const std::string &info)
    {
        // Five NUL-terminated strings in this order: folder, a reserved string, message, caption,
        // info.
        return folder + '\0' + "reserved" + '\0' + message + '\0' + caption + '\0' + info + '\0';
    }
};

TEST_F(SettingsBlockTest, FillsTheFourDestinations)
{
    // Without SFX_CUSTOM_CAPTION the caption stays empty even when the block holds one, and an
    // empty message leaves PreExtractMessage null.
    struct { uint32_t flags; std::string block; const char *folder, *message, *caption, *info; } cases[] = {
        {SFX_CUSTOM_CAPTION, Block("C:\\out", "Hello", "My caption", "Info"), "C:\\out", "Hello", "My caption", "Info"},
        {0, Block("C:\\out", "Hello", "My caption", "Info"), "C:\\out", "Hello", "", "Info"},
        {SFX_CUSTOM_CAPTION, Block("", "", "", ""), "", nullptr, "", ""},
        {0, Block(".", "", "", "only info"), ".", nullptr, "", "only info"},
    };
    for (const auto &c : cases) {
        Prepare(c.block, c.flags);
        ASSERT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), 0);
        EXPECT_STREQ(DestinationFolder, c.folder);
        // Asserting first keeps a null message from reaching the string comparison below.
        if (c.message)
            ASSERT_NE(PreExtractMessage, nullptr) << c.message;
        EXPECT_STREQ(PreExtractMessage ? PreExtractMessage : nullptr, c.message);
        EXPECT_STREQ(CustomCaption, c.caption);
        EXPECT_STREQ(InfoText, c.info);
    }
}

TEST_F(SettingsBlockTest, NoBlockLeavesEverythingEmpty)
{
    Prepare(Block("C:\\out", "Hello", "Caption", "Info"), SFX_CUSTOM_CAPTION);
    // An offset of 0 means there is no block; nothing is read and everything stays empty.
    ConfigRecord.SettingsOffset = 0;
    ASSERT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), 0);
    EXPECT_STREQ(DestinationFolder, "");
    EXPECT_EQ(PreExtractMessage, nullptr);
    EXPECT_STREQ(CustomCaption, "");
    EXPECT_STREQ(InfoText, "");
}

TEST_F(SettingsBlockTest, TextsAreCutToTheirBuffers)
{
    // Each text is longer than its buffer, and each is expected to be cut to its maximum length.
    const std::string message(600, 'm'), caption(70, 'c'), info(600, 'i');
    Prepare(Block("C:\\out", message, caption, ""), SFX_CUSTOM_CAPTION);
    ASSERT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), 0);
    ASSERT_NE(PreExtractMessage, nullptr);
    EXPECT_EQ(std::string(PreExtractMessage), message.substr(0, SFX_MESSAGE_MAX));
    EXPECT_EQ(std::string(CustomCaption), caption.substr(0, SFX_CAPTION_MAX));

    Prepare(Block("", "", "", info), 0);
    ASSERT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), 0);
    EXPECT_EQ(std::string(InfoText), info.substr(0, SFX_INFO_MAX));
}

TEST_F(SettingsBlockTest, LongestBlockAndFolderAreRead)
{
    const std::string folder(SFX_FOLDER_MAX, 'f');
    std::string block = Block(folder, "", "", "");
    // Padded to exactly SFX_SETTINGS_BLOCK_MAX. The bytes after the fifth terminator are accepted
    // and do not change the folder.
    block += std::string(SFX_SETTINGS_BLOCK_MAX - block.size(), 'x');   // after the five strings
    ASSERT_EQ(block.size(), SFX_SETTINGS_BLOCK_MAX);
    Prepare(block, 0);
    ASSERT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), 0);
    EXPECT_EQ(std::string(DestinationFolder), folder);
}

TEST_F(SettingsBlockTest, DamagedBlocksAreHeaderCorrupt)
{
    // The first block is 17 bytes with NULs inside and stops at "info" without a terminator. Rows
    // with nonzero offsets replace the ones Prepare sets.
    struct { std::string block; uint32_t settingsOffset, archiveOffset; const char *what; } cases[] = {
        {std::string("C:\\out\0r\0m\0c\0info", 17), 0, 0, "the fifth terminator missing"},
        {Block("", "", "", "") + std::string(SFX_SETTINGS_BLOCK_MAX, 'x'), 0, 0, "longer than 1,256 bytes"},
        {Block(std::string(SFX_FOLDER_MAX + 1, 'f'), "", "", ""), 0, 0, "a folder that does not fit"},
        {Block("C:\\out", "", "", ""), 16, 16, "an empty block"},
        {Block("C:\\out", "", "", ""), 40, 16, "the block behind the archive"},
        {Block("C:\\out", "", "", ""), 16, 1016, "a block past the end of the file"},
        {Block("C:\\out", "", "", ""), 0x80000010u, 0x80000020u, "an offset past 2 GiB"},
    };
    for (const auto &c : cases) {
        Prepare(c.block, 0);
        // Rows with zero offsets keep Prepare's values, which point at the real block.
        if (c.settingsOffset) {
            ConfigRecord.SettingsOffset = c.settingsOffset;
            ConfigRecord.ArchiveOffset = c.archiveOffset;
        }
        EXPECT_EQ(RecoveryCodeOf([] { ReadSettingsBlock(); }), RECOVERY_FATAL) << c.what;
        ExpectHeaderCorrupt(c.what);
    }
}

// --- End record and entry point --------------------------------------------------------

TEST_F(OwnFileTest, EndRecordCheckTestsOnlyTheSignature)
{
    Bytes file(64, 0);
    // A good end signature at 40, followed by bytes that are not a valid record.
    memcpy(&file[40], "PK\x05\x06garbage", 11);
    // A near miss at 20, whose last byte is wrong.
    memcpy(&file[20], "PK\x05\x07", 4);
    Open(file);
    // 41 is one byte off, 62 leaves only two bytes before the end at 64, 1000 is past the end and
    // 0x90000000 lies past 2 GiB.
    const struct { uint32_t offset; bool passes; } cases[] = {
        {40, true}, {20, false}, {41, false}, {62, false}, {1000, false}, {0x90000000u, false},
    };
    for (const auto &c : cases) {
        ConfigRecord.EndRecordOffset = c.offset;
        ResetMessageBoxes();
        int code = RecoveryCodeOf([] { CheckEndRecord(); });
        EXPECT_EQ(code, c.passes ? 0 : RECOVERY_FATAL) << c.offset;
        if (!c.passes) {
            ASSERT_EQ(RecordedBoxes.size(), 1u);
            // A failure here shows the catalogue's MSG_DAMAGED text, not the header-corrupt text.
            EXPECT_STREQ(RecordedBoxes[0].text.c_str(), CatalogueText(MSG_DAMAGED));
            EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
        }
    }
}

TEST_F(OwnFileTest, EntryPointMustMatchTheFilesOwnHeader)
{
    // This test program's entry point, as the loader mapped it, is an
    // independent reading of the value in its file.
    const unsigned char *image = (const unsigned char *)GetModuleHandleA(nullptr);
    const IMAGE_NT_HEADERS32 *nt =
        (const IMAGE_NT_HEADERS32 *)(image + ((const IMAGE_DOS_HEADER *)image)->e_lfanew);
    uint32_t entryPoint = nt->OptionalHeader.AddressOfEntryPoint;
    char saved[PATH_BUFFER_SIZE];
    // CheckEntryPoint reads the file that ModulePath names, which this test changes, so the path
    // is saved and restored at the end.
    CopyText(saved, sizeof saved, ModulePath);

    ConfigRecord.EntryPointRva = entryPoint;
    EXPECT_TRUE(CheckEntryPoint());
    ConfigRecord.EntryPointRva = entryPoint + 1;
    EXPECT_FALSE(CheckEntryPoint());
    ConfigRecord.EntryPointRva = 0;
    // An entry point of 0 never matches.
    EXPECT_FALSE(CheckEntryPoint());

    // A file too short for its headers, and no file at all.
    ConfigRecord.EntryPointRva = entryPoint;
    // "MZ short" is 8 bytes, far too short to hold the headers.
    CopyText(ModulePath, PATH_BUFFER_SIZE, scratch_.Write("short.exe", "MZ short").c_str());
    EXPECT_FALSE(CheckEntryPoint());
    CopyText(ModulePath, PATH_BUFFER_SIZE, scratch_.Path("missing.exe").c_str());
    EXPECT_FALSE(CheckEntryPoint());
    CopyText(ModulePath, PATH_BUFFER_SIZE, saved);
    // Failures come back only as false, with no message box.
    EXPECT_TRUE(RecordedBoxes.empty()) << "the check reports nothing itself";
}

}  // namespace

// Windows unit tests of the disk sets: the disk number in a volume label, and
// the request for a disk on a drive whose label names none (the label box
// with Abort, Retry and Ignore), which opens the segment file; then the same
// on a removable drive A: whose label Wine's mount manager gives.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "message_box_recorder.h"
#include "test_files.h"
#include "../../support/driver/removable_drive.h"
#include "stub/messages/catalogue_ids.h"
#include "stub/disk_set/disk_set.h"
#include "stub/startup/startup.h"

namespace {

TEST(DiskLabelTest, NamesTheDiskAfterTheSeparator)
{
    const struct { const char *label; uint16_t disk; } cases[] = {
        {"PKBACK# 001", 1},
        {"PKBACK# 12", 12},
        {"PKBACK#.2", 2},
        {"PKBACK# 7A", 7},            // the digit run ends at the letter
        {"PKBACK# disk 3", 3},        // the first digits after the separator
        {"PKBACK#  04", 4},
        {"PKBACK# 65536", 0},         // kept in 16 bits
        {"PKBACK#001", DISK_NONE},    // no separator
        {"pkback# 001", DISK_NONE},   // the prefix is upper case
        {"PKBACK# ", DISK_NONE},      // a separator without digits
        {"PKBACK#.x", DISK_NONE},
        {"PKBACK", DISK_NONE},
        {"", DISK_NONE},
        {"BACKUP 001", DISK_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseDiskLabel(c.label), c.disk) << "'" << c.label << "'";
}

TEST(DiskLabelTest, DriveWithoutAUsableLabelNamesNoDisk)
{
    // A letter that maps to nothing, and the system drive, whose label (if
    // any) is not of the set.
    DWORD drives = GetLogicalDrives();
    char unused = 0;
    for (char letter = 'Y'; letter > 'D' && !unused; letter--)
        if (!(drives & (1u << (letter - 'A'))))
            unused = letter;
    ASSERT_NE(unused, 0);
    const char missing[3] = {unused, ':', 0};
    EXPECT_EQ(ReadDiskNumber(missing), DISK_NONE);
    EXPECT_EQ(ReadDiskNumber("C:"), DISK_NONE);
}

// The set lives in a scratch folder on a drive without a PKBACK label, so
// every request shows the label box first.
class RequestDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetMessageBoxes();
        CopyText(savedPath_, PATH_BUFFER_SIZE, ModulePath);
        scratch_.Write("set.exe", "EXE segment");
        scratch_.Write("set.zip", "ZIP segment");
        UseModulePath(scratch_.Path("set.exe"));
        ArchiveHandle = 0;
        CurrentDisk = 1;
    }
    void TearDown() override
    {
        if (ArchiveHandle)
            _lclose(ArchiveHandle);
        ArchiveHandle = 0;
        CopyText(ModulePath, PATH_BUFFER_SIZE, savedPath_);
    }
    static void UseModulePath(const std::string &path) { CopyText(ModulePath, PATH_BUFFER_SIZE, path.c_str()); }
    // The first bytes of the open segment, read from where the handle stands.
    static std::string SegmentStart()
    {
        char bytes[32] = "";
        UINT got = _lread(ArchiveHandle, bytes, sizeof bytes);
        return std::string(bytes, got == HFILE_ERROR ? 0 : got);
    }
    static std::string LabelBoxText(int disk)
    {
        return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number "
            + std::to_string(disk) + ".";
    }

    ScratchFolder scratch_;

private:
    char savedPath_[PATH_BUFFER_SIZE];
};

TEST_F(RequestDiskTest, IgnoreAcceptsTheDriveAsTheWantedDisk)
{
    QueuedAnswers = {IDIGNORE};
    ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(3, 1); }), 0);
    EXPECT_EQ(CurrentDisk, 3);
    EXPECT_EQ(SegmentStart(), "EXE segment");
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text, LabelBoxText(3));
    EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
    EXPECT_EQ(RecordedBoxes[0].type, (UINT)(MB_ICONQUESTION | MB_ABORTRETRYIGNORE));
    EXPECT_EQ(RecordedBoxes[0].owner, nullptr);
}

TEST_F(RequestDiskTest, RetryReadsTheLabelAgain)
{
    QueuedAnswers = {IDRETRY, IDRETRY, IDIGNORE};
    ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(1, 0); }), 0);
    EXPECT_EQ(RecordedBoxes.size(), 3u);
    EXPECT_EQ(SegmentStart(), "ZIP segment");
}

TEST_F(RequestDiskTest, AbortEndsWithoutAMessageAndWithNothingOpen)
{
    ArchiveHandle = _lopen(scratch_.Path("set.exe").c_str(), OF_READ);
    ASSERT_NE(ArchiveHandle, HFILE_ERROR);
    HFILE previous = ArchiveHandle;
    // Abort is the user's cancel; a box that could not be shown (0) a failure.
    const struct { int answer; int code; } cases[] = {{IDABORT, RECOVERY_CANCEL}, {0, RECOVERY_FATAL}};
    for (const auto &c : cases) {
        ResetMessageBoxes();
        QueuedAnswers = {c.answer};
        EXPECT_EQ(RecoveryCodeOf([] { RequestDisk(2, 1); }), c.code);
        EXPECT_EQ(ArchiveHandle, 0) << "the previous segment is closed first";
        EXPECT_EQ(RecordedBoxes.size(), 1u) << "only the label box";
    }
    char byte;
    EXPECT_EQ(_lread(previous, &byte, 1), (UINT)HFILE_ERROR) << "the old handle is closed";
}

TEST_F(RequestDiskTest, SegmentIsReopenedAtItsFirstByte)
{
    QueuedAnswers = {IDIGNORE};
    ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(1, 1); }), 0);
    SegmentStart();
    QueuedAnswers = {IDIGNORE};
    ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(1, 1); }), 0);
    EXPECT_EQ(SegmentStart(), "EXE segment");
}

TEST_F(RequestDiskTest, SegmentNameTakesTheExtensionOfTheFileNameOnly)
{
    // A dot in a folder name is not the file's extension.
    CreateDirectoryA(scratch_.Path("dir.v2").c_str(), nullptr);
    scratch_.Write("dir.v2\\setup.ZIP", "no extension");
    scratch_.Write("dir.v2\\setup.x.ZIP", "two dots");
    const struct { const char *module; const char *content; } cases[] = {
        {"dir.v2\\setup", "no extension"},
        {"dir.v2\\setup.x.exe", "two dots"},
    };
    for (const auto &c : cases) {
        UseModulePath(scratch_.Path(c.module));
        QueuedAnswers = {IDIGNORE};
        ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(1, 0); }), 0) << c.module;
        EXPECT_EQ(SegmentStart(), c.content) << c.module;
    }
}

TEST_F(RequestDiskTest, MissingSegmentIsHeaderCorrupt)
{
    UseModulePath(scratch_.Path("other.exe"));
    QueuedAnswers = {IDIGNORE};
    EXPECT_EQ(RecoveryCodeOf([] { RequestDisk(1, 0); }), RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 2u);
    EXPECT_EQ(RecordedBoxes[1].text,
              "Korvel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
    EXPECT_EQ(ArchiveHandle, 0);
}

// Drive A: as a removable drive on a scratch folder: the label goes into the
// folder's .windows-label, which Wine reads when the drive is defined. The
// drive is taken away again at the end.
class LabelledDriveTest : public RequestDiskTest {
protected:
    void SetUp() override
    {
        RequestDiskTest::SetUp();
        UseModulePath("A:\\set.exe");
    }
    void TearDown() override
    {
        RequestDiskTest::TearDown();
        RemoveDrive('A');
    }
    // Puts the scratch folder in drive A: as a disk labelled `label`.
    void Insert(const std::string &label)
    {
        scratch_.Write(".windows-label", label + "\n");
        ASSERT_EQ(DefineRemovableDrive('A', UnixPath(scratch_.Path()).c_str()), 0ul);
        ASSERT_EQ(GetDriveTypeA("A:\\"), (UINT)DRIVE_REMOVABLE);
    }
    // The host path of a Windows path, from Wine's own kernel32.
    static std::string UnixPath(const std::string &path)
    {
        typedef char *(CDECL * UnixFileName)(const WCHAR *);
        auto convert = (UnixFileName)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
        if (!convert)
            return "";
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        char *unix = convert(wide);
        std::string result = unix ? unix : "";
        HeapFree(GetProcessHeap(), 0, unix);
        return result;
    }
};

TEST_F(LabelledDriveTest, LabelsAsTheDriveGivesThem)
{
    const struct { const char *label; uint16_t disk; } cases[] = {
        {"PKBACK# 001", 1},
        {"PKBACK#.2", 2},
        {"PKBACK# 7A", 7},
        {"PKBACK#001", DISK_NONE},
        {"pkback# 001", DISK_NONE},
        {"", DISK_NONE},
    };
    for (const auto &c : cases) {
        Insert(c.label);
        EXPECT_EQ(ReadDiskNumber("A:"), c.disk) << "'" << c.label << "'";
    }
}

TEST_F(LabelledDriveTest, WantedDiskInTheDriveIsTakenWithoutAPrompt)
{
    Insert("PKBACK# 002");
    ASSERT_EQ(RecoveryCodeOf([] { RequestDisk(2, 0); }), 0);
    EXPECT_TRUE(RecordedBoxes.empty());
    EXPECT_EQ(CurrentDisk, 2);
    EXPECT_EQ(SegmentStart(), "ZIP segment");
}

TEST_F(LabelledDriveTest, AnotherDiskAsksForTheWantedOne)
{
    // The disk after 65535 is 0, which only the last-disk prompt can name.
    const struct { uint16_t wanted; const char *text; } cases[] = {
        {2, "Please insert disk 2 in drive A:."},
        {0, "Please insert last disk of set in drive A:."},
    };
    Insert("PKBACK# 003");
    for (const auto &c : cases) {
        ResetMessageBoxes();
        QueuedAnswers = {IDOK, IDCANCEL};   // OK with the same disk in: asked again
        uint16_t wanted = c.wanted;
        EXPECT_EQ(RecoveryCodeOf([wanted] { RequestDisk(wanted, 1); }), RECOVERY_CANCEL);
        ASSERT_EQ(RecordedBoxes.size(), 2u);
        for (const RecordedMessageBox &box : RecordedBoxes) {
            EXPECT_EQ(box.text, c.text);
            EXPECT_EQ(box.caption, "Korvel Self-Extractor");
            EXPECT_EQ(box.type, (UINT)MB_OKCANCEL);
        }
        EXPECT_EQ(CurrentDisk, 3) << "the disk in the drive, while the prompt is shown";
        EXPECT_EQ(ArchiveHandle, 0);
    }
}

}  // namespace

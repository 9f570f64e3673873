// Windows unit tests of the extraction run's edges: where a fatal error goes
// once a run has ended, a resource expansion that must not read the archive,
// and the walk over a spanned set.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <string>

#include "message_box_recorder.h"
#include "test_files.h"
#include "stub/archive/archive.h"
#include "stub/disk_set/disk_set.h"
#include "stub/startup/startup.h"
#include "format/crc32.h"
#include "stub/ui/ui.h"

namespace {

// A file in the temporary folder with the given bytes, open for reading as
// the archive; removed at the end of the test.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string &bytes)
    {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        path_ = std::string(folder) + "korvel-driver-" + std::to_string(GetCurrentProcessId());
        HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
        CloseHandle(file);
        ArchiveHandle = _lopen(path_.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    }
    ~ArchiveFile()
    {
        _lclose(ArchiveHandle);
        ArchiveHandle = 0;
        DeleteFileA(path_.c_str());
    }

private:
    std::string path_;
};

int driverReturns;   // how often ExtractDriver has come back in the test below

TEST(ExtractDriverTest, ErrorBetweenRunsGoesBackToTheRecoveryPointBeforeTheRun)
{
    // A local header cut after 3 bytes: the run ends with read error 4.
    ArchiveFile archive(std::string("PK\x03\x04" "abc", 7));
    ConfigRecord.ArchiveOffset = 0;
    SpannedArchive = 0;
    ResetMessageBoxes();
    driverReturns = 0;

    int code = RecoveryCodeOf([] {
        int result = ExtractDriver();
        if (++driverReturns > 1) {
            // The error went back into the frame of a run that had ended:
            // nothing on this stack can be trusted any more.
            fprintf(stderr, "ExtractDriver returned a second time\n");
            ExitProcess(3);
        }
        EXPECT_EQ(result, RECOVERY_FATAL);
        EXPECT_EQ(ExtractionRunning, 0);
        // What the password step can raise between two runs.
        FatalError("not enough memory");
    });

    EXPECT_EQ(code, RECOVERY_FATAL);
    EXPECT_EQ(driverReturns, 1);
    ASSERT_EQ(RecordedBoxes.size(), 2u);
    EXPECT_NE(RecordedBoxes[0].text.find("<4>"), std::string::npos) << RecordedBoxes[0].text;
    EXPECT_EQ(RecordedBoxes[1].text, "not enough memory");
}

TEST(InputRefillTest, ResourceExpansionNeverReadsTheArchive)
{
    ArchiveFile archive("entry data that must stay unread");
    EntryHeader.CompressedSize = 10;
    PasswordRequired = 0;
    MemoryMode = 1;
    int32_t got = InputRefill();
    MemoryMode = 0;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(_llseek(ArchiveHandle, 0, 1), 0);       // still at the first byte
    EXPECT_EQ(EntryHeader.CompressedSize, 10u);

    // Outside MemoryMode the same call reads the entry's bytes.
    EXPECT_EQ(InputRefill(), 10);
    EXPECT_EQ(std::string((const char *)InputBuffer, 10), "entry data");
    EXPECT_EQ(EntryHeader.CompressedSize, 0u);
}

std::string FileText(const std::string &path)
{
    char bytes[64];
    HFILE file = _lopen(path.c_str(), OF_READ);
    if (file == HFILE_ERROR)
        return "(missing)";
    UINT got = _lread(file, bytes, sizeof bytes);
    _lclose(file);
    return std::string(bytes, got == HFILE_ERROR ? 0 : got);
}

// A stored local entry (APPNOTE 4.3.7) with its CRC; no data descriptor.
std::string StoredEntry(const std::string &name, const std::string &data)
{
    CrcRegister = 0xFFFFFFFFu;
    CrcUpdate((const unsigned char *)data.data(), (uint32_t)data.size());
    uint32_t crc = ~CrcRegister;
    LocalHeaderFields header = {};
    header.VersionNeeded = 20;
    header.ModTime = 0x6000;                       // 12:00:00
    header.ModDate = (41 << 9) | (3 << 5) | 14;    // 14 March 2021
    header.Crc32 = crc;
    header.CompressedSize = header.UncompressedSize = (uint32_t)data.size();
    header.NameLength = (uint16_t)name.size();
    return std::string("PK\x03\x04", 4) + std::string((const char *)&header, sizeof header) + name + data;
}

// One disk whose segment file (set.ZIP beside set.exe) holds `segment`:
// the walk's result, with the files unzipped and the boxes shown.
int WalkOneDiskSet(ScratchFolder &disk, const std::string &segment)
{
    disk.Write("set.exe", "the self-extractor");
    disk.Write("set.zip", segment);
    char savedPath[PATH_BUFFER_SIZE];
    CopyText(savedPath, PATH_BUFFER_SIZE, ModulePath);
    CopyText(ModulePath, PATH_BUFFER_SIZE, disk.Path("set.exe").c_str());
    CopyText(DestinationFolder, PATH_BUFFER_SIZE, disk.Path("out").c_str());
    SpannedArchive = 1;
    FirstSegmentIsExe = 0;
    OverwriteSetting = 1;
    CurrentDisk = 1;
    FileCount = 0;
    ResetMessageBoxes();
    // The drive's label names no disk of the set: take it as disk 1 anyway.
    QueuedAnswers = {IDIGNORE};

    int result = ExtractDriver();

    SpannedArchive = 0;
    if (ArchiveHandle)
        _lclose(ArchiveHandle);
    ArchiveHandle = 0;
    CopyText(ModulePath, PATH_BUFFER_SIZE, savedPath);
    return result;
}

TEST(SpannedSetTest, WalkPassesOverMarkersAndEndsAtTheCentralDirectory)
{
    ScratchFolder disk;
    int result = WalkOneDiskSet(disk, std::string("PK\x07\x08", 4) + StoredEntry("a.txt", "alpha")
                                + std::string("PK00", 4) + StoredEntry("b.txt", "beta")
                                + std::string("PK\x01\x02", 4) + "the central directory is never read");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FileCount, 2);
    EXPECT_EQ(RecordedBoxes.size(), 1u);        // the label box only
    EXPECT_EQ(FileText(disk.Path("out\\a.txt")), "alpha");
    EXPECT_EQ(FileText(disk.Path("out\\b.txt")), "beta");
}

TEST(SpannedSetTest, UnknownDataBetweenRecordsIsAnInvalidHeader)
{
    // Skips land on the next record, also across disks: stepping over
    // unknown data would lose the entries it hides and still report success.
    ScratchFolder disk;
    int result = WalkOneDiskSet(disk, std::string("PK\x07\x08", 4) + StoredEntry("a.txt", "alpha")
                                + "JUNKJUNK" + StoredEntry("b.txt", "beta")
                                + std::string("PK\x01\x02", 4));
    EXPECT_EQ(result, RECOVERY_FATAL);
    EXPECT_EQ(FileCount, 1);
    ASSERT_EQ(RecordedBoxes.size(), 2u);
    EXPECT_EQ(RecordedBoxes[1].text, "Invalid ZIP header.  Possible cause: file transfer error.");
}

}  // namespace

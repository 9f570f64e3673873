// Windows unit tests of the extraction run's edges: where a fatal error goes
// once a run has ended, and a resource expansion that must not read the
// archive.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <string>

#include "message_box_recorder.h"
#include "../../archive/archive.h"
#include "../../startup/startup.h"
#include "../../ui/ui.h"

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

}  // namespace

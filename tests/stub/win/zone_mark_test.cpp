// Windows unit tests of the mark of the web: which Zone.Identifier streams
// of the own file give a zone that is passed on, and the stream written
// beside an output file. The streams are real: on Windows an alternate data
// stream, under Wine a file named "<file>:Zone.Identifier".
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "test_files.h"
#include "stub/archive/archive.h"
#include "stub/startup/startup.h"

namespace {

const char kStream[] = ":Zone.Identifier";

struct MarkCase {
    const char *why;
    std::string mark;
    int zone;   // DownloadZone afterwards
};

std::string Padding(size_t count) { return std::string(count, 'x'); }

const MarkCase kMarkCases[] = {
    {"Internet", "[ZoneTransfer]\r\nZoneId=3\r\n", 3},
    {"Restricted", "[ZoneTransfer]\r\nZoneId=4\r\n", 4},
    {"this computer", "[ZoneTransfer]\r\nZoneId=0\r\n", 0},
    {"intranet", "[ZoneTransfer]\r\nZoneId=1\r\n", 0},
    {"trusted sites", "[ZoneTransfer]\r\nZoneId=2\r\n", 0},
    {"as a browser writes it",
     "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/\r\n"
     "HostUrl=https://example.test/setup.exe\r\n", 3},
    {"LF line ends", "[ZoneTransfer]\nZoneId=4\n", 4},
    {"no line end after the value", "[ZoneTransfer]\r\nZoneId=3", 3},
    {"any case, as Windows reads it", "[zonetransfer]\r\nZONEID=3\r\n", 3},
    {"blanks around key and value", "  [ZoneTransfer] \r\n\tZoneId = 3 \r\n", 3},
    {"another section first", "[Other]\r\nZoneId=2\r\n[ZoneTransfer]\r\nZoneId=3\r\n", 3},
    {"a long URL after the zone", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + Padding(3000) + "\r\n", 3},
    // No mark.
    {"empty stream", "", 0},
    {"no section", "ZoneId=3\r\n", 0},
    {"zone before the section", "ZoneId=3\r\n[ZoneTransfer]\r\n", 0},
    {"zone in another section", "[ZoneTransfer]\r\n[Other]\r\nZoneId=3\r\n", 0},
    {"section name with more", "[ZoneTransfer2]\r\nZoneId=3\r\n", 0},
    {"the first zone decides", "[ZoneTransfer]\r\nZoneId=2\r\nZoneId=3\r\n", 0},
    {"empty value", "[ZoneTransfer]\r\nZoneId=\r\n", 0},
    {"letters after the digit", "[ZoneTransfer]\r\nZoneId=3x\r\n", 0},
    {"two digits", "[ZoneTransfer]\r\nZoneId=03\r\n", 0},
    {"sign", "[ZoneTransfer]\r\nZoneId=-3\r\n", 0},
    {"no such zone", "[ZoneTransfer]\r\nZoneId=34\r\n", 0},
    {"a huge number", "[ZoneTransfer]\r\nZoneId=4294967299\r\n", 0},
    {"longer key", "[ZoneTransfer]\r\nZoneIdentifier=3\r\n", 0},
    {"no equals sign", "[ZoneTransfer]\r\nZoneId 3\r\n", 0},
    {"UTF-16", std::string("[\0Z\0", 4), 0},
    // Only the first 512 bytes are read: a zone beyond them is not seen, and
    // a line cut at the limit is not used ("ZoneId=3" of "ZoneId=34").
    {"zone beyond the limit", "[ZoneTransfer]\r\nHostUrl=" + Padding(600) + "\r\nZoneId=3\r\n", 0},
    {"line cut at the limit",
     "[ZoneTransfer]\r\nHostUrl=" + Padding(512 - 16 - 10 - 8) + "\r\nZoneId=34\r\n", 0},
    {"line ending at the limit",
     "[ZoneTransfer]\r\nHostUrl=" + Padding(512 - 16 - 10 - 10) + "\r\nZoneId=3\r\n", 3},
};

class ZoneMarkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CopyText(savedPath_, PATH_BUFFER_SIZE, ModulePath);
        CopyText(ModulePath, PATH_BUFFER_SIZE, scratch_.Path("setup.exe").c_str());
        scratch_.Write("setup.exe", std::string("MZ"));
    }
    void TearDown() override
    {
        CopyText(ModulePath, PATH_BUFFER_SIZE, savedPath_);
        DownloadZone = 0;   // other tests extract files without a mark
        // Wine lists a name with ':' under another name, which the scratch
        // folder could not delete: the streams go by their own names here.
        for (const char *name : {"setup.exe", "created.txt", "overwritten.txt", "trimmed.txt", "file.txt"}) {
            std::string stream = scratch_.Path(name) + kStream;
            DeleteFileA(stream.c_str());
            RemoveDirectoryA(stream.c_str());
        }
    }

    static std::string ReadAll(const std::string &path)
    {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "(none)";
        char bytes[1024];
        DWORD got = 0;
        ReadFile(file, bytes, sizeof bytes, &got, nullptr);
        CloseHandle(file);
        return std::string(bytes, got);
    }
    static std::string ReadStream(const std::string &file) { return ReadAll(file + kStream); }

    void MarkOwnFile(const std::string &mark) const { scratch_.Write(std::string("setup.exe") + kStream, mark); }

    void PassTo(const std::string &file) const
    {
        CopyText(CurrentOutputPath, ENTRY_PATH_SIZE, file.c_str());
        PassZoneMark();
    }

    ScratchFolder scratch_;
    char savedPath_[PATH_BUFFER_SIZE];
};

TEST_F(ZoneMarkTest, ZoneOfTheOwnFilesMark)
{
    for (const MarkCase &c : kMarkCases) {
        MarkOwnFile(c.mark);
        DownloadZone = 0;
        ReadZoneMark();
        EXPECT_EQ(DownloadZone, c.zone) << c.why;
    }
}

TEST_F(ZoneMarkTest, MissingOrUnreadableMarkIsNoMark)
{
    DownloadZone = 0;
    ReadZoneMark();
    EXPECT_EQ(DownloadZone, 0) << "no stream";
    // A folder where the stream would be cannot be read.
    ASSERT_TRUE(CreateDirectoryA(scratch_.Path(std::string("setup.exe") + kStream).c_str(), nullptr));
    DownloadZone = 0;
    ReadZoneMark();
    EXPECT_EQ(DownloadZone, 0) << "unreadable stream";
}

TEST_F(ZoneMarkTest, OutputFileGetsTheMarkThatExplorerWrites)
{
    MarkOwnFile("[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://example.test/\r\n");
    ReadZoneMark();
    ASSERT_EQ(DownloadZone, 4);
    const std::string expected = "[ZoneTransfer]\r\nZoneId=4\r\nReferrerUrl=" + std::string(ModulePath) + "\r\n";

    std::string created = scratch_.Write("created.txt", std::string("data"));
    PassTo(created);
    EXPECT_EQ(ReadStream(created), expected);

    // An overwritten file's own, longer mark is replaced whole.
    std::string overwritten = scratch_.Write("overwritten.txt", std::string("data"));
    scratch_.Write(std::string("overwritten.txt") + kStream,
                   "[ZoneTransfer]\r\nZoneId=1\r\nHostUrl=" + Padding(400) + "\r\n");
    PassTo(overwritten);
    EXPECT_EQ(ReadStream(overwritten), expected);

    // Windows drops the dots and blanks at a path's end: the file made for
    // "trimmed.txt. ." is trimmed.txt, and so is the file of its mark.
    std::string trimmed = scratch_.Write("trimmed.txt. .", std::string("data"));
    PassTo(trimmed);
    EXPECT_EQ(ReadStream(scratch_.Path("trimmed.txt")), expected);
}

TEST_F(ZoneMarkTest, NoMarkWritesNothing)
{
    MarkOwnFile("[ZoneTransfer]\r\nZoneId=2\r\n");
    ReadZoneMark();
    ASSERT_EQ(DownloadZone, 0);
    std::string file = scratch_.Write("file.txt", std::string("data"));
    PassTo(file);
    EXPECT_EQ(ReadStream(file), "(none)");
}

TEST_F(ZoneMarkTest, StreamThatCannotBeWrittenIsPassedOver)
{
    MarkOwnFile("[ZoneTransfer]\r\nZoneId=3\r\n");
    ReadZoneMark();
    ASSERT_EQ(DownloadZone, 3);
    std::string file = scratch_.Write("file.txt", std::string("data"));
    ASSERT_TRUE(CreateDirectoryA((file + kStream).c_str(), nullptr));
    PassTo(file);   // returns quietly
    EXPECT_EQ(ReadAll(file), "data");
    EXPECT_EQ(ReadStream(file), "(none)");
}

}  // namespace

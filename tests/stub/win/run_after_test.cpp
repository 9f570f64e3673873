// Windows unit tests of what runs after the unpacking: the /quiet switch,
// the private folder of --temp (its name, its security descriptor) and the
// removal of a folder with all it holds.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <regex>
#include <string>

#include "test_files.h"
#include "stub/run/run.h"
#include "stub/startup/startup.h"

namespace {

struct QuietCase {
    const char *tail;
    // The value that TakeQuietSwitch must return, 1 when it took out the switch.
    int taken;
    const char *left;        // the tail afterwards
};
const QuietCase kQuietCases[] = {
    {" /quiet", 1, ""},
    {" /QUIET /auto D:\\out", 1, " /auto D:\\out"},
    {" /auto D:\\out /quiet", 1, " /auto D:\\out"},      // the folder keeps no trailing blank
    {" /auto /Quiet", 1, " /auto"},                       // the settings' folder, not a folder "/Quiet"
    {"-quiet", 1, ""},
    {" /auto \"D:\\a /quiet b\"", 0, " /auto \"D:\\a /quiet b\""},   // inside quotes: part of the folder
    {" /auto \"D:\\a b\" /quiet", 1, " /auto \"D:\\a b\""},
    {" /quieter", 0, " /quieter"},
    {" x/quiet", 0, " x/quiet"},
    {" /quie", 0, " /quie"},
    {" /auto D:\\out\t/quiet\t", 1, " /auto D:\\out\t"},
    {"", 0, ""},
};

TEST(QuietSwitchTest, IsAWordOfItsOwnOutsideQuotesAndIsTakenOut)
{
    for (const QuietCase &c : kQuietCases) {
        // The case is copied into a std::string so that TakeQuietSwitch can edit it in place; for
        // "", &tail[0] points at the terminator.
        std::string tail = c.tail;
        EXPECT_EQ(TakeQuietSwitch(&tail[0]), c.taken) << c.tail;
        EXPECT_STREQ(tail.c_str(), c.left) << c.tail;
    }
}

TEST(QuietSwitchTest, TheAutoOptionReadsTheTailAsIfItWereNotThere)
{
    std::string tail = " /auto D:\\out /quiet";
    // After the switch is taken out, the tail is " /auto D:\out", so the folder is read without a
    // trailing blank.
    ASSERT_EQ(TakeQuietSwitch(&tail[0]), 1);
    // The folder is preset to "settings" so that the test can see it being replaced.
    CopyText(DestinationFolder, PATH_BUFFER_SIZE, "settings");
    AutoMode = 0;
    ParseCommandLine(&tail[0]);
    EXPECT_EQ(AutoMode, 1);
    EXPECT_STREQ(DestinationFolder, "D:\\out");
}

// Reads the current user's SID from the process token as an SDDL string; on any failure it gives
// an empty string, which the test asserts against.
std::wstring UserSid()
{
    HANDLE token;
    BYTE user[256];
    DWORD size;
    LPWSTR text = nullptr;
    std::wstring sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, user, sizeof user, &size)
            && ConvertSidToStringSidW(((TOKEN_USER *)user)->User.Sid, &text)) {
            // The string from ConvertSidToStringSidW is allocated with LocalAlloc, so it is copied
            // first and then released with LocalFree.
            sid = text;
            LocalFree(text);
        }
        CloseHandle(token);
    }
    return sid;
}

// The descriptor that the folder is created with, read as SDDL: protected,
// so that nothing of the temporary folder's DACL is inherited, and full
// control for exactly three SIDs, passed on to every file and folder in it.
TEST(PrivateFolderSecurityTest, LetsInOnlyTheUserSystemAndAdministrators)
{
    SECURITY_DESCRIPTOR descriptor;
    // The ACL storage is an array of DWORDs, which keeps it DWORD-aligned as an ACL requires.
    DWORD acl[PRIVATE_ACL_WORDS];
    ASSERT_EQ(MakePrivateFolderSecurity(&descriptor, (PACL)acl), 1);
    LPWSTR sddl = nullptr;
    // Only the DACL is converted, so the string is just "D:" followed by its flags and entries.
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
    std::wstring text = sddl;
    LocalFree(sddl);
    std::wstring user = UserSid();
    ASSERT_FALSE(user.empty());
    // Entries are expected in the order user, then SYSTEM, then Administrators.
    EXPECT_EQ(text, L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

class PrivateFolderTest : public testing::Test {
protected:
    // TMP is pointed at a scratch folder, so each private folder is created there and is removed
    // with the scratch folder; TearDown restores the saved value.
    void SetUp() override
    {
        GetEnvironmentVariableW(L"TMP", savedTmp_, MAX_PATH);
        // Each byte of the scratch path is widened to one wchar_t.
        std::wstring temp(scratch_.Path().begin(), scratch_.Path().end());
        SetEnvironmentVariableW(L"TMP", temp.c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableW(L"TMP", savedTmp_);
    }
    ScratchFolder scratch_;

private:
    WCHAR savedTmp_[MAX_PATH] = {};
};

TEST_F(PrivateFolderTest, IsANewFolderUnderTempWithARandomNameAndIsRemovedWithAllItHolds)
{
    // MakePrivateFolder gives 0 on success and leaves the new path in PrivateFolder.
    ASSERT_EQ(MakePrivateFolder(), 0);
    std::wstring first = PrivateFolder;
    std::wstring temp(scratch_.Path().begin(), scratch_.Path().end());
    ASSERT_EQ(first.substr(0, temp.size() + 1), temp + L"\\");
    // The name below TMP must be "sfx-" followed by exactly 16 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(std::string(first.begin() + temp.size() + 1, first.end()),
                                 std::regex("sfx-[0-9a-f]{16}")));
    EXPECT_EQ(GetFileAttributesW(first.c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

    // The second folder must differ from the first. RemovePrivateFolder removes only that second
    // folder and empties PrivateFolder, so the first folder is left for the tree below.
    ASSERT_EQ(MakePrivateFolder(), 0);
    EXPECT_NE(std::wstring(PrivateFolder), first) << "each folder is new";
    RemovePrivateFolder();
    EXPECT_EQ(PrivateFolder[0], L'\0');

    // What a program leaves: read-only files and folders, deep trees.
    std::wstring deep = first + L"\\a\\b\\c";
    CreateDirectoryW((first + L"\\a").c_str(), nullptr);
    CreateDirectoryW((first + L"\\a\\b").c_str(), nullptr);
    CreateDirectoryW(deep.c_str(), nullptr);
    for (const std::wstring &file : {first + L"\\top.txt", deep + L"\\leaf.txt"}) {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                                    nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        CloseHandle(handle);
    }
    // The middle folder is made read-only as well, so RemovePath has to clear that attribute
    // before it can delete it.
    SetFileAttributesW((first + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY);
    RemovePath(first.c_str());
    EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES);
    // Only the folder given to RemovePath is removed; its parent, the scratch folder, must still
    // exist.
    EXPECT_EQ(GetFileAttributesW(temp.c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY) << "only the folder goes";
}

TEST_F(PrivateFolderTest, AFileStillOpenIsLeftWithItsFolderAndTheRestGoes)
{
    ASSERT_EQ(MakePrivateFolder(), 0);
    std::wstring folder = PrivateFolder;
    // Share mode 0 means the file cannot be deleted while this handle is open.
    HANDLE open = CreateFileW((folder + L"\\open.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    HANDLE other = CreateFileW((folder + L"\\other.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(other);
    // RemovePrivateFolder does not stop at the file it cannot delete: it leaves that file, and so
    // its folder, and still removes the other file.
    RemovePrivateFolder();
    EXPECT_NE(GetFileAttributesW((folder + L"\\open.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((folder + L"\\other.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    CloseHandle(open);
    // Once the handle is closed, RemovePath can remove what was left.
    RemovePath(folder.c_str());
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

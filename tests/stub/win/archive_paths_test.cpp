// Windows unit tests of the output paths: which entry names may be joined
// under the destination folder, and the folders made on the way to a file.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "stub/archive/archive.h"
#include "stub/startup/startup.h"

namespace {

// One row of the name table: the entry name as it would be stored in the archive, the verdict
// EntryNameIsSafe must give, and a reason printed beside the name when the two disagree.
struct NameCase {
    const char *name;
    // True when the name may be joined under the destination folder; it is compared with
    // EntryNameIsSafe's result reduced to nonzero or zero.
    bool safe;
    const char *why;
};

// The rows are grouped by why a name passes or fails: names that stay inside the destination,
// parent-folder components, absolute forms, characters Windows forbids, and reserved device names.
// A new case belongs in the group whose rule decides it, with a reason that says which spelling it
// tries.
const NameCase kNameCases[] = {
    // Plain names, and forms that stay inside the destination.
    {"a.txt", true, "plain file"},
    {"docs/sub/a.txt", true, "nested file"},
    {"docs\\sub\\a.txt", true, "backslash separators"},
    {"docs/sub/", true, "folder entry"},
    {"/a.txt", true, "one leading separator is dropped"},
    {"\\docs\\", true, "one leading backslash is dropped"},
    {"a//b.txt", true, "doubled separator inside: an empty component"},
    {"./a.txt", true, "a '.' component"},
    {"a/./b.txt", true, "a '.' component inside"},
    {"..a", true, "dots followed by a name"},
    {"a..", true, "name followed by dots"},
    {"...a/b", true, "a name that begins with dots"},
    {".hidden", true, "dot file"},
    {"CONSOLE.txt", true, "longer than a device name"},
    {"COM10", true, "no such port"},
    {"LPT", true, "no port number"},
    {"NULL.txt", true, "longer than NUL"},
    {"my con.txt", true, "device name inside a longer name"},
    {"aux_file", true, "device name as a prefix"},
    {"CONIN", true, "console input without its dollar"},
    {"CON$", true, "no such console name"},
    {"CONOUT$x.txt", true, "longer than the console's output"},
    {"COM0", true, "no port 0: Windows opens COM0 and LPT0 as files"},
    {"lpt0.txt", true, "no port 0, with an extension"},
    {"caf\xe9/\xdc" "bersicht.txt", true, "ANSI letters above 0x7F"},
    {"\x83\x7C.txt", true, "a double-byte character whose second byte is '|' (code page 932)"},
    {"a#b%c&d'e+f,g;h=i@j[k]l^m`n{o}p~q!r$s(t).txt", true, "punctuation that Windows allows"},
    // Parent-folder components, however spelt.
    {"../evil.txt", false, "parent folder"},
    {"..\\evil.txt", false, "parent folder, backslash"},
    {"a/../../evil.txt", false, "parent folder inside"},
    {"a/..", false, "parent folder at the end"},
    {"../", false, "parent folder entry"},
    {"/../evil.txt", false, "parent folder after the dropped separator"},
    {".. /evil.txt", false, "Windows trims '.. ' to '..'"},
    {"a/.../b.txt", false, "Windows trims '...'"},
    {"a/ /b.txt", false, "a component of blanks"},
    // Absolute names: a second leading separator, drive letters, streams.
    {"//server/share/x.txt", false, "UNC path"},
    {"\\\\server\\share\\x.txt", false, "UNC path, backslashes"},
    {"\\\\.\\PhysicalDrive0", false, "device namespace"},
    {"//?/C:/x.txt", false, "long-path prefix"},
    {"C:evil.txt", false, "drive-relative path"},
    {"C:/Windows/evil.txt", false, "drive letter"},
    {"c:\\evil.txt", false, "drive letter, backslash"},
    {"a.txt:stream", false, "alternate data stream"},
    {"docs/x:y/a.txt", false, "colon inside"},
    // Characters that Windows does not allow in file names.
    {"control\x01.txt", false, "a control character"},
    {"tab\there.txt", false, "a tab"},
    {"docs/line\x1F/a.txt", false, "a control character in a folder"},
    {"what?.txt", false, "question mark, a wildcard"},
    {"star*.txt", false, "asterisk, a wildcard"},
    {"less<more>.txt", false, "angle brackets"},
    {"say \"cheese\".txt", false, "double quotes"},
    // Device names, in any case, with extensions and trailing dots or blanks.
    {"CON", false, "console"},
    {"con.txt", false, "console with extension"},
    {"docs/CON/a.txt", false, "device as a folder"},
    {"Con.", false, "trailing dot"},
    {"CON  ", false, "trailing blanks"},
    {"nul .txt", false, "blank before the extension"},
    {"NUL.tar.gz", false, "two extensions"},
    {"prn", false, "printer"},
    {"AUX.h", false, "auxiliary"},
    {"com1", false, "first serial port"},
    {"COM9.log", false, "last serial port"},
    {"lpt1.txt", false, "first parallel port"},
    {"LPT9", false, "last parallel port"},
    {"COM\xb9", false, "superscript one"},
    {"lpt\xb2.txt", false, "superscript two"},
    {"nul/", false, "device as a folder entry"},
    {"CONIN$", false, "console input"},
    {"conout$", false, "console output, lower case"},
    {"sub/CONIN$", false, "console input in a folder"},
    {"sub\\Conout$\\a.txt", false, "console output as a folder, backslashes"},
    {"CONOUT$.txt", false, "console output with extension"},
    {"CONIN$. .", false, "console input, trailing dots and blanks"},
    {"conin$ .log", false, "console input, blank before the extension"},
    {"CONOUT$/", false, "console output as a folder entry"},
};

TEST(EntryNameIsSafeTest, RefusesEveryNameThatLeavesTheDestination)
{
    // EXPECT_EQ does not end the loop on a mismatch, so one run reports every name whose verdict
    // is wrong, each tagged with its reason and the name in quotes.
    for (const NameCase &c : kNameCases)
        EXPECT_EQ(EntryNameIsSafe(c.name) != 0, c.safe) << c.why << ": \"" << c.name << "\"";
}

// The walk over the folders of an output path, on a real folder under Wine.
class CreateParentFoldersTest : public ::testing::Test {
protected:
    // Absolute path of the scratch folder; the process id in its name keeps two test processes
    // running at once apart.
    std::string root;

    void SetUp() override
    {
        char temp[MAX_PATH];
        // GetTempPathA returns 0 on failure, and the path it gives ends in a backslash, which is
        // why the folder name is appended below with no separator.
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        root = std::string(temp) + "korvel-paths-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), NULL));
        // The functions under test read the global DestinationFolder, so the scratch folder is
        // copied there before each test; lstrcpynA cuts the copy to PATH_BUFFER_SIZE characters,
        // terminator included.
        lstrcpynA(DestinationFolder, root.c_str(), PATH_BUFFER_SIZE);
    }

    void TearDown() override
    {
        // Remove what the test made, deepest first.
        const char *made[] = {"a\\b\\c", "a\\b", "a", "d\\e", "d"};
        // RemoveDirectoryA only removes empty folders, hence the deepest-first order; names that a
        // given test did not make fail quietly and are ignored.
        for (const char *m : made)
            RemoveDirectoryA((root + "\\" + m).c_str());
        // The scratch folder goes last, once every subfolder it held is gone.
        RemoveDirectoryA(root.c_str());
    }

    bool IsFolder(const std::string &relative)
    {
        DWORD attributes = GetFileAttributesA((root + "\\" + relative).c_str());
        // INVALID_FILE_ATTRIBUTES covers a missing path; an existing file without the directory
        // bit also gives false.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
};

TEST_F(CreateParentFoldersTest, FolderEntryPassesOverEmptyAndDotComponents)
{
    // A folder entry is joined as it stands: the leading separator leaves an
    // empty component, as do the doubled ones, and must not fail.
    lstrcpynA(EntryName, "/a//b/./c/", ENTRY_PATH_SIZE);
    // EntryName is set directly, without ResolveOutputPath, so the separators reach
    // CreateParentFolders as written: the components "", "a", "", "b", ".", "c" must all be passed
    // over or created without a failure.
    EXPECT_TRUE(CreateParentFolders());
    // The trailing separator makes "c" a folder to create too, not a file name to leave out.
    EXPECT_TRUE(IsFolder("a\\b\\c"));
}

TEST_F(CreateParentFoldersTest, FileEntryGetsItsFoldersButNotItself)
{
    lstrcpynA(EntryName, "d/e/file.txt", ENTRY_PATH_SIZE);
    // ResolveOutputPath rewrites EntryName in place, joining it under DestinationFolder and
    // turning each forward slash into a backslash, so "d/e/file.txt" becomes root +
    // "\d\e\file.txt".
    EXPECT_TRUE(ResolveOutputPath());
    EXPECT_EQ(std::string(EntryName), root + "\\d\\e\\file.txt");
    // Only the components before the last separator become folders; TearDown's list names exactly
    // "d\e" and "d" for this test.
    EXPECT_TRUE(CreateParentFolders());
    EXPECT_TRUE(IsFolder("d\\e"));
    // The last component must not be created in any form, neither as a file nor as a folder.
    EXPECT_EQ(GetFileAttributesA(EntryName), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

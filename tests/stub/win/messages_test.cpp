// Windows unit tests of the message catalogue as start-up expands it, the two
// dialog templates, and error reporting: message boxes, bounded formatting and
// the returns into the recovery point.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "message_box_recorder.h"
#include "format/inflate.h"
#include "stub/messages/catalogue_ids.h"
#include "stub/resources/stored_resources.h"
#include "stub/startup/startup.h"
#include "stub/ui/ui.h"

// The expected bytes of the expanded catalogue and of the password template, with their sizes,
// declared with C linkage so that the names are not mangled; the tests compare the stub's expanded
// blocks against them byte for byte.
extern "C" const uint32_t ReferenceCatalogueSize;
extern "C" const unsigned char ReferenceCatalogue[];
extern "C" const uint32_t ReferencePasswordTemplateSize;
extern "C" const unsigned char ReferencePasswordTemplate[];

namespace {

// --- Catalogue ---------------------------------------------------------------------

TEST(CatalogueTest, TextsAreWhereTheOffsetTableSays)
{
    // The first text starts at the very first byte of CatalogueBlock, so CatalogueText(0) must
    // give the block's own address.
    EXPECT_EQ(CatalogueText(0), (char *)CatalogueBlock);
    const struct { int index; const char *text; } cases[] = {
        {MSG_INCOMPLETE, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {MSG_OPTION_NOAUTO, "NOAUTO"},
        {MSG_OPTION_AUTO, "AUTO"},
        {18, "\\TEMP"},
        {25, "When &done unzipping open: "},
        {MSG_READ_ERROR, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {MSG_DAMAGED, "Zip file is damaged, truncated, or has been changed since it was created.   "
                      "If you downloaded this file, try downloading again."},
        {MSG_UNSAFE_NAME, "The file name %s in this Zip file points outside the destination folder, "
                          "names a device or holds a character that Windows does not allow; unzip "
                          "operation cancelled."},
        {MSG_TEMP, "TEMP"},
        {MSG_THIS_FILE, "this self-extractor file"},
    };
    // Each text is compared as a whole C string, so a wrong offset or a missing terminator shows
    // up as a mismatch for that entry.
    for (const auto &c : cases)
        EXPECT_STREQ(CatalogueText(c.index), c.text) << "entry " << c.index;
    // Only the first 34 characters are compared, so the rest of this text can change without
    // failing the test.
    EXPECT_EQ(strncmp(CatalogueText(MSG_MANAGER_NOT_FOUND), "Korvel not found on your system.\n\n", 34), 0);
}

TEST(CatalogueTest, EveryTextEndsWhereTheNextEntryBegins)
{
    // The loop stops one entry before the end because each step reads the offset of entry n + 1;
    // with 3 entries, n takes only 0 and 1.
    for (int n = 0; n + 1 < CATALOGUE_ENTRIES; n++) {
        // An ASSERT stops at the first offset that does not grow, before the next line can read at
        // an index computed from that offset.
        ASSERT_LT(CatalogueOffsets[n], CatalogueOffsets[n + 1]) << "entry " << n;
        // The byte just before the next entry's offset must be the terminating zero, so each text
        // ends exactly where the next one starts.
        EXPECT_EQ(CatalogueBlock[CatalogueOffsets[n + 1] - 1], 0) << "entry " << n << " unterminated";
    }
    // The main dialog template is the last entry, so its address is the block plus the last
    // offset.
    EXPECT_EQ(CatalogueText(MSG_MAIN_DIALOG), (char *)CatalogueBlock + CatalogueOffsets[CATALOGUE_ENTRIES - 1]);
}

TEST(CatalogueTest, ExpandedAsStoredWithGuardsIntact)
{
    // Both sizes must match before ReferenceCatalogueSize is used as a comparison length below.
    ASSERT_EQ(CatalogueExpandedSize, ReferenceCatalogueSize);
    // The reference must fit below CATALOGUE_DATA_MAX, or the zero-fill loop below would check
    // nothing.
    ASSERT_LE(ReferenceCatalogueSize, (uint32_t)CATALOGUE_DATA_MAX);
    // Everything before the dialog template's offset is text; the template's bytes follow it.
    uint32_t textPart = CatalogueOffsets[MSG_MAIN_DIALOG];
    std::vector<char> texts(ReferenceCatalogue, ReferenceCatalogue + textPart);
    // Only the text part of the reference is converted, in place, from the OEM to the ANSI code
    // page, which is the form start-up must leave in CatalogueBlock.
    OemToCharBuffA(texts.data(), texts.data(), textPart);
    EXPECT_EQ(memcmp(CatalogueBlock, texts.data(), textPart), 0) << "texts not in the ANSI code page";
    // The template part is compared against the unconverted reference, because converting it would
    // change its binary values.
    EXPECT_EQ(memcmp(CatalogueBlock + textPart, ReferenceCatalogue + textPart, ReferenceCatalogueSize - textPart), 0)
        << "the template must not be converted";
    // Every byte between the expanded size and CATALOGUE_DATA_MAX must still be zero after
    // expansion.
    for (uint32_t i = ReferenceCatalogueSize; i < CATALOGUE_DATA_MAX; i++)
        ASSERT_EQ(CatalogueBlock[i], 0) << "byte " << i;
    // Two fixed guard bytes sit right after the data area; any write past CATALOGUE_DATA_MAX would
    // change them.
    EXPECT_EQ(CatalogueBlock[CATALOGUE_DATA_MAX], 0xDE);
    EXPECT_EQ(CatalogueBlock[CATALOGUE_DATA_MAX + 1], 0xAD);
}

// A minimal reader of an in-memory dialog template, independent of the generator.
struct TemplateItem {
    // The fields of one DLGITEMTEMPLATE, followed by its two variable-length strings.
    uint32_t style;
    short x, y, cx, cy;
    uint16_t id;
    std::wstring windowClass;   // "#128" for an atom
    std::wstring text;
};
struct DialogTemplate {
    // The fields of the DLGTEMPLATE header, followed by its title, font and items.
    uint32_t style;
    short x, y, cx, cy;
    std::wstring title, face;
    uint16_t pointSize;
    std::vector<TemplateItem> items;
};

// A word of 0xFFFF is followed by a 16-bit ordinal, returned as "#" plus its decimal value with
// both words skipped; anything else is a zero-terminated UTF-16 string. For example, the words
// FFFF 0081 give "#129".
std::wstring ReadNameOrAtom(const uint16_t *&p)
{
    if (*p == 0xFFFF) {
        std::wstring atom = L"#" + std::to_wstring(p[1]);
        p += 2;
        return atom;
    }
    std::wstring text((const wchar_t *)p);
    // The + 1 steps over the terminator, so an empty string moves the pointer on by one word.
    p += text.size() + 1;
    return text;
}

// Reads the header, then the menu, class, title, point size and face, then each item. The point
// size and face are read unconditionally, so this only fits templates whose style includes
// DS_SETFONT.
DialogTemplate ReadTemplate(const unsigned char *start)
{
    DialogTemplate dialog;
    const DLGTEMPLATE *header = (const DLGTEMPLATE *)start;
    dialog.style = header->style;
    dialog.x = header->x, dialog.y = header->y, dialog.cx = header->cx, dialog.cy = header->cy;
    const uint16_t *p = (const uint16_t *)(header + 1);
    // Menu and class must each be a single zero word, meaning none.
    EXPECT_EQ(ReadNameOrAtom(p), L"") << "menu";
    EXPECT_EQ(ReadNameOrAtom(p), L"") << "class";
    dialog.title = ReadNameOrAtom(p);
    dialog.pointSize = *p++;
    dialog.face = ReadNameOrAtom(p);
    for (int i = 0; i < header->cdit; i++) {
        // Each item starts on a DWORD boundary, measured from the template's start, so the offset
        // is rounded up to a multiple of 4: 38 becomes 40, and 40 stays 40.
        p = (const uint16_t *)(start + (((const unsigned char *)p - start + 3) & ~3));
        const DLGITEMTEMPLATE *item = (const DLGITEMTEMPLATE *)p;
        TemplateItem read = {item->style, item->x, item->y, item->cx, item->cy, item->id, L"", L""};
        // The extended style must be zero for every item.
        EXPECT_EQ(item->dwExtendedStyle, 0u);
        p = (const uint16_t *)(item + 1);
        read.windowClass = ReadNameOrAtom(p);
        read.text = ReadNameOrAtom(p);
        // The word after the text gives the size of the creation data; it must be 0, so there is
        // nothing to skip before the next item.
        EXPECT_EQ(*p++, 0) << "no creation data";
        dialog.items.push_back(read);
    }
    return dialog;
}

// Returns FALSE for every message, so the dialog keeps its default handling; the test only needs
// the window to be created.
INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Windows itself must accept the template (catalogue entry 52), and every
// control that the dialog's code addresses exists with its class.
TEST(CatalogueTest, MainDialogTemplateMakesTheDialog)
{
    // The template includes a control of class "Meter", and the dialog cannot be created until
    // that class is registered.
    RegisterMeterClass(GetModuleHandleA(nullptr));
    // The template is copied into a vector, whose heap storage meets the DWORD alignment that a
    // DLGTEMPLATE requires.
    std::vector<unsigned char> copy(CatalogueText(MSG_MAIN_DIALOG), CatalogueText(MSG_MAIN_DIALOG) + 1024);
    HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), (LPCDLGTEMPLATEA)copy.data(),
                                             nullptr, QuietDialogProc, 0);
    // When creation fails, the error code is printed with the failure.
    ASSERT_NE(dialog, nullptr) << GetLastError();
    const struct { int id; const char *windowClass; } controls[] = {
        {IDC_PROMPT, "Static"}, {IDC_FOLDER_LABEL, "Static"}, {IDC_FOLDER, "Edit"},
        {IDC_BROWSE, "Button"}, {IDC_OVERWRITE, "Button"}, {IDC_OPTION, "Button"}, {IDOK, "Button"},
        {IDC_RUN_MANAGER, "Button"}, {IDCANCEL, "Button"}, {IDC_ABOUT, "Button"}, {IDC_HELP, "Button"},
        {IDC_OPTION_TEXT, "Static"}, {IDC_STATUS, "Static"}, {IDC_METER, "Meter"},
    };
    // Each control the dialog's code uses is looked up by its id. Its class name is then compared
    // without regard to case.
    for (const auto &c : controls) {
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        char name[32] = "";
        GetClassNameA(control, name, sizeof name);
        EXPECT_STRCASEEQ(name, c.windowClass) << c.id;
    }
    DestroyWindow(dialog);
}

TEST(CatalogueTest, PasswordTemplateExpandsToItsTable)
{
    // The destination is zero-filled and exactly PASSWORD_TEMPLATE_BLOCK_SIZE bytes long.
    std::vector<unsigned char> block(PASSWORD_TEMPLATE_BLOCK_SIZE, 0);
    // ExpandResource gives 0 on success.
    ASSERT_EQ(ExpandResource(CompressedPasswordTemplate, CompressedPasswordTemplateSize, block.data(),
                             PASSWORD_TEMPLATE_BLOCK_SIZE), 0);
    ASSERT_EQ(PasswordTemplateExpandedSize, ReferencePasswordTemplateSize);
    EXPECT_EQ(memcmp(block.data(), ReferencePasswordTemplate, ReferencePasswordTemplateSize), 0);

    // ReadTemplate is run on the expanded bytes, so each field is checked as the template format
    // defines it, not only as raw bytes.
    DialogTemplate dialog = ReadTemplate(block.data());
    EXPECT_EQ(dialog.style, 0x90C800C4u);
    EXPECT_EQ(dialog.x, 71); EXPECT_EQ(dialog.y, 71); EXPECT_EQ(dialog.cx, 186); EXPECT_EQ(dialog.cy, 76);
    EXPECT_TRUE(dialog.title == L"Korvel Self-Extractor - Password");
    ASSERT_EQ(dialog.items.size(), 4u);
    EXPECT_EQ(dialog.items[0].id, IDC_PASSWORD_PROMPT);
    EXPECT_TRUE(dialog.items[0].text == L"This self-extracting Zip file is password protected.\n\nPlease type the &password:");
    EXPECT_EQ(dialog.items[1].id, IDC_PASSWORD);
    EXPECT_EQ(dialog.items[1].style, 0x508100A0u);
    // The edit control's class is stored as an atom, which ReadNameOrAtom gives back as "#129"
    // rather than as a name.
    EXPECT_TRUE(dialog.items[1].windowClass == L"#129");
    EXPECT_EQ(dialog.items[2].id, IDOK);
    EXPECT_EQ(dialog.items[3].id, IDCANCEL);
    EXPECT_EQ(dialog.items[3].x, 101);
}

// --- Error reporting -----------------------------------------------------------------

class ReportingTest : public ::testing::Test {
protected:
    // The recorder is cleared and ModulePath is saved, because some tests overwrite the own path
    // to fix what a read error names.
    void SetUp() override
    {
        ResetMessageBoxes();
        CopyText(savedPath_, PATH_BUFFER_SIZE, ModulePath);
    }
    // The owner that a test sets in MainDialogHandle is cleared, so it does not carry over into
    // the next test.
    void TearDown() override
    {
        CopyText(ModulePath, PATH_BUFFER_SIZE, savedPath_);
        MainDialogHandle = nullptr;
    }

private:
    char savedPath_[PATH_BUFFER_SIZE];
};

TEST_F(ReportingTest, FatalErrorShowsItsTextOwnedByTheDialog)
{
    MainDialogHandle = (HWND)0x1234;   // only passed on as the owner
    // FatalError does not return; it comes back through the recovery point with RECOVERY_FATAL
    // after showing its box.
    EXPECT_EQ(RecoveryCodeOf([] { FatalError("Something failed"); }), RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text, "Something failed");
    EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
    // The type holds only the error icon, with no button flags, so the box has just OK.
    EXPECT_EQ(RecordedBoxes[0].type, (UINT)MB_ICONERROR);
    EXPECT_EQ(RecordedBoxes[0].owner, (HWND)0x1234);
}

TEST_F(ReportingTest, ReturnsCarryTheirCodes)
{
    // An abort comes back with the same code as the user's cancel, and shows no box of its own.
    EXPECT_EQ(RecoveryCodeOf([] { AbortToRecoveryPoint(); }), RECOVERY_CANCEL);
    EXPECT_EQ(RecoveryCodeOf([] { ReturnToRecoveryPoint(RECOVERY_CANCEL); }), RECOVERY_CANCEL);
    EXPECT_TRUE(RecordedBoxes.empty()) << "no message of their own";
    EXPECT_EQ(RecoveryCodeOf([] { HeaderCorrupt(); }), RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text,
              "Korvel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
}

// /quiet: no box at all. An error still ends the run as an error; a question
// that cannot be asked (a disk prompt) ends it as an error too, not as the
// user's cancel.
TEST_F(ReportingTest, QuietModeShowsNoBoxAndAQuestionEndsAsAnError)
{
    // QuietMode is global state, so it is set back to 0 before the check below; EXPECT failures do
    // not end the test, so that line is always reached.
    QuietMode = 1;
    // In quiet mode ShowMessage gives 0 and shows nothing.
    EXPECT_EQ(ShowMessage("Anything", MB_OK), 0);
    EXPECT_EQ(RecoveryCodeOf([] { FatalError("Broken"); }), RECOVERY_FATAL);
    // A question in quiet mode does not return an answer; it goes back to the recovery point as a
    // fatal error.
    EXPECT_EQ(RecoveryCodeOf([] { AskOkCancel("Please insert disk 2 in drive A:.", 0); }), RECOVERY_FATAL);
    QuietMode = 0;
    EXPECT_TRUE(RecordedBoxes.empty());
}

TEST_F(ReportingTest, ReadErrorNamesTheOwnPathAndTheCode)
{
    CopyText(ModulePath, PATH_BUFFER_SIZE, "C:\\dl\\setup.exe");
    // The error code is added in angle brackets after the catalogue text.
    const struct { int code; const char *text; } cases[] = {
        {9, "Error reading C:\\dl\\setup.exe.  Possible cause: bad disk or file transfer error. <9>"},
        {14, "Error reading C:\\dl\\setup.exe.  Possible cause: bad disk or file transfer error. <14>"},
    };
    for (const auto &c : cases) {
        // The recorder is cleared on every pass, so RecordedBoxes[0] is always the box of the
        // current case.
        ResetMessageBoxes();
        EXPECT_EQ(RecoveryCodeOf([&] { ReadError(c.code); }), RECOVERY_FATAL);
        ASSERT_EQ(RecordedBoxes.size(), 1u);
        EXPECT_EQ(RecordedBoxes[0].text, c.text);
    }
}

// MessageBuffer swapped for one with a guard zone behind its 500 bytes.
class GuardedMessageBuffer {
public:
    // Saves the current MessageBuffer pointer and points it at a vector of MESSAGE_BUFFER_SIZE +
    // kGuard bytes, all filled with '#'.
    GuardedMessageBuffer() : saved_(MessageBuffer), buffer_(MESSAGE_BUFFER_SIZE + kGuard, '#')
    {
        MessageBuffer = buffer_.data();
    }
    // Restores the saved pointer, so later tests use the original buffer again.
    ~GuardedMessageBuffer() { MessageBuffer = saved_; }
    // Checks every byte past MESSAGE_BUFFER_SIZE; any byte that is no longer '#' means something
    // was written past the buffer.
    bool GuardIntact() const
    {
        for (size_t i = MESSAGE_BUFFER_SIZE; i < buffer_.size(); i++)
            if (buffer_[i] != '#')
                return false;
        return true;
    }
    static const size_t kGuard = 600;

private:
    char *saved_;
    std::vector<char> buffer_;
};

TEST_F(ReportingTest, FormattedMessagesNeverOverflowTheBuffer)
{
    // This object lives until the end of the test, so every formatting step below writes into the
    // guarded buffer.
    GuardedMessageBuffer guarded;
    FormatMessageText(CatalogueText(MSG_UNZIPPED), 42);
    EXPECT_STREQ(MessageBuffer, "42 file(s) unzipped successfully");

    // The name is 1000 characters long, far more than the buffer can hold.
    const std::string longName(1000, 'n');
    FormatMessageText(CatalogueText(MSG_OVERWRITE), longName.c_str());
    // The result is cut to one character less than the buffer, leaving room for the terminator: a
    // 500-byte buffer holds 499 characters.
    EXPECT_EQ(strlen(MessageBuffer), MESSAGE_BUFFER_SIZE - 1u);
    // The cut keeps the start of the text, that is "File " and then as much of the name as fits.
    EXPECT_EQ(std::string(MessageBuffer), ("File " + longName).substr(0, MESSAGE_BUFFER_SIZE - 1));
    EXPECT_TRUE(guarded.GuardIntact());

    // The longest own path still leaves the read error inside the buffer.
    CopyText(ModulePath, PATH_BUFFER_SIZE, ("C:\\" + std::string(PATH_BUFFER_SIZE - 4, 'p')).c_str());
    EXPECT_EQ(RecoveryCodeOf([] { ReadError(14); }), RECOVERY_FATAL);
    EXPECT_LT(strlen(MessageBuffer), (size_t)MESSAGE_BUFFER_SIZE);
    EXPECT_TRUE(guarded.GuardIntact());
}

TEST_F(ReportingTest, AskOkCancelIsTrueOnlyForOk)
{
    // Each case gives the answer that is queued, whether a warning is asked for, the result
    // expected from AskOkCancel and the box type expected; a warning adds MB_ICONEXCLAMATION.
    const struct { int answer; int warning; int result; UINT type; } cases[] = {
        {IDOK, 0, 1, MB_OKCANCEL},
        {IDCANCEL, 0, 0, MB_OKCANCEL},
        {IDOK, 1, 1, MB_OKCANCEL | MB_ICONEXCLAMATION},
        {0, 0, 0, MB_OKCANCEL},     // the box could not be shown
    };
    for (const auto &c : cases) {
        ResetMessageBoxes();
        // One answer is queued per case, so the recorder returns it instead of the answer that
        // gives up.
        QueuedAnswers.push_back(c.answer);
        EXPECT_EQ(AskOkCancel("Go on?", c.warning), c.result);
        ASSERT_EQ(RecordedBoxes.size(), 1u);
        EXPECT_EQ(RecordedBoxes[0].type, c.type);
        EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
    }
}

}  // namespace

// Windows unit tests of the meter control, the message pump, the password
// step, the traditional decryption and the archive manager launch, run under
// Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "message_box_recorder.h"
#include "stub/ui/ui.h"
#include "stub/archive/archive.h"
#include "stub/crypto/zip_crypto.h"
#include "stub/messages/catalogue_ids.h"
#include "format/crc32.h"
#include "stub/startup/startup.h"

extern "C" const unsigned char ReferencePasswordTemplate[];

namespace {

std::vector<unsigned char> FromHex(const char *hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back((unsigned char)std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

// --- Traditional decryption ------------------------------------------------------

// Each plain text was produced by an independent implementation, Python's
// zipfile module: zipfile._ZipDecrypter(password)(bytes.fromhex(cipher)).hex()
struct DecipherCase {
    const char *password;
    const char *cipher;
    const char *plain;
};
const DecipherCase kDecipherCases[] = {
    {"secret", "000102030405060708090a0b", "c84ed9bdad8b91daa8483635"},
    {"a", "ffffffffffffffffffffffffffffffff", "cc893fa36aa1205cabd0dfbb0f7d1785"},
    // ANSI bytes above 0x7F must index the CRC table as unsigned values.
    {"\xe9t\xe9 \xfc", "00102030405060708090a0b0c0d0e0", "c980f0049b256113e8c2c8ce2b2657"},
};

class ZipCryptoTest : public ::testing::Test {
protected:
    void SetUp() override { BuildCrcTable(); }
};

TEST_F(ZipCryptoTest, DeciphersLikeAnIndependentImplementation)
{
    for (const DecipherCase &c : kDecipherCases) {
        std::vector<unsigned char> bytes = FromHex(c.cipher);
        InitKeys(c.password);
        DecipherBytes(bytes.data(), (uint32_t)bytes.size());
        EXPECT_EQ(bytes, FromHex(c.plain)) << "password " << c.password;
    }
}

TEST_F(ZipCryptoTest, DataContinuesTheKeystreamOfTheHeader)
{
    // The header and the data are deciphered in separate pieces (the header by
    // the check, the data by each refill); the keys must carry over.
    std::vector<unsigned char> bytes = FromHex(kDecipherCases[1].cipher);
    InitKeys(kDecipherCases[1].password);
    DecipherBytes(bytes.data(), ZIP_CRYPTO_HEADER_SIZE);
    for (size_t i = ZIP_CRYPTO_HEADER_SIZE; i < bytes.size(); i++) {
        bytes[i] ^= DecryptByte();
        UpdateKeys(bytes[i]);
    }
    EXPECT_EQ(bytes, FromHex(kDecipherCases[1].plain));
}

TEST_F(ZipCryptoTest, LongestPasswordIsUsedWhole)
{
    // 254 characters, the most the password field returns; from zipfile as above.
    std::string password(254, 'x');
    unsigned char bytes[8] = {0};
    InitKeys(password.c_str());
    DecipherBytes(bytes, sizeof bytes);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), FromHex("c5b06b77f1f4d0cd"));
}

TEST_F(ZipCryptoTest, StoredPasswordIsACopyAndCanBeReplaced)
{
    char typed[] = "first";
    ASSERT_EQ(StorePassword(typed), 0);
    typed[0] = 'X';
    EXPECT_STREQ(Password, "first");
    ASSERT_EQ(StorePassword("second"), 0);
    EXPECT_STREQ(Password, "second");
    ForgetPassword();
    EXPECT_EQ(Password, nullptr);
}

// --- Archive manager command line ------------------------------------------------

struct ManagerCase {
    const char *registered;
    int segmentNamedZip;
    int result;
    const char *program;
    const char *commandLine;
};
const char kSelf[] = "Z:\\dl\\setup.exe";
const ManagerCase kManagerCases[] = {
    // Unquoted: up to the first blank; the rest (a placeholder) is dropped.
    {"C:\\K\\korvel.exe \"%1\"", 0, 0, "C:\\K\\korvel.exe", "C:\\K\\korvel.exe \"Z:\\dl\\setup.exe\""},
    // No blank at all: the whole value.
    {"C:\\K\\korvel.exe", 0, 0, "C:\\K\\korvel.exe", "C:\\K\\korvel.exe \"Z:\\dl\\setup.exe\""},
    // Quoted: the whole path with its blank, kept quoted on the command line.
    {"\"C:\\Program Files\\K\\korvel.exe\" \"%1\"", 0, 0, "C:\\Program Files\\K\\korvel.exe",
     "\"C:\\Program Files\\K\\korvel.exe\" \"Z:\\dl\\setup.exe\""},
    // A quoted path that is never closed runs to the end of the value.
    {"\"C:\\Program Files\\K\\korvel.exe", 0, 0, "C:\\Program Files\\K\\korvel.exe",
     "\"C:\\Program Files\\K\\korvel.exe\" \"Z:\\dl\\setup.exe\""},
    // A disk set whose segments are .zip files.
    {"C:\\K\\korvel.exe %1", 1, 0, "C:\\K\\korvel.exe", "C:\\K\\korvel.exe \"Z:\\dl\\setup.zip\""},
    // Values that name no program.
    {"", 0, 1, "", ""},
    {" C:\\K\\korvel.exe", 0, 1, "", ""},
    {"\"\" \"%1\"", 0, 1, "", ""},
};

TEST(ManagerCommandTest, BuildsProgramAndCommandLine)
{
    for (const ManagerCase &c : kManagerCases) {
        char program[PATH_BUFFER_SIZE] = "";
        char commandLine[MANAGER_LINE_SIZE] = "";
        int result = BuildManagerCommand(c.registered, kSelf, c.segmentNamedZip, program, commandLine);
        EXPECT_EQ(result, c.result) << c.registered;
        if (result == 0) {
            EXPECT_STREQ(program, c.program) << c.registered;
            EXPECT_STREQ(commandLine, c.commandLine) << c.registered;
        }
    }
}

TEST(ManagerCommandTest, LongestTextsFitTheirBuffers)
{
    // A 260-character registered value with its quotes (the most RegQueryValueA
    // gives in 261 bytes) and a 260-character own path.
    std::string quotedProgram = "\"C:\\" + std::string(252, 'p') + ".exe";   // no closing quote: 259 + 1
    ASSERT_EQ(quotedProgram.size(), 260u);
    std::string self = "Z:\\" + std::string(253, 's') + ".exe";
    ASSERT_EQ(self.size(), 260u);

    const int guard = 64;
    std::vector<char> program(PATH_BUFFER_SIZE + guard, '#');
    std::vector<char> commandLine(MANAGER_LINE_SIZE + guard, '#');
    ASSERT_EQ(BuildManagerCommand(quotedProgram.c_str(), self.c_str(), 1, program.data(),
                                  commandLine.data()), 0);
    std::string expected = quotedProgram + "\" \"" + self.substr(0, 257) + "zip\"";
    EXPECT_EQ(std::string(commandLine.data()), expected);
    EXPECT_EQ(std::string(program.data()), quotedProgram.substr(1));
    for (int i = 0; i < guard; i++) {
        EXPECT_EQ(program[PATH_BUFFER_SIZE + i], '#');
        EXPECT_EQ(commandLine[MANAGER_LINE_SIZE + i], '#');
    }
}

// --- Text formatting ------------------------------------------------------------

struct FormatCase {
    const char *format;
    const char *name;
    int size;
    const char *expected;
};
const FormatCase kFormatCases[] = {
    {"Unzipping %s", "readme.txt", 300, "Unzipping readme.txt"},
    {"Unzipping %s", "", 300, "Unzipping "},
    {"To unzip all files in %s press", "a.exe", 300, "To unzip all files in a.exe press"},
    {"Unzipping %s", "readme.txt", 14, "Unzipping rea"},   // cut to the buffer
    {"Unzipping %s", "readme.txt", 5, "Unzi"},
    {"Unzipping %s", "readme.txt", 1, ""},
    {"%s and %s", "one", 300, "one and "},                 // only the first %s takes the name
};

TEST(FormatWithNameTest, SubstitutesAndNeverOverflows)
{
    for (const FormatCase &c : kFormatCases) {
        std::vector<char> buffer(c.size + 16, '#');
        FormatWithName(buffer.data(), c.size, c.format, c.name);
        EXPECT_STREQ(buffer.data(), c.expected) << c.format << " / " << c.size;
        for (int i = c.size; i < c.size + 16; i++)
            EXPECT_EQ(buffer[i], '#') << "written past the buffer, size " << c.size;
    }
}

// --- Meter ----------------------------------------------------------------------

TEST(MeterFontTest, HeightIsSixPointsTruncated)
{
    const int cases[][2] = {{96, -8}, {120, -10}, {100, -8}, {72, -6}, {144, -12}};
    for (const auto &c : cases)
        EXPECT_EQ(MeterFontHeight(c[0]), c[1]) << c[0] << " pixels per inch";
}

// In the main dialog the meter's text is the dialog's font at three quarters
// of its height (the template's 8 points to 6), whatever the screen's scale;
// a height cut towards zero, as for the font without a dialog.
TEST(MeterFontTest, FollowsTheDialogFont)
{
    const LONG cases[][2] = {{-11, -8}, {-13, -9}, {-16, -12}, {-21, -15}, {14, 10}};
    HDC context = CreateCompatibleDC(nullptr);
    ASSERT_NE(context, nullptr);
    for (const auto &c : cases) {
        LOGFONTA dialog = {};
        dialog.lfHeight = c[0];
        dialog.lfWeight = FW_BOLD;
        lstrcpyA(dialog.lfFaceName, "Tahoma");
        HFONT dialogFont = CreateFontIndirectA(&dialog);
        ASSERT_NE(dialogFont, nullptr);
        HFONT previous = SelectMeterFont(context, dialogFont, 1);
        ASSERT_NE(previous, nullptr);
        LOGFONTA made = {};
        ASSERT_NE(GetObjectA(GetCurrentObject(context, OBJ_FONT), sizeof made, &made), 0);
        EXPECT_EQ(made.lfHeight, c[1]) << "dialog font height " << c[0];
        EXPECT_STREQ(made.lfFaceName, "Tahoma");
        EXPECT_EQ(made.lfWeight, FW_BOLD);
        SelectMeterFont(context, previous, 0);
        DeleteObject(dialogFont);
    }
    DeleteDC(context);
}

// Windows sends WM_DPICHANGED when a window moves to a screen of another
// scale (Wine never does). The dialog takes the rectangle it suggests, and the
// double-byte font, when there is one, is made anew for the new scale, given
// to the field (also after the dialog manager's own font update, which the
// posted message follows) and the old one deleted.
TEST(DpiChangeTest, DialogTakesTheSuggestedRectangleAndANewDoubleByteFont)
{
    const struct { int doubleByte; int dpi; LONG height; } cases[] = {
        {0, 144, 0}, {1, 120, 18}, {1, 144, 21}, {1, 192, 28},
    };
    for (const auto &c : cases) {
        HFONT old = c.doubleByte ? MakeDbcsDialogFont(96) : nullptr;
        DbcsDialogFont = old;
        LOGFONTA described = {};
        if (old) {
            ASSERT_NE(GetObjectA(old, sizeof described, &described), 0);
            EXPECT_EQ(described.lfHeight, 14);     // the font of a 96-pixels-per-inch screen
        }
        HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                                 (LPCDLGTEMPLATEA)ReferencePasswordTemplate,
                                                 nullptr, PasswordDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
        RECT suggested = {40, 30, 40 + 420, 30 + 260};
        SendMessageA(dialog, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), (LPARAM)&suggested);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        RECT now;
        GetWindowRect(dialog, &now);
        EXPECT_TRUE(EqualRect(&now, &suggested)) << now.left << "," << now.top << " "
                                                  << now.right << "," << now.bottom;
        HFONT field = (HFONT)SendDlgItemMessageA(dialog, IDC_PASSWORD, WM_GETFONT, 0, 0);
        if (c.doubleByte) {
            ASSERT_NE(DbcsDialogFont, nullptr);
            EXPECT_NE(DbcsDialogFont, old);
            EXPECT_EQ(GetObjectType(old), 0u) << "the old font is kept";
            ASSERT_NE(GetObjectA(DbcsDialogFont, sizeof described, &described), 0);
            EXPECT_EQ(described.lfHeight, c.height) << c.dpi << " pixels per inch";
            EXPECT_EQ(described.lfCharSet, SHIFTJIS_CHARSET);
            EXPECT_EQ(field, DbcsDialogFont);
        } else {
            EXPECT_EQ(DbcsDialogFont, nullptr);
        }
        DestroyWindow(dialog);
        if (DbcsDialogFont)
            DeleteObject(DbcsDialogFont);
        DbcsDialogFont = nullptr;
    }
}

class MeterTest : public ::testing::Test {
protected:
    // One window for the suite: creating a visible window under Wine waits for
    // the X server to map it.
    static HWND meter;
    static void SetUpTestSuite()
    {
        RegisterMeterClass(GetModuleHandleA(nullptr));
        // Class names match regardless of case, as the dialog template names it.
        meter = CreateWindowExA(WS_EX_TOPMOST, "meter", "", WS_POPUP | WS_VISIBLE, 10, 10,
                                kWidth, kHeight, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    static void TearDownTestSuite()
    {
        if (meter)
            DestroyWindow(meter);
        meter = nullptr;
    }
    void SetUp() override { ASSERT_NE(meter, nullptr); }
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 20;

    // The colour of one client pixel after a synchronous repaint.
    COLORREF PixelAt(int x, int y)
    {
        HDC context = GetDC(meter);
        COLORREF colour = GetPixel(context, x, y);
        ReleaseDC(meter, context);
        return colour;
    }
    bool RowHasColour(int fromX, int toX, COLORREF colour)
    {
        HDC context = GetDC(meter);
        bool found = false;
        for (int y = 0; y < kHeight && !found; y++)
            for (int x = fromX; x < toX && !found; x++)
                found = GetPixel(context, x, y) == colour;
        ReleaseDC(meter, context);
        return found;
    }
};

HWND MeterTest::meter = nullptr;

TEST(MeterCreateTest, StartsHalfFullAtRangeHundred)
{
    RegisterMeterClass(GetModuleHandleA(nullptr));
    HWND meter = CreateWindowExA(0, "Meter", "", WS_POPUP, 0, 0, 50, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(SendMessageA(meter, MTR_GETRANGE, 0, 0), 100);
    EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), 50);
    EXPECT_EQ(SendMessageA(meter, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    DestroyWindow(meter);
}

TEST_F(MeterTest, KeepsSixteenBitsOfRangeAndPosition)
{
    const LPARAM cases[][2] = {{0, 0}, {65535, 65535}, {65536, 0}, {65537, 1}, {0x12345678, 0x5678}};
    for (const auto &c : cases) {
        SendMessageA(meter, MTR_SETRANGE, (WPARAM)c[0], 0);
        SendMessageA(meter, MTR_SETPOS, (WPARAM)c[0], 0);
        EXPECT_EQ(SendMessageA(meter, MTR_GETRANGE, 0, 0), c[1]);
        EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), c[1]);
    }
}

TEST_F(MeterTest, PaintsFilledPartAndRestInSwappedColours)
{
    const COLORREF filled = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF rest = GetSysColor(COLOR_HIGHLIGHTTEXT);
    ASSERT_NE(filled, rest);
    struct { int range, position; int filledUpTo; } cases[] = {
        {100, 50, kWidth / 2},
        {100, 0, 0},
        {100, 100, kWidth},
        {100, 250, kWidth},   // beyond the range: all filled, nothing left
        {0, 30, 0},           // range 0: an empty bar
        {3, 1, kWidth / 3},
    };
    for (const auto &c : cases) {
        SendMessageA(meter, MTR_SETRANGE, c.range, 0);
        SendMessageA(meter, MTR_SETPOS, c.position, 0);   // repaints at once
        // Corners lie outside the text, which is centred.
        if (c.filledUpTo > 0) {
            EXPECT_EQ(PixelAt(0, 0), filled) << c.range << "/" << c.position;
            EXPECT_EQ(PixelAt(c.filledUpTo - 1, kHeight - 1), filled) << c.range << "/" << c.position;
        }
        if (c.filledUpTo < kWidth) {
            EXPECT_EQ(PixelAt(c.filledUpTo, 0), rest) << c.range << "/" << c.position;
            EXPECT_EQ(PixelAt(kWidth - 1, kHeight - 1), rest) << c.range << "/" << c.position;
        }
    }
}

TEST_F(MeterTest, TextShowsInBothPartsInTheOtherColour)
{
    // Half full: the centred text crosses the edge of the filled part, so its
    // left half is drawn in the rest's colour over the fill and its right
    // half in the fill's colour over the rest.
    SendMessageA(meter, MTR_SETRANGE, 100, 0);
    SendMessageA(meter, MTR_SETPOS, 50, 0);
    EXPECT_TRUE(RowHasColour(kWidth / 4, kWidth / 2, GetSysColor(COLOR_HIGHLIGHTTEXT)));
    EXPECT_TRUE(RowHasColour(kWidth / 2, 3 * kWidth / 4, GetSysColor(COLOR_HIGHLIGHT)));
}


// --- The encryption header check ---------------------------------------------------

// A file holding the bytes given, opened as the archive.
class ArchiveFileTest : public ::testing::Test {
protected:
    char path[MAX_PATH] = "";
    void OpenArchiveWith(const std::vector<unsigned char> &bytes)
    {
        char folder[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        ASSERT_NE(GetTempFileNameA(folder, "kvh", 0, path), 0u);
        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(file);
        ArchiveHandle = _lopen(path, OF_READ);
        ASSERT_NE(ArchiveHandle, HFILE_ERROR);
    }
    LONG ArchivePosition() { return _llseek(ArchiveHandle, 0, 1); }
    void SetUp() override
    {
        BuildCrcTable();
        ResetMessageBoxes();
        ForgetPassword();
        memset(&EntryHeader, 0, sizeof EntryHeader);
    }
    void TearDown() override
    {
        if (ArchiveHandle && ArchiveHandle != HFILE_ERROR)
            _lclose(ArchiveHandle);
        ArchiveHandle = 0;
        if (path[0])
            DeleteFileA(path);
        ForgetPassword();
        EntryHasDescriptor = 0;
    }
};

// Password "a", twelve 0xFF header bytes and four data bytes: deciphered (by
// zipfile, as above) the header ends in the check byte 0xBB and the data is
// 0f 7d 17 85.
struct HeaderCase {
    int descriptor;
    uint32_t crc;
    uint16_t time;
    int accepted;
    const char *why;
};
const HeaderCase kHeaderCases[] = {
    {0, 0xBB000000u, 0x0000, 1, "high byte of the CRC"},
    {0, 0xBAFFFFFFu, 0xBB00, 0, "without a descriptor the time does not count"},
    {1, 0x00000000u, 0xBB12, 1, "with a descriptor: high byte of the time"},
    {1, 0xBB000000u, 0xBA00, 0, "with a descriptor the CRC does not count"},
};

TEST_F(ArchiveFileTest, CheckByteComesFromCrcOrTime)
{
    for (const HeaderCase &c : kHeaderCases) {
        OpenArchiveWith(std::vector<unsigned char>(16, 0xFF));
        ASSERT_EQ(StorePassword("a"), 0);
        EntryHeader.Crc32 = c.crc;
        EntryHeader.ModTime = c.time;
        EntryHeader.CompressedSize = 16;
        EntryHasDescriptor = c.descriptor;
        int accepted = -1;
        ASSERT_EQ(RecoveryCodeOf([&] { accepted = CheckEncryptionHeader(); }), 0) << c.why;
        EXPECT_EQ(accepted, c.accepted) << c.why;
        EXPECT_EQ(EntryHeader.CompressedSize, 4u) << "the header counts in the compressed size";
        EXPECT_EQ(ArchivePosition(), 12) << c.why;
        // The data continues the keystream where the header left it.
        unsigned char data[4];
        ASSERT_EQ(_lread(ArchiveHandle, data, 4), 4u);
        DecipherBytes(data, 4);
        EXPECT_EQ(std::vector<unsigned char>(data, data + 4), FromHex("0f7d1785")) << c.why;
        _lclose(ArchiveHandle);
        ArchiveHandle = 0;
        DeleteFileA(path);
    }
    EXPECT_TRUE(RecordedBoxes.empty());
}

TEST_F(ArchiveFileTest, NoPasswordReadsNothing)
{
    OpenArchiveWith(std::vector<unsigned char>(16, 0xFF));
    EntryHeader.CompressedSize = 16;
    EXPECT_EQ(CheckEncryptionHeader(), 0);
    EXPECT_EQ(ArchivePosition(), 0);
    EXPECT_EQ(EntryHeader.CompressedSize, 16u);
}

TEST_F(ArchiveFileTest, SizeBelowTheHeaderIsADamagedArchive)
{
    // Taking 12 off 11 would leave nearly 4 GB to read.
    OpenArchiveWith(std::vector<unsigned char>(16, 0xFF));
    ASSERT_EQ(StorePassword("a"), 0);
    EntryHeader.CompressedSize = 11;
    EXPECT_EQ(RecoveryCodeOf([] { CheckEncryptionHeader(); }), RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text, "Invalid ZIP header.  Possible cause: file transfer error.");
    EXPECT_EQ(EntryHeader.CompressedSize, 11u);
    EXPECT_EQ(ArchivePosition(), 0);
}

TEST_F(ArchiveFileTest, ShortHeaderIsReadErrorFourteen)
{
    OpenArchiveWith(std::vector<unsigned char>(11, 0xFF));
    ASSERT_EQ(StorePassword("a"), 0);
    EntryHeader.CompressedSize = 40;
    EXPECT_EQ(RecoveryCodeOf([] { CheckEncryptionHeader(); }), RECOVERY_FATAL);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    const std::string &text = RecordedBoxes[0].text;
    EXPECT_EQ(text.substr(0, 14), "Error reading ");
    EXPECT_EQ(text.substr(text.size() - 5), " <14>");
}

// --- Status text and the message pump ---------------------------------------------

// A stand-in for the main dialog: a top-level window with the status line and
// one button, each recording the messages that reach it.
std::vector<std::pair<HWND, UINT>> DeliveredMessages;

LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_KEYFIRST && message <= WM_MOUSELAST)
        DeliveredMessages.push_back({window, message});
    if (message == WM_USER + 100)
        DeliveredMessages.push_back({window, message});
    return DefWindowProcA(window, message, wParam, lParam);
}

class PumpTest : public ::testing::Test {
protected:
    HWND dialog = nullptr, button = nullptr, status = nullptr, stranger = nullptr;
    void SetUp() override
    {
        WNDCLASSA recording = {};
        recording.lpfnWndProc = RecordingWindowProc;
        recording.hInstance = GetModuleHandleA(nullptr);
        recording.lpszClassName = "KorvelRecordingWindow";
        RegisterClassA(&recording);
        dialog = CreateWindowExA(0, "KorvelRecordingWindow", "dialog", WS_OVERLAPPEDWINDOW, 0, 0,
                                 300, 200, nullptr, nullptr, recording.hInstance, nullptr);
        button = CreateWindowExA(0, "KorvelRecordingWindow", "button", WS_CHILD, 0, 0, 50, 20,
                                 dialog, (HMENU)IDCANCEL, recording.hInstance, nullptr);
        status = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 100, 200, 20, dialog,
                                 (HMENU)IDC_STATUS, recording.hInstance, nullptr);
        stranger = CreateWindowExA(0, "KorvelRecordingWindow", "other", WS_OVERLAPPEDWINDOW, 0, 0,
                                   100, 100, nullptr, nullptr, recording.hInstance, nullptr);
        ASSERT_TRUE(dialog && button && status && stranger);
        MainDialogHandle = dialog;
        MeterVisible = 0;
        WaitCursor = LoadCursorA(nullptr, (LPCSTR)IDC_WAIT);
        MSG drop;
        while (PeekMessageA(&drop, nullptr, 0, 0, PM_REMOVE)) {
        }
        DeliveredMessages.clear();
        ResetMessageBoxes();
    }
    void TearDown() override
    {
        MainDialogHandle = nullptr;
        DestroyWindow(stranger);
        DestroyWindow(dialog);
        MSG drop;
        while (PeekMessageA(&drop, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Target(char which) { return which == 'd' ? dialog : which == 'b' ? button : stranger; }
};

struct PumpCase {
    char target;       // d: the dialog, b: a control of it, s: another window
    UINT message;
    LPARAM lParam;
    bool asks;         // the abort question comes
    bool delivered;    // the message reaches the window
};
const PumpCase kPumpCases[] = {
    {'d', WM_LBUTTONDOWN, 0, true, false},
    {'b', WM_LBUTTONDOWN, 0, true, false},
    {'b', WM_LBUTTONDBLCLK, 0, true, false},
    {'d', WM_NCLBUTTONDOWN, HTCAPTION, true, false},
    {'d', WM_NCLBUTTONDBLCLK, HTCAPTION, true, false},
    {'b', WM_KEYDOWN, 0, true, false},
    {'d', WM_VKEYTOITEM, 0, true, false},
    {'d', WM_CHAR, (LPARAM)0x80000000u, true, false},   // a key being released
    {'d', WM_CHAR, 0, false, false},                       // dropped without a question
    {'d', WM_RBUTTONDOWN, 0, false, true},
    {'b', WM_LBUTTONUP, 0, false, true},
    {'d', WM_SYSKEYDOWN, 0, false, true},
    {'d', WM_MOUSEMOVE, 0, false, false},                  // only keeps the hourglass
    {'s', WM_LBUTTONDOWN, 0, false, false},                // not the dialog: dropped
    {'s', WM_KEYDOWN, 0, false, false},
};

TEST_F(PumpTest, ClicksAndKeysOnTheDialogAskToAbort)
{
    for (const PumpCase &c : kPumpCases) {
        DeliveredMessages.clear();
        ResetMessageBoxes();
        QueuedAnswers.push_back(IDYES);
        ASSERT_TRUE(PostMessageA(Target(c.target), c.message, 0, c.lParam));
        int abort = PumpMessages();
        SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << c.message << " to " << c.target);
        EXPECT_EQ(abort, c.asks ? 1 : 0);
        ASSERT_EQ(RecordedBoxes.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(RecordedBoxes[0].text, "Abort unzip operation?");
            EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
            EXPECT_EQ(RecordedBoxes[0].owner, dialog);
            EXPECT_EQ(RecordedBoxes[0].type, (UINT)(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
        }
        bool delivered = false;
        for (auto &d : DeliveredMessages)
            delivered |= d.second == c.message;
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(PumpTest, NoGoesOnAndLeavesTheRestQueued)
{
    // Two clicks and a message behind them: each call returns at the first
    // question; what follows waits for the next call.
    PostMessageA(dialog, WM_LBUTTONDOWN, 0, 0);
    PostMessageA(button, WM_LBUTTONDOWN, 0, 0);
    PostMessageA(dialog, WM_USER + 100, 0, 0);
    QueuedAnswers = {IDNO, IDNO};
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(RecordedBoxes.size(), 2u);
    EXPECT_TRUE(DeliveredMessages.empty());
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(RecordedBoxes.size(), 2u);
    ASSERT_EQ(DeliveredMessages.size(), 1u);
    EXPECT_EQ(DeliveredMessages[0].second, (UINT)(WM_USER + 100));
}

TEST_F(PumpTest, MouseMovesKeepTheHourglass)
{
    const UINT moves[] = {WM_MOUSEMOVE, WM_NCMOUSEMOVE};
    for (UINT move : moves) {
        SetCursor(LoadCursorA(nullptr, (LPCSTR)IDC_ARROW));
        PostMessageA(button, move, 0, 0x00050005);
        EXPECT_EQ(PumpMessages(), 0);
        EXPECT_EQ(GetCursor(), WaitCursor);
    }
    EXPECT_TRUE(DeliveredMessages.empty());
}

TEST_F(PumpTest, StatusLineNamesTheFileOnlyWhileTheMeterIsHidden)
{
    lstrcpyA(CurrentOutputPath, "C:\\out\\docs\\readme.txt");
    ShowUnzippingStatus();
    char text[UNZIPPING_TEXT_SIZE];
    GetWindowTextA(status, text, sizeof text);
    EXPECT_STREQ(text, "Unzipping readme.txt");

    MeterVisible = 1;
    lstrcpyA(CurrentOutputPath, "C:\\out\\other.txt");
    ShowUnzippingStatus();
    GetWindowTextA(status, text, sizeof text);
    EXPECT_STREQ(text, "Unzipping readme.txt");
    CurrentOutputPath[0] = 0;
}

TEST(UnzippingTextTest, NamesTheFilePartWhole)
{
    struct { std::string path; std::string expected; } cases[] = {
        {"C:\\out\\docs\\readme.txt", "Unzipping readme.txt"},
        {"C:/out/a.txt", "Unzipping a.txt"},
        {"", "Unzipping "},
        // The longest output path, without a separator: all of it shows.
        {std::string(ENTRY_PATH_SIZE - 1, 'n'), "Unzipping " + std::string(ENTRY_PATH_SIZE - 1, 'n')},
    };
    for (const auto &c : cases) {
        lstrcpynA(CurrentOutputPath, c.path.c_str(), ENTRY_PATH_SIZE);
        char text[UNZIPPING_TEXT_SIZE];
        FormatUnzippingText(text, sizeof text);
        EXPECT_EQ(std::string(text), c.expected);
    }
    CurrentOutputPath[0] = 0;
}

// --- Help and the archive manager ---------------------------------------------------

class ManagerTest : public ::testing::Test {
protected:
    char savedModulePath[PATH_BUFFER_SIZE];
    void SetUp() override
    {
        lstrcpyA(savedModulePath, ModulePath);
        ResetMessageBoxes();
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "korvel");
        MainDialogHandle = nullptr;
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "korvel");
        lstrcpyA(ModulePath, savedModulePath);
        BYTE keys[256] = {};
        SetKeyboardState(keys);
    }
    static void Register(const char *command)
    {
        ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "korvel\\shell\\open\\command", REG_SZ, command,
                               (DWORD)strlen(command)), ERROR_SUCCESS);
    }
};

TEST_F(ManagerTest, HelpNamesTheFileWhole)
{
    std::string longName = std::string(200, 'h') + ".exe";
    struct { std::string path, name; } cases[] = {
        {"Z:\\dl\\setup.exe", "setup.exe"},
        {"Z:\\" + longName, longName},
    };
    for (const auto &c : cases) {
        ResetMessageBoxes();
        lstrcpynA(ModulePath, c.path.c_str(), PATH_BUFFER_SIZE);
        ShowHelp();
        ASSERT_EQ(RecordedBoxes.size(), 1u);
        const std::string &text = RecordedBoxes[0].text;
        EXPECT_EQ(text.rfind("To unzip all files in " + c.name + " press the \"Unzip\" button.", 0), 0u)
            << text;
        EXPECT_EQ(text.substr(text.size() - 8), "PKUNZIP.") << "the help text was cut";
        EXPECT_EQ(RecordedBoxes[0].type, (UINT)MB_OK);
        EXPECT_EQ(RecordedBoxes[0].caption, "Korvel Self-Extractor");
    }
}

TEST_F(ManagerTest, NotRegisteredShowsNotFound)
{
    EXPECT_EQ(RunArchiveManager(), 0);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text.rfind("Korvel not found on your system.\n\n", 0), 0u);
    EXPECT_EQ(RecordedBoxes[0].type, (UINT)MB_OK);
}

TEST_F(ManagerTest, ShiftHeldShowsNotFoundEvenWhenRegistered)
{
    Register("C:\\nowhere\\korvel.exe \"%1\"");
    BYTE keys[256] = {};
    keys[VK_SHIFT] = 0x80;
    ASSERT_TRUE(SetKeyboardState(keys));
    EXPECT_EQ(RunArchiveManager(), 0);
    ASSERT_EQ(RecordedBoxes.size(), 1u);
    EXPECT_EQ(RecordedBoxes[0].text.rfind("Korvel not found on your system.", 0), 0u);
}

TEST_F(ManagerTest, FailedStartShowsNothing)
{
    Register("\"C:\\no such folder\\korvel.exe\" \"%1\"");
    EXPECT_EQ(RunArchiveManager(), 0);
    EXPECT_TRUE(RecordedBoxes.empty());
}

// --- The password dialog ---------------------------------------------------------------

// Acts on the password dialog from inside its modal loop: a thread timer
// fires while the loop waits for input, finds the dialog and runs the next
// scripted step.
struct PasswordScript {
    std::vector<std::pair<std::string, WPARAM>> steps;   // text to type (or none), then the button
    size_t next = 0;
    bool sawEmptyField = true;
    RECT frame = {};
    HFONT fieldFont = nullptr;
    HFONT buttonFont = nullptr;
};
PasswordScript *CurrentScript;

void CALLBACK RunPasswordScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = FindWindowA(nullptr, "Korvel Self-Extractor - Password");
    if (!dialog || !CurrentScript || CurrentScript->next >= CurrentScript->steps.size())
        return;
    if (CurrentScript->next == 0) {
        char field[8] = "x";
        GetDlgItemTextA(dialog, IDC_PASSWORD, field, sizeof field);
        CurrentScript->sawEmptyField = field[0] == 0;
        GetWindowRect(dialog, &CurrentScript->frame);
        CurrentScript->fieldFont = (HFONT)SendDlgItemMessageA(dialog, IDC_PASSWORD, WM_GETFONT, 0, 0);
        CurrentScript->buttonFont = (HFONT)SendDlgItemMessageA(dialog, IDOK, WM_GETFONT, 0, 0);
    }
    auto &step = CurrentScript->steps[CurrentScript->next++];
    SetDlgItemTextA(dialog, IDC_PASSWORD, step.first.c_str());
    SendMessageA(dialog, WM_COMMAND, step.second, 0);
}

class PasswordStepTest : public ::testing::Test {
protected:
    UINT_PTR timer = 0;
    void SetUp() override
    {
        ForgetPassword();
        PasswordRequired = 1;
        timer = SetTimer(nullptr, 0, 20, RunPasswordScript);
        ASSERT_NE(timer, 0u);
    }
    void TearDown() override
    {
        KillTimer(nullptr, timer);
        CurrentScript = nullptr;
        ForgetPassword();
        PasswordRequired = 0;
    }
    int Run(PasswordScript &script)
    {
        CurrentScript = &script;
        return PasswordStep(nullptr);
    }
};

TEST_F(PasswordStepTest, OkKeepsTheTypedPasswordCentredDialog)
{
    PasswordScript script;
    script.steps = {{"", IDOK}, {"s3cret pass", IDOK}};   // an empty OK keeps the dialog open
    EXPECT_EQ(Run(script), 1);
    EXPECT_EQ(script.next, 2u);
    ASSERT_NE(Password, nullptr);
    EXPECT_STREQ(Password, "s3cret pass");
    int width = script.frame.right - script.frame.left;
    EXPECT_EQ(script.frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
}

TEST_F(PasswordStepTest, LongInputIsCutTo254)
{
    PasswordScript script;
    script.steps = {{std::string(300, 'p'), IDOK}};
    EXPECT_EQ(Run(script), 1);
    ASSERT_NE(Password, nullptr);
    EXPECT_EQ(std::string(Password), std::string(254, 'p'));
}

TEST_F(PasswordStepTest, CancelKeepsThePreviousPasswordAndTheFieldStartsEmpty)
{
    ASSERT_EQ(StorePassword("earlier"), 0);
    PasswordScript script;
    script.steps = {{"typed but cancelled", IDCANCEL}};
    EXPECT_EQ(Run(script), 0);
    EXPECT_TRUE(script.sawEmptyField);
    EXPECT_STREQ(Password, "earlier");
}

TEST_F(PasswordStepTest, NotRequiredShowsNothing)
{
    PasswordRequired = 0;
    PasswordScript script;
    script.steps = {{"unused", IDOK}};
    EXPECT_EQ(Run(script), 1);
    EXPECT_EQ(script.next, 0u);
    EXPECT_EQ(Password, nullptr);
}

TEST_F(PasswordStepTest, FieldTakesTheDoubleByteFontWhenThereIsOne)
{
    // Start-up makes DbcsDialogFont only under a double-byte code page; the
    // password field takes it, the buttons keep the template's font.
    LOGFONTA description = {};
    description.lfHeight = -12;
    lstrcpyA(description.lfFaceName, "MS Gothic");
    HFONT doubleByte = CreateFontIndirectA(&description);
    ASSERT_NE(doubleByte, nullptr);
    struct { HFONT font; } cases[] = {{nullptr}, {doubleByte}};
    for (const auto &c : cases) {
        DbcsDialogFont = c.font;
        PasswordScript script;
        script.steps = {{"", IDCANCEL}};
        EXPECT_EQ(Run(script), 0);
        ASSERT_NE(script.buttonFont, nullptr);
        if (c.font) {
            EXPECT_EQ(script.fieldFont, doubleByte);
            EXPECT_NE(script.buttonFont, doubleByte);
        } else {
            EXPECT_EQ(script.fieldFont, script.buttonFont);
        }
    }
    DbcsDialogFont = nullptr;
    DeleteObject(doubleByte);
}

TEST_F(PasswordStepTest, DialogThatCannotBeCreatedIsNoOk)
{
    // An owner that is no window: DialogBoxIndirectParamA returns -1.
    PasswordScript script;
    CurrentScript = &script;
    EXPECT_EQ(PasswordStep((HWND)(ULONG_PTR)0x7FFF0000u), 0);
    EXPECT_EQ(Password, nullptr);
}

}  // namespace

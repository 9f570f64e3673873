// Windows unit tests of the meter control, the traditional decryption keys
// and the archive manager's command line, run under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "../../ui/ui.h"
#include "../../decode/zip_crypto.h"
#include "../../startup/crc32.h"
#include "../../startup/startup.h"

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

}  // namespace

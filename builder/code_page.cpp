/* What the code pages share on every system: which ones are supported,
   double-byte separators, UTF-8 checks. The conversion itself is in
   code_page_posix.cpp (iconv) and code_page_win.cpp (WideCharToMultiByte). */
#include "code_page.h"

#include <cstdint>

#include "build_error.h"

namespace {

size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;   // not a lead byte: the conversion refuses it on its own
}

} // namespace

bool IsAnsiCodePage(unsigned number)
{
    switch (number) {
    case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
        return true;
    default:
        return false;
    }
}

void RefuseCodePage(unsigned number)
{
    throw BuildError("code page " + std::to_string(number) +
                     " is not supported (use 874, 932, 936, 949, 950 or 1250 to 1258)");
}

namespace {

struct CodePagePair {
    unsigned Ansi;
    unsigned Dos;
};

// Windows' own pairs, except 1252: Windows may use 850 there, but ZIP tools
// (and the ZIP format, for names without the UTF-8 flag) take 437.
const CodePagePair DosPairs[] = {
    {874, 874}, {932, 932}, {936, 936}, {949, 949}, {950, 950},
    {1250, 852}, {1251, 866}, {1252, 437}, {1253, 737}, {1254, 857},
    {1255, 862}, {1256, 720}, {1257, 775}, {1258, 1258},
};

} // namespace

unsigned DosCodePageOf(unsigned ansiCodePage)
{
    for (const CodePagePair &pair : DosPairs)
        if (pair.Ansi == ansiCodePage)
            return pair.Dos;
    RefuseCodePage(ansiCodePage);
}

bool IsNameCodePage(unsigned number)
{
    switch (number) {
    case 437: case 720: case 737: case 775: case 850: case 852: case 855: case 857: case 858:
    case 860: case 861: case 862: case 863: case 865: case 866:
        return true;
    default:
        return IsAnsiCodePage(number);
    }
}

void RefuseNameCodePage(unsigned number)
{
    throw BuildError("code page " + std::to_string(number) + " is not supported for names (use 437, 720, 737, 775, "
                     "850, 852, 855, 857, 858, 860 to 863, 865, 866, or an ANSI code page)");
}

bool CodePage::IsDoubleByte() const
{
    return number_ == 932 || number_ == 936 || number_ == 949 || number_ == 950;
}

bool CodePage::HasSeparatorTrailByte(std::string_view utf8) const
{
    if (!IsDoubleByte())
        return false;
    for (size_t at = 0; at < utf8.size();) {
        size_t length = Utf8SequenceLength(static_cast<unsigned char>(utf8[at]));
        auto character = FromUtf8(utf8.substr(at, length));
        if (character && character->size() > 1 &&
            character->find_first_of("\\/") != std::string::npos)
            return true;
        at += length;
    }
    return false;
}

std::string ToCodePage(const CodePage &codePage, std::string_view utf8, const std::string &what)
{
    auto converted = codePage.FromUtf8(utf8);
    if (!converted)
        throw BuildError(what + " cannot be represented in code page " + std::to_string(codePage.Number()) +
                         " (or is not valid UTF-8)");
    return *converted;
}

bool IsAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = Utf8SequenceLength(lead);
        if ((lead >= 0x80 && length == 1) || lead == 0xC0 || lead == 0xC1 || lead > 0xF4 || at + length > text.size())
            return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; i++) {
            unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

std::optional<std::string> WithoutPlaceholders(std::string utf8)
{
    for (size_t at = 0; at + 1 < utf8.size(); at++) {
        auto lead = static_cast<unsigned char>(utf8[at]);
        auto next = static_cast<unsigned char>(utf8[at + 1]);
        bool c1 = lead == 0xC2 && next >= 0x80 && next <= 0x9F;                 // U+0080 to U+009F
        bool privateUse = (lead == 0xEE || (lead == 0xEF && next <= 0xA3));     // U+E000 to U+F8FF
        if (c1 || privateUse)
            return std::nullopt;
    }
    return utf8;
}

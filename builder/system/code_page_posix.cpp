/* Conversion from UTF-8 to a Windows ANSI code page with glibc's iconv, with no
   transliteration: a character that has no form there is refused, never
   replaced by a look-alike. */
#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

iconv_t Converter(void *converter)
{
    return static_cast<iconv_t>(converter);
}


// DOS code page 720 (Arabic), which glibc's iconv lacks: the characters of
// bytes 0x80 to 0xFF, as Windows' table gives them.
const uint16_t Cp720High[128] = {
    0x0080, 0x0081, 0x00E9, 0x00E2, 0x0084, 0x00E0, 0x0086, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0651, 0x0652, 0x00F4, 0x00A4, 0x0640, 0x00FB, 0x00F9,
    0x0621, 0x0622, 0x0623, 0x0624, 0x00A3, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0636, 0x0637, 0x0638, 0x0639, 0x063A, 0x0641, 0x00B5, 0x0642,
    0x0643, 0x0644, 0x0645, 0x0646, 0x0647, 0x0648, 0x0649, 0x064A,
    0x2261, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string &out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string DecodeCp720(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        AppendUtf8(out, byte < 0x80 ? byte : Cp720High[byte - 0x80]);
    }
    return out;
}

} // namespace

CodePage::CodePage(unsigned number) : number_(number)
{
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
    if (IsAnsiCodePage(number))
        converter = iconv_open(("CP" + std::to_string(number)).c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        RefuseCodePage(number);
    converter_ = converter;
}

CodePage::~CodePage()
{
    iconv_close(Converter(converter_));
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const
{
    iconv_t converter = Converter(converter_);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    std::vector<char> chunk(256);
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char *outPtr = chunk.data();
        size_t outLeft = chunk.size();
        size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), outPtr);
        if (result == static_cast<size_t>(-1) && errno != E2BIG)
            return std::nullopt;    // EILSEQ: no form in this code page; EINVAL: cut UTF-8
        if (result != static_cast<size_t>(-1) && result > 0)
            return std::nullopt;    // iconv counted an irreversible conversion
    }
    char *outPtr = chunk.data();
    size_t outLeft = chunk.size();
    if (iconv(converter, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.append(chunk.data(), outPtr);
    return out;
}

bool CodePage::FromUtf8Into(std::string_view utf8, char *out, size_t capacity, size_t &length) const
{
    iconv_t converter = Converter(converter_);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *outPtr = out;
    size_t outLeft = capacity;
    size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    if (result == static_cast<size_t>(-1) || result > 0 ||
        iconv(converter, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    length = static_cast<size_t>(outPtr - out);
    return true;
}

std::optional<std::string> DecodeToUtf8(unsigned number, std::string_view bytes)
{
    if (number == 720)
        return WithoutPlaceholders(DecodeCp720(bytes));
    iconv_t converter = iconv_open("UTF-8", ("CP" + std::to_string(number)).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::vector<char> chunk(256);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    bool failed = false;
    while (inLeft > 0 && !failed) {
        char *outPtr = chunk.data();
        size_t outLeft = chunk.size();
        size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), outPtr);
        failed = result == static_cast<size_t>(-1) && errno != E2BIG;     // EILSEQ: no character; EINVAL: cut
    }
    if (!failed) {
        // A page such as 1258 holds a base letter back until it sees
        // whether an accent follows.
        char *outPtr = chunk.data();
        size_t outLeft = chunk.size();
        failed = iconv(converter, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1);
        out.append(chunk.data(), outPtr);
    }
    iconv_close(converter);
    if (failed)
        return std::nullopt;
    return WithoutPlaceholders(out);
}

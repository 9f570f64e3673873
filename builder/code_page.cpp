/* Conversion from UTF-8 to a Windows ANSI code page with glibc's iconv, with no
   transliteration: a character that has no form there is refused, never
   replaced by a look-alike. */
#include "code_page.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "build_error.h"

namespace {

// The ANSI code pages of Windows; others (OEM pages, UTF-8) cannot be the
// ANSI code page the stub works in.
const char *IconvName(unsigned number)
{
    switch (number) {
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
    }
}

size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;   // not a lead byte: iconv refuses it on its own
}

} // namespace

CodePage::CodePage(unsigned number) : number_(number), converter_(reinterpret_cast<iconv_t>(-1))
{
    const char *name = IconvName(number);
    if (name)
        converter_ = iconv_open(name, "UTF-8");
    if (converter_ == reinterpret_cast<iconv_t>(-1))
        throw BuildError("code page " + std::to_string(number) +
                         " is not supported (use 874, 932, 936, 949, 950 or 1250 to 1258)");
}

CodePage::~CodePage()
{
    iconv_close(converter_);
}

bool CodePage::IsDoubleByte() const
{
    return number_ == 932 || number_ == 936 || number_ == 949 || number_ == 950;
}

std::optional<std::string> CodePage::FromUtf8(std::string_view utf8) const
{
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    std::vector<char> chunk(256);
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char *outPtr = chunk.data();
        size_t outLeft = chunk.size();
        size_t result = iconv(converter_, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), outPtr);
        if (result == static_cast<size_t>(-1) && errno != E2BIG)
            return std::nullopt;    // EILSEQ: no form in this code page; EINVAL: cut UTF-8
        if (result != static_cast<size_t>(-1) && result > 0)
            return std::nullopt;    // iconv counted an irreversible conversion
    }
    char *outPtr = chunk.data();
    size_t outLeft = chunk.size();
    if (iconv(converter_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.append(chunk.data(), outPtr);
    return out;
}

bool CodePage::FromUtf8Into(std::string_view utf8, char *out, size_t capacity, size_t &length) const
{
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *outPtr = out;
    size_t outLeft = capacity;
    size_t result = iconv(converter_, &in, &inLeft, &outPtr, &outLeft);
    if (result == static_cast<size_t>(-1) || result > 0 ||
        iconv(converter_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    length = static_cast<size_t>(outPtr - out);
    return true;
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

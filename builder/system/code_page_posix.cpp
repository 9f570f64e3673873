/* Conversion from UTF-8 to a Windows ANSI code page with glibc's iconv, with no
   transliteration: a character that has no form there is refused, never
   replaced by a look-alike. */
#include "packing/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace {

iconv_t Converter(void *converter)
{
    return static_cast<iconv_t>(converter);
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

/* Text in the ANSI code page that the self-extractor runs under: sfxmake
   takes names and settings strings as UTF-8 and stores them in that code page,
   because the stub uses every name and string as ANSI bytes. */
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CodePage {
public:
    explicit CodePage(unsigned number);       // BuildError for a code page that Windows has no ANSI form of
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    unsigned Number() const { return number_; }
    bool IsDoubleByte() const;

    // The text in this code page; nothing when a character has no form in it
    // or the text is not valid UTF-8.
    std::optional<std::string> FromUtf8(std::string_view utf8) const;

    // The same into a caller's fixed buffer, for secrets that must leave no
    // copy behind; false when it cannot be represented or does not fit.
    bool FromUtf8Into(std::string_view utf8, char *out, size_t capacity, size_t &length) const;

    // True when some character takes two bytes of which one is '\' or '/':
    // the stub splits paths at those bytes wherever they stand.
    bool HasSeparatorTrailByte(std::string_view utf8) const;

private:
    unsigned number_;
    void *converter_ = nullptr;         // the system's converter where it needs one (iconv on POSIX)
};

// FromUtf8, or BuildError naming `what` when the text cannot be represented.
std::string ToCodePage(const CodePage &codePage, std::string_view utf8, const std::string &what);

bool IsAscii(std::string_view text);

// For the systems' files (code_page_posix.cpp, code_page_win.cpp): the ANSI
// code pages of Windows, the only ones the stub can work in, and the error
// for any other.
bool IsAnsiCodePage(unsigned number);
[[noreturn]] void RefuseCodePage(unsigned number);

// Well-formed UTF-8: no stray continuation bytes, overlong forms or surrogates.
bool IsValidUtf8(std::string_view text);

// The DOS code page in which ZIP writers on a Windows system with this ANSI
// code page store names that carry no UTF-8 flag (437 for 1252, the ZIP
// format's default; a double-byte page is its own).
unsigned DosCodePageOf(unsigned ansiCodePage);

// Code pages that names of a wrapped archive may be read in (--zip-names):
// the DOS and the ANSI pages that iconv and Windows both convert.
bool IsNameCodePage(unsigned number);
[[noreturn]] void RefuseNameCodePage(unsigned number);

// Bytes in code page `number` (one that IsNameCodePage or IsAnsiCodePage
// accepts) as UTF-8; nothing when some byte has no character there. In
// code_page_posix.cpp and code_page_win.cpp.
std::optional<std::string> DecodeToUtf8(unsigned number, std::string_view bytes);

// For the systems' files: nothing when the decoded text holds a C1 control
// or a private-use character. Windows gives those for bytes that a code page
// leaves undefined, where iconv refuses the byte; both then refuse alike.
std::optional<std::string> WithoutPlaceholders(std::string utf8);

/* Taking a password line byte by byte into a wiped buffer, so that nothing
   after the first line is read and no copy is made on the way. */
#include "console/password_input.h"

#include "build_error.h"

void ReadPasswordLine(const std::function<bool(char &)> &next, SecretBytes &password, const std::string &source)
{
    password.Wipe();
    char c;
    while (next(c) && c != '\n') {
        bool fits = password.Append(std::string_view(&c, 1));
        c = 0;
        if (!fits) {
            password.Wipe();
            throw BuildError("the password in " + source + " is too long");
        }
    }
    c = 0;
    if (!password.Empty() && password.View().back() == '\r')
        password.RemoveLast();
}

void ConvertPassword(const SecretBytes &typed, const CodePage &codePage, SecretBytes &converted)
{
    // The stub's password dialog keeps at most 254 characters.
    constexpr size_t PasswordMax = 254;
    // The stub's edit control gives the ANSI code page: a password that has
    // no form there cannot be typed into it. The traditional keys come from
    // these bytes; AES keys from the UTF-8 form, which the stub converts to.
    char buffer[SecretBytes::Capacity];
    size_t length = 0;
    bool ok = codePage.FromUtf8Into(typed.View(), buffer, sizeof buffer, length);
    if (ok)
        converted.Append(std::string_view(buffer, length));
    WipeBytes(buffer, sizeof buffer);
    if (!ok)
        throw BuildError("the password cannot be represented in code page " + std::to_string(codePage.Number()));
    if (converted.Size() > PasswordMax)
        throw BuildError("the password is longer than the " + std::to_string(PasswordMax) +
                         " characters that the self-extractor's password box accepts");
}

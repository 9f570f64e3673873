/* Taking a password line byte by byte into a wiped buffer, so that nothing
   after the first line is read and no copy is made on the way. */
#include "password_input.h"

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

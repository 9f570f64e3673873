/* Passwords on POSIX systems: files and standard input read with read(),
   the prompt on /dev/tty with echo turned off through termios. */
#include "console/password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_error.h"

namespace {

void ReadLine(int descriptor, SecretBytes &password, const std::string &source)
{
    ReadPasswordLine(
        [&](char &c) {
            for (;;) {
                ssize_t got = read(descriptor, &c, 1);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw BuildError("cannot read the password from " + source + ": " + std::strerror(errno));
                return got == 1;
            }
        },
        password, source);
}

void WriteText(int descriptor, const char *text)
{
    ssize_t ignored = write(descriptor, text, std::strlen(text));
    (void)ignored;
}

// Reads one line from the terminal with echo off and restores the settings.
void ReadHidden(int terminal, const char *prompt, SecretBytes &password)
{
    WriteText(terminal, prompt);
    termios saved {};
    bool restore = tcgetattr(terminal, &saved) == 0;
    if (restore) {
        termios hidden = saved;
        hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
        hidden.c_lflag |= ECHONL;
        tcsetattr(terminal, TCSAFLUSH, &hidden);
    }
    try {
        ReadLine(terminal, password, "the terminal");
    } catch (...) {
        if (restore)
            tcsetattr(terminal, TCSAFLUSH, &saved);
        throw;
    }
    if (restore)
        tcsetattr(terminal, TCSAFLUSH, &saved);
}

} // namespace

void ReadPasswordFile(const std::filesystem::path &path, SecretBytes &password)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw BuildError("cannot open the password file " + path.string() + ": " + std::strerror(errno));
    try {
        ReadLine(descriptor, password, path.string());
    } catch (...) {
        close(descriptor);
        throw;
    }
    close(descriptor);
}

void ReadPasswordStdin(SecretBytes &password)
{
    ReadLine(STDIN_FILENO, password, "standard input");
}

void PromptPassword(SecretBytes &password)
{
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        throw BuildError("--password-prompt needs a terminal, and /dev/tty cannot be opened: " +
                         std::string(std::strerror(errno)) + "; use --password-file or --password-stdin");
    SecretBytes again;
    try {
        ReadHidden(terminal, "Password: ", password);
        ReadHidden(terminal, "Verify password: ", again);
    } catch (...) {
        close(terminal);
        throw;
    }
    close(terminal);
    if (password.View() != again.View()) {
        password.Wipe();
        throw BuildError("the two passwords differ");
    }
}

// The command that a self-extractor runs after unpacking: how it splits into
// PROGRAM and ARGUMENTS, and which PROGRAM may be run. The stub and sfxmake
// both use this code (format/run_command.c).
#include <gtest/gtest.h>

#include <string>

#include "format/run_command.h"

namespace {

struct SplitCase {
    const char *command;
    const char *program;     // nullptr: refused
    const char *arguments;
};
const SplitCase kSplitCases[] = {
    {"setup.exe", "setup.exe", ""},
    {"setup.exe /S", "setup.exe", "/S"},
    {"  setup.exe \t /S  /D=C:\\a b ", "setup.exe", "/S  /D=C:\\a b "},   // arguments as written
    {"setup.exe\t/S", "setup.exe", "/S"},
    {"\"my setup.exe\" /S", "my setup.exe", "/S"},
    {"\"bin/my setup.exe\"", "bin/my setup.exe", ""},
    {"\"a b.exe\"/S", "a b.exe", "/S"},               // the closing quote ends PROGRAM by itself
    {"bin\\setup.exe \"two words\"", "bin\\setup.exe", "\"two words\""},
    {"", nullptr, nullptr},
    {"   ", nullptr, nullptr},
    {"\"\" /S", nullptr, nullptr},
    {"\"never closed /S", nullptr, nullptr},
};

TEST(RunCommandTest, SplitsIntoProgramAndArguments)
{
    for (const SplitCase &c : kSplitCases) {
        std::string command = c.command;
        char *arguments = nullptr;
        const char *program = SplitRunCommand(&command[0], &arguments);
        if (!c.program) {
            EXPECT_EQ(program, nullptr) << c.command;
            continue;
        }
        ASSERT_NE(program, nullptr) << c.command;
        EXPECT_STREQ(program, c.program) << c.command;
        EXPECT_STREQ(arguments, c.arguments) << c.command;
    }
}

TEST(RunCommandTest, ProgramMustStayInsideTheUnpackingFolder)
{
    const struct {
        const char *program;
        int safe;
    } cases[] = {
        {"setup.exe", 1},
        {"bin/setup.exe", 1},
        {"bin\\setup.exe", 1},
        {"./setup.exe", 1},
        {"", 0},
        {"/setup.exe", 0},              // from the drive's root
        {"\\setup.exe", 0},
        {"\\\\server\\share\\setup.exe", 0},
        {"C:setup.exe", 0},
        {"C:\\setup.exe", 0},
        {"../setup.exe", 0},
        {"bin/../../setup.exe", 0},
        {"bin/.. /setup.exe", 0},       // Windows trims ".. " to ".."
        {"CON", 0},
        {"bin/nul.exe", 0},
        {"setup.exe:stream", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunProgramIsSafe(c.program), c.safe) << c.program;
}

}  // namespace

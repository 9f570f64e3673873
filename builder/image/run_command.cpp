/* The check of the command to run after unpacking, with the stub's own split
   and name rule (format/run_command.c), against the archive's file names. */
#include "image/run_command.h"

#include <algorithm>

#include "format/entry_name.h"
#include "format/run_command.h"

namespace {

// '/' and '\\' alike, ASCII letters in one case: how Windows would find
// the file under the unpacking folder.
std::string Comparable(const std::string &name)
{
    std::string comparable = name;
    for (char &c : comparable) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return comparable;
}

bool ClimbsOut(const std::string &program)
{
    std::string comparable = "/" + Comparable(program) + "/";
    return comparable.find("/../") != std::string::npos;
}

} // namespace

std::optional<std::string> RunCommandFault(const std::string &command, const std::vector<std::string> &files)
{
    std::string split = command;
    char *arguments = nullptr;
    const char *program = SplitRunCommand(split.data(), &arguments);
    if (!program) {
        size_t start = command.find_first_not_of(" \t");
        if (start != std::string::npos && command[start] == '"' && command.find('"', start + 1) == std::string::npos)
            return "the quote that opens PROGRAM is not closed";
        return "it names no program";
    }
    std::string name = program;
    if (IsSeparator(name[0]) || (name.size() > 1 && name[1] == ':'))
        return "PROGRAM is an absolute path; give its path inside the archive";
    if (ClimbsOut(name))
        return "PROGRAM climbs out of the unpacking folder with \"..\"";
    if (!RunProgramIsSafe(program))
        return "PROGRAM is no name that the program can run inside the unpacking folder";
    std::string wanted = Comparable(name);
    bool found = std::any_of(files.begin(), files.end(), [&](const std::string &file) {
        std::string stored = Comparable(file);
        if (!stored.empty() && stored[0] == '/')
            stored.erase(0, 1);
        return stored == wanted;
    });
    if (!found)
        return "PROGRAM names no file that the archive holds";
    return std::nullopt;
}

/* Walking the inputs, with every name checked as the stub will use it. */
#include "input_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "build_error.h"
#include "startup/config_record.h"
#include "zip_format.h"

namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

struct Walk {
    const CodePage &codePage;
    InputTree tree;
    std::set<std::string> storedNames;
    std::set<FolderIdentity> openFolders;   // the folders being walked, to stop symbolic-link loops
};

struct stat StatFollowing(const std::filesystem::path &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw BuildError("input not found or not readable: " + path.string() + " (" + std::strerror(errno) + ")");
    return info;
}

// A part of a name that Windows could not create, or that the stub would
// split: both separators, the characters reserved in Windows file names and
// control characters.
void CheckNamePart(const std::string &part, const std::filesystem::path &path)
{
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || std::strchr("\\:*?\"<>|", c))
            throw BuildError("name contains a character that Windows does not allow in file names: " + path.string());
}

void AddEntry(Walk &walk, SourceEntry entry)
{
    std::string shown = entry.Utf8Name;
    std::string stored = ToCodePage(walk.codePage, entry.Utf8Name, "the name " + shown);
    if (walk.codePage.HasSeparatorTrailByte(entry.Utf8Name))
        throw BuildError("the name " + shown + " has a character whose code page " +
                         std::to_string(walk.codePage.Number()) + " form contains '\\' or '/'; the stub would split it");
    if (stored.size() > SFX_NAME_MAX)
        throw BuildError("name longer than " + std::to_string(SFX_NAME_MAX) + " bytes in code page " +
                         std::to_string(walk.codePage.Number()) + ": " + shown);
    if (!walk.storedNames.insert(stored).second)
        throw BuildError("two inputs would be stored under the same name: " + shown);
    entry.StoredName = std::move(stored);
    walk.tree.Entries.push_back(std::move(entry));
}

void WalkPath(Walk &walk, const std::filesystem::path &path, const std::string &utf8Name)
{
    struct stat info = StatFollowing(path);
    SourceEntry entry;
    entry.Path = path;
    entry.Time = LocalDosDateTime(info.st_mtime);
    entry.ModifiedSeconds = info.st_mtime;
    if (S_ISREG(info.st_mode)) {
        entry.Utf8Name = utf8Name;
        entry.Size = static_cast<uint64_t>(info.st_size);
        if (entry.Size > ZIP32_VALUE_MAX)
            throw BuildError("file of 4 GiB or more: " + path.string() + "; the self-extractor cannot hold it");
        walk.tree.TotalSize += entry.Size;
        if (walk.tree.TotalSize > UINT32_MAX)
            throw BuildError("the files together take more than 4 GiB; the self-extractor cannot hold them");
        AddEntry(walk, std::move(entry));
        return;
    }
    if (!S_ISDIR(info.st_mode))
        throw BuildError("not a regular file or folder: " + path.string());

    FolderIdentity identity{info.st_dev, info.st_ino};
    if (!walk.openFolders.insert(identity).second)
        throw BuildError("folder loop through a symbolic link at " + path.string());
    entry.IsFolder = true;
    entry.Utf8Name = utf8Name + "/";
    AddEntry(walk, std::move(entry));

    std::vector<std::string> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        children.push_back(it->path().filename().string());
    if (error)
        throw BuildError("cannot read the folder " + path.string() + ": " + error.message());
    std::sort(children.begin(), children.end());
    for (const std::string &child : children) {
        CheckNamePart(child, path / child);
        WalkPath(walk, path / child, utf8Name + "/" + child);
    }
    walk.openFolders.erase(identity);
}

// The name an input is stored under: its last part, so "docs/", "./docs" and
// "/home/me/docs" all give "docs".
std::string BaseName(const std::string &input)
{
    std::string trimmed = input;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::string name = std::filesystem::path(trimmed).lexically_normal().filename().string();
    if (name.empty() || name == "." || name == "..") {
        std::error_code error;
        std::filesystem::path full = std::filesystem::canonical(input, error);
        name = error ? "" : full.filename().string();
    }
    if (name.empty())
        throw BuildError("cannot tell under which name to store " + input + "; give the folder by its name");
    return name;
}

} // namespace

InputTree CollectInputs(const std::vector<std::string> &inputs, const CodePage &codePage)
{
    Walk walk{codePage, {}, {}, {}};
    for (const std::string &input : inputs) {
        StatFollowing(input);
        std::string name = BaseName(input);
        CheckNamePart(name, input);
        WalkPath(walk, input, name);
    }
    return std::move(walk.tree);
}

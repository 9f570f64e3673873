/* Walking the inputs, with every name checked as the stub will use it. */
#include "packing/input_tree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "build_error.h"
#include "system/file_system.h"
#include "format/config_record.h"
#include "format/zip_format.h"

namespace {

using FileIdentity = std::pair<uint64_t, uint64_t>;    // volume and index of a file or folder

struct Walk {
    const CodePage &codePage;
    InputTree tree;
    std::set<std::string> storedNames;
    std::set<FileIdentity> openFolders;     // the folders being walked, to stop symbolic-link loops
    EntryTimePolicy times;
    std::optional<FileIdentity> output;     // the file being replaced by this build, when it exists
};

FileStatus StatFollowing(const std::filesystem::path &path)
{
    FileStatus status;
    std::string error;
    if (!QueryFile(path, status, error))
        throw BuildError("input not found or not readable: " + path.u8string() + " (" + error + ")");
    return status;
}

// A part of a name that Windows could not create, or that the stub would
// split: both separators, the characters reserved in Windows file names and
// control characters.
void CheckNamePart(const std::string &part, const std::filesystem::path &path)
{
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || std::strchr("\\:*?\"<>|", c))
            throw BuildError("name contains a character that Windows does not allow in file names: " + path.u8string());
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

void WalkChildren(Walk &walk, const std::filesystem::path &path, const std::string &namePrefix);

void WalkPath(Walk &walk, const std::filesystem::path &path, const std::string &utf8Name)
{
    FileStatus info = StatFollowing(path);
    SourceEntry entry;
    entry.Path = path;
    entry.ModifiedSeconds = info.ModificationTime;
    if (walk.times.Reproducible && entry.ModifiedSeconds > walk.times.Latest)
        entry.ModifiedSeconds = walk.times.Latest;
    entry.Time = walk.times.Reproducible ? UtcDosDateTime(entry.ModifiedSeconds)
                                         : LocalDosDateTime(entry.ModifiedSeconds);
    if (info.Kind == FileKind::Regular) {
        // An earlier build's output in the folder it packs is no input of
        // the build that replaces it. Known by its identity: another path
        // (a link, ".." or another spelling) may name the same file.
        if (walk.output == FileIdentity{info.Volume, info.Index})
            return;
        entry.Utf8Name = utf8Name;
        entry.Size = info.Size;
        if (entry.Size > ZIP32_VALUE_MAX)
            throw BuildError("file of 4 GiB or more: " + path.u8string() + "; the self-extractor cannot hold it");
        walk.tree.TotalSize += entry.Size;
        if (walk.tree.TotalSize > UINT32_MAX)
            throw BuildError("the files together take more than 4 GiB; the self-extractor cannot hold them");
        AddEntry(walk, std::move(entry));
        return;
    }
    if (info.Kind != FileKind::Folder)
        throw BuildError("not a regular file or folder: " + path.u8string());

    FileIdentity identity{info.Volume, info.Index};
    if (!walk.openFolders.insert(identity).second)
        throw BuildError("folder loop through a symbolic link at " + path.u8string());
    entry.IsFolder = true;
    entry.Utf8Name = utf8Name + "/";
    AddEntry(walk, std::move(entry));
    WalkChildren(walk, path, utf8Name + "/");
    walk.openFolders.erase(identity);
}

void WalkChildren(Walk &walk, const std::filesystem::path &path, const std::string &namePrefix)
{
    std::vector<std::string> children = FolderEntryNames(path);
    std::sort(children.begin(), children.end());
    for (const std::string &child : children) {
        std::filesystem::path childPath = path / std::filesystem::u8path(child);
        CheckNamePart(child, childPath);
        WalkPath(walk, childPath, namePrefix + child);
    }
}

// ".", "./" or "./.": the folder sfxmake runs in, whose name the user did
// not give; "..", "../app" and every other folder keep their name.
bool IsCurrentFolder(const std::string &input)
{
    std::string normal = std::filesystem::u8path(input).lexically_normal().generic_u8string();
    return normal == "." || normal == "./";
}

// The name an input is stored under: its last part, so "docs/", "./docs" and
// "/home/me/docs" all give "docs".
std::string BaseName(const std::string &input)
{
    std::string trimmed = input;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::string name = std::filesystem::u8path(trimmed).lexically_normal().filename().u8string();
    if (name.empty() || name == "." || name == "..") {
        std::error_code error;
        std::filesystem::path full = std::filesystem::canonical(std::filesystem::u8path(input), error);
        name = error ? "" : full.filename().u8string();
    }
    if (name.empty())
        throw BuildError("cannot tell under which name to store " + input + "; give the folder by its name");
    return name;
}

} // namespace

InputTree CollectInputs(const std::vector<std::string> &inputs, const CodePage &codePage,
                        const EntryTimePolicy &times, const std::filesystem::path &output)
{
    Walk walk{codePage, {}, {}, {}, times, {}};
    FileStatus outputStatus;
    std::string notThere;                   // an output not made yet is no input either
    if (!output.empty() && QueryFile(output, outputStatus, notThere) && outputStatus.Kind == FileKind::Regular)
        walk.output = FileIdentity{outputStatus.Volume, outputStatus.Index};
    for (const std::string &input : inputs) {
        std::filesystem::path path = std::filesystem::u8path(input);
        FileStatus status = StatFollowing(path);
        if (IsCurrentFolder(input) && status.Kind == FileKind::Folder) {
            FileIdentity identity{status.Volume, status.Index};
            walk.openFolders.insert(identity);
            WalkChildren(walk, path, "");
            walk.openFolders.erase(identity);
            continue;
        }
        std::string name = BaseName(input);
        CheckNamePart(name, path);
        WalkPath(walk, path, name);
    }
    return std::move(walk.tree);
}

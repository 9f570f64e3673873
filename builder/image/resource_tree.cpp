/* Reading and writing the resource directory of a PE image (Microsoft PE/COFF,
   ".rsrc Section"): a root directory of types, one directory of names per
   type, one of languages per name, and a data entry per language. */
#include "image/resource_tree.h"

#include <algorithm>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"

namespace {

#pragma pack(push, 1)
// Parses a PE resource section into a flat list of Resource records and builds a new section from
// such a list. Reading recurses from the root, filling one Resource path level by level (type,
// name, language) and copying it out at each data entry; every offset but DataRva is relative to
// the root. Writing sorts the list as the loader searches it, computes every region's offset up
// front, then fills a single zeroed buffer.
struct ResourceDirectory {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint16_t NumberOfNamedEntries;
    uint16_t NumberOfIdEntries;
};

struct ResourceDirectoryEntry {
    uint32_t Name;                      // high bit: offset of a name string, else the ID
    uint32_t Offset;                    // high bit: offset of a subdirectory, else of a data entry
};

struct ResourceDataEntry {
    uint32_t DataRva;                   // an RVA, unlike every other offset of the tree
    uint32_t Size;
    uint32_t CodePage;
    uint32_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(ResourceDirectory) == 16 && sizeof(ResourceDirectoryEntry) == 8 &&
              sizeof(ResourceDataEntry) == 16, "resource directory layouts");

constexpr uint32_t ResourceHighBit = 0x80000000u;
constexpr unsigned ResourceLevels = 3;          // type, name, language
constexpr uint32_t ResourceDataAlignment = 8;

// References the section being read, so it must not outlive it; Root turns tree offsets into
// section offsets and SectionRva turns DataRva into one.
struct TreeReader {
    const std::string &Section;
    uint32_t SectionRva;
    uint32_t Root;                              // offset of the root directory in the section
    std::vector<Resource> Resources;
};

template <class Layout>
Layout ReadTreeLayout(const TreeReader &reader, uint64_t offset, const char *what)
{
    return ReadLayout<Layout>(reinterpret_cast<const uint8_t *>(reader.Section.data()), reader.Section.size(),
                              offset, std::string("the resource section's ") + what);
}

// IDs must fit the 16 bits of ResourceName. A string form points, from the root, at a 16-bit unit
// count and that many UTF-16 units: field 0x80000040 with the root at 0 reads the count at 0x40,
// the text from 0x42.
ResourceName ReadName(const TreeReader &reader, uint32_t field)
{
    if (!(field & ResourceHighBit)) {
        if (field > 0xFFFF)
            throw BuildError("the resource section has an ID over 65535");
        return ResourceName::FromId(static_cast<uint16_t>(field));
    }
    uint64_t at = uint64_t(reader.Root) + (field & ~ResourceHighBit);
    uint16_t length = ReadTreeLayout<uint16_t>(reader, at, "name");
    CheckedRange(at + 2, uint64_t(length) * 2, reader.Section.size(), "a resource name");
    ResourceName name;
    name.IsText = true;
    name.Text.resize(length);
    std::memcpy(name.Text.data(), reader.Section.data() + at + 2, size_t(length) * 2);
    return name;
}

// path is shared by the recursion: each level sets its own field before descending, so a leaf
// holds its branch's type, name and language, and push_back stores a copy.
void ReadDirectory(TreeReader &reader, uint32_t offset, unsigned level, Resource &path)
{
    auto directory = ReadTreeLayout<ResourceDirectory>(reader, uint64_t(reader.Root) + offset, "directory");
    // Named and ID entries are read as one run; each entry's kind comes from its Name field, not
    // its position.
    uint32_t count = uint32_t(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t at = uint64_t(reader.Root) + offset + sizeof directory + uint64_t(i) * sizeof(ResourceDirectoryEntry);
        auto entry = ReadTreeLayout<ResourceDirectoryEntry>(reader, at, "directory entry");
        ResourceName name = ReadName(reader, entry.Name);
        if (level == 0)
            path.Type = name;
        else if (level == 1)
            path.Name = name;
        else if (name.IsText)
            throw BuildError("the resource section names a language by a string");
        else
            path.Language = name.Id;
        bool isDirectory = (entry.Offset & ResourceHighBit) != 0;
        // A directory only above the languages, data only below them: this
        // also bounds the walk, so that no offset can make it loop.
        if (isDirectory != (level + 1 < ResourceLevels))
            throw BuildError("the resource section's directory is not three levels deep");
        uint32_t target = entry.Offset & ~ResourceHighBit;
        if (isDirectory) {
            ReadDirectory(reader, target, level + 1, path);
            continue;
        }
        auto data = ReadTreeLayout<ResourceDataEntry>(reader, uint64_t(reader.Root) + target, "data entry");
        // Subtracting the section's RVA gives a section offset; an RVA below it would underflow,
        // so it is refused first.
        if (data.DataRva < reader.SectionRva)
            throw BuildError("a resource's data lies outside the resource section");
        uint64_t dataOffset = data.DataRva - reader.SectionRva;
        CheckedRange(dataOffset, data.Size, reader.Section.size(), "a resource's data");
        path.CodePage = data.CodePage;
        path.Data = reader.Section.substr(dataOffset, data.Size);
        reader.Resources.push_back(path);
    }
}

// The loader searches names case-blind among the named entries, which come
// first, and IDs among the rest, each in ascending order.
std::u16string Folded(const std::u16string &text)
{
    // Only ASCII a-z are folded, so u"Icon" and u"ICON" compare equal; other units stay as they
    // are.
    std::u16string folded = text;
    for (char16_t &unit : folded)
        if (unit >= u'a' && unit <= u'z')
            unit = char16_t(unit - u'a' + u'A');
    return folded;
}

bool NameBefore(const ResourceName &a, const ResourceName &b)
{
    // Any text name sorts before any ID, matching the named-first entry layout.
    if (a.IsText != b.IsText)
        return a.IsText;
    return a.IsText ? Folded(a.Text) < Folded(b.Text) : a.Id < b.Id;
}

// Never grows the buffer; every offset passed comes from the layout computed before out was
// created.
void AppendAt(std::string &out, uint64_t offset, const void *bytes, size_t length)
{
    std::memcpy(out.data() + offset, bytes, length);
}

} // namespace

std::vector<Resource> ReadResourceTree(const std::string &section, uint32_t sectionRva, uint32_t directoryRva)
{
    // The root must lie inside the section; an offset equal to its size is refused too.
    if (directoryRva < sectionRva || directoryRva - sectionRva >= section.size())
        throw BuildError("the resource directory lies outside the resource section");
    TreeReader reader{section, sectionRva, directoryRva - sectionRva, {}};
    Resource path;
    ReadDirectory(reader, 0, 0, path);
    return reader.Resources;
}

std::string WriteResourceTree(std::vector<Resource> resources, uint32_t sectionRva)
{
    std::stable_sort(resources.begin(), resources.end(), [](const Resource &a, const Resource &b) {
        if (!(a.Type == b.Type))
            return NameBefore(a.Type, b.Type);
        if (!(a.Name == b.Name))
            return NameBefore(a.Name, b.Name);
        return a.Language < b.Language;
    });
    // After sorting, duplicates are neighbours, so comparing adjacent entries finds all of them.
    for (size_t i = 1; i < resources.size(); i++)
        if (resources[i].Type == resources[i - 1].Type && resources[i].Name == resources[i - 1].Name &&
            resources[i].Language == resources[i - 1].Language)
            throw BuildError("two resources of the same type, name and language");

    // Directories in the order the loader descends: the root, the name
    // directories of every type, the language directories of every name;
    // then the data entries, the name strings and the data.
    auto sameType = [&](size_t a, size_t b) { return resources[a].Type == resources[b].Type; };
    auto sameName = [&](size_t a, size_t b) { return sameType(a, b) && resources[a].Name == resources[b].Name; };
    // Example: icons 1 and 2 plus version 1 give typeStarts {0,2} and nameStarts {0,1,2}; root
    // 16+2*8=32 bytes, type directories 2*16+3*8=56, name directories 3*16+3*8=72, so data entries
    // start at 160 and strings at 160+3*16=208.
    std::vector<size_t> typeStarts, nameStarts;
    for (size_t i = 0; i < resources.size(); i++) {
        if (i == 0 || !sameType(i, i - 1))
            typeStarts.push_back(i);
        if (i == 0 || !sameName(i, i - 1))
            nameStarts.push_back(i);
    }
    const uint64_t directorySize = sizeof(ResourceDirectory), entrySize = sizeof(ResourceDirectoryEntry);
    uint64_t rootSize = directorySize + typeStarts.size() * entrySize;
    uint64_t typeDirectoriesSize = typeStarts.size() * directorySize + nameStarts.size() * entrySize;
    uint64_t nameDirectoriesSize = nameStarts.size() * directorySize + resources.size() * entrySize;
    uint64_t dataEntriesAt = rootSize + typeDirectoriesSize + nameDirectoriesSize;
    uint64_t stringsAt = dataEntriesAt + resources.size() * sizeof(ResourceDataEntry);

    std::vector<std::pair<ResourceName, uint64_t>> strings;     // each distinct name once
    uint64_t stringsEnd = stringsAt;
    // Each distinct name is placed once, taking 2 bytes of count plus 2 per unit (a 5-unit name
    // takes 12); later calls return its first offset, which nameField relies on.
    auto stringOffset = [&](const ResourceName &name) -> uint64_t {
        for (const auto &known : strings)
            if (known.first == name)
                return known.second;
        strings.push_back({name, stringsEnd});
        stringsEnd += 2 + 2 * uint64_t(name.Text.size());
        return strings.back().second;
    };
    for (const Resource &resource : resources) {
        if (resource.Type.IsText)
            stringOffset(resource.Type);
        if (resource.Name.IsText)
            stringOffset(resource.Name);
    }
    std::vector<uint64_t> dataAt;
    // Each resource's data starts on an 8-byte boundary, e.g. strings ending at 230 put the first
    // data at 232.
    uint64_t end = AlignUp(stringsEnd, ResourceDataAlignment);
    for (const Resource &resource : resources) {
        dataAt.push_back(end);
        end = AlignUp(end + resource.Data.size(), ResourceDataAlignment);
    }
    // Offsets carry the high bit as a flag and DataRva is sectionRva plus an offset, so both must
    // stay below 2^31.
    if (end > 0x7FFFFFFFu - sectionRva)
        throw BuildError("the resources are too large");
    // Zero-filled, so alignment padding and each directory's Characteristics, TimeDateStamp and
    // version fields are zero.
    std::string out(end, '\0');

    auto nameField = [&](const ResourceName &name) -> uint32_t {
        return name.IsText ? uint32_t(ResourceHighBit | stringOffset(name)) : name.Id;
    };
    auto writeDirectory = [&](uint64_t at, const std::vector<std::pair<ResourceName, uint32_t>> &entries) {
        ResourceDirectory directory{};
        for (const auto &entry : entries)
            (entry.first.IsText ? directory.NumberOfNamedEntries : directory.NumberOfIdEntries)++;
        AppendAt(out, at, &directory, sizeof directory);
        at += sizeof directory;
        for (const auto &entry : entries) {
            ResourceDirectoryEntry field{nameField(entry.first), entry.second};
            AppendAt(out, at, &field, sizeof field);
            at += sizeof field;
        }
    };

    std::vector<std::pair<ResourceName, uint32_t>> rootEntries;
    // These cursors walk the type and name directory regions in the order the loop visits them,
    // the order their sizes were computed in.
    uint64_t typeAt = rootSize, nameAt = rootSize + typeDirectoriesSize;
    size_t nameIndex = 0;
    for (size_t t = 0; t < typeStarts.size(); t++) {
        size_t typeEnd = t + 1 < typeStarts.size() ? typeStarts[t + 1] : resources.size();
        rootEntries.push_back({resources[typeStarts[t]].Type, uint32_t(ResourceHighBit | typeAt)});
        std::vector<std::pair<ResourceName, uint32_t>> nameEntries;
        // nameIndex is not reset per type: each type's names form a contiguous run in ascending
        // nameStarts, so the loop resumes where the last type stopped.
        for (; nameIndex < nameStarts.size() && nameStarts[nameIndex] < typeEnd; nameIndex++) {
            size_t first = nameStarts[nameIndex];
            size_t nameEnd = nameIndex + 1 < nameStarts.size() ? nameStarts[nameIndex + 1] : resources.size();
            nameEntries.push_back({resources[first].Name, uint32_t(ResourceHighBit | nameAt)});
            std::vector<std::pair<ResourceName, uint32_t>> languageEntries;
            // Language entries point at data entries without the high bit, which the reader
            // demands at the third level.
            for (size_t i = first; i < nameEnd; i++)
                languageEntries.push_back({ResourceName::FromId(resources[i].Language),
                                           uint32_t(dataEntriesAt + i * sizeof(ResourceDataEntry))});
            writeDirectory(nameAt, languageEntries);
            nameAt += directorySize + languageEntries.size() * entrySize;
        }
        writeDirectory(typeAt, nameEntries);
        typeAt += directorySize + nameEntries.size() * entrySize;
    }
    writeDirectory(0, rootEntries);

    for (size_t i = 0; i < resources.size(); i++) {
        // Data entry i belongs to sorted resource i; DataRva alone is an RVA, hence sectionRva
        // added.
        ResourceDataEntry entry{uint32_t(sectionRva + dataAt[i]), uint32_t(resources[i].Data.size()),
                                resources[i].CodePage, 0};
        AppendAt(out, dataEntriesAt + i * sizeof entry, &entry, sizeof entry);
        AppendAt(out, dataAt[i], resources[i].Data.data(), resources[i].Data.size());
    }
    for (const auto &[name, at] : strings) {
        // The count written is in UTF-16 units, not bytes.
        uint16_t length = static_cast<uint16_t>(name.Text.size());
        AppendAt(out, at, &length, 2);
        AppendAt(out, at + 2, name.Text.data(), 2 * name.Text.size());
    }
    return out;
}

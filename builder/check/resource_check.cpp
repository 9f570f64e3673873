/* Reads the resource section as sfxmake writes it and as Windows reads it:
   the first icon group with the size of each image, the version resource's
   numbers and strings, the requestedExecutionLevel of the manifest. */
#include "check/resource_check.h"

#include <algorithm>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "check/archive_walk_check.h"
#include "image/pe_format.h"
#include "image/resource_tree.h"
#include "image/version_resource.h"

namespace {

// Sizes of the icon group's fixed header and of each image entry in it; the image count is the
// 16-bit value at byte 4 of the header.
constexpr size_t IconGroupHeaderSize = 6, IconGroupEntrySize = 14;

// True only for a numeric type id equal to `type`; a resource whose type is a text name never
// matches.
bool IsType(const Resource &resource, uint16_t type)
{
    return !resource.Type.IsText && resource.Type.Id == type;
}

// Finds the section whose data hold the resource directory's RVA, and hands a copy of that
// section's data, with the section's RVA, to ReadResourceTree; an image without a resource
// directory yields no resources.
std::vector<Resource> ReadResources(const uint8_t *bytes, uint64_t size, uint32_t ntOffset)
{
    auto nt = ReadLayout<PeNtHeaders32>(bytes, size, ntOffset, "the NT headers");
    const PeOptionalHeader32 &optional = nt.OptionalHeader;
    // A directory table too short to reach the resource slot, or a zero RVA in that slot, both
    // mean no resources.
    if (optional.NumberOfRvaAndSizes <= PE_DIRECTORY_RESOURCES ||
        optional.DataDirectory[PE_DIRECTORY_RESOURCES].VirtualAddress == 0)
        return {};
    uint32_t directory = optional.DataDirectory[PE_DIRECTORY_RESOURCES].VirtualAddress;
    for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; i++) {
        auto section = ReadLayout<PeSectionHeader>(bytes, size, ntOffset + SFX_NT_HEADERS_SIZE + i * sizeof(PeSectionHeader),
                                                   "a section header");
        // Only bytes that are both in the file and inside the virtual size count; a zero
        // VirtualSize falls back to SizeOfRawData. With VirtualSize 0x300 and SizeOfRawData 0x400
        // the limit is 0x300, so a directory at section RVA + 0x350 is not found in this section.
        uint32_t mapped = section.VirtualSize ? std::min(section.VirtualSize, section.SizeOfRawData) : section.SizeOfRawData;
        if (directory < section.VirtualAddress || directory - section.VirtualAddress >= mapped)
            continue;
        // The section's raw data must fit in the file before the copy reads them.
        if (!RangeFits(section.PointerToRawData, mapped, size))
            Fault("resources: the resource section's data lie outside the file");
        std::string data(reinterpret_cast<const char *>(bytes) + section.PointerToRawData, mapped);
        return ReadResourceTree(data, section.VirtualAddress, directory);
    }
    // Reached when no section's data contain the directory RVA, including when the image has no
    // sections at all.
    Fault("resources: the resource directory at " + Hex(directory) + " lies in no section's data");
}

// Describes the first icon group resource: its image count and, for each image, its size and
// either PNG or its bit depth; empty when there is no icon group.
std::string DescribeIcon(const std::vector<Resource> &resources)
{
    const Resource *group = nullptr;
    for (const Resource &resource : resources)
        if (IsType(resource, RES_TYPE_GROUP_ICON)) {
            group = &resource;
            break;
        }
    if (!group)
        return "";
    const std::string &data = group->Data;
    if (data.size() < IconGroupHeaderSize)
        Fault("icon: the icon group is cut short");
    uint16_t count;
    std::memcpy(&count, data.data() + 4, 2);
    // Each image needs a full 14-byte entry, so 3 images need at least 6 + 42 = 48 bytes.
    if (data.size() < IconGroupHeaderSize + size_t(count) * IconGroupEntrySize)
        Fault("icon: the icon group lists more images than it holds");
    std::string text = "icon: " + std::to_string(count) + " image" + (count == 1 ? "" : "s");
    for (unsigned i = 0; i < count; i++) {
        const char *entry = data.data() + IconGroupHeaderSize + i * IconGroupEntrySize;
        // A width or height byte of 0 stands for 256 pixels.
        unsigned width = uint8_t(entry[0]) ? uint8_t(entry[0]) : 256, height = uint8_t(entry[1]) ? uint8_t(entry[1]) : 256;
        uint16_t bits, id;
        std::memcpy(&bits, entry + 6, 2);
        std::memcpy(&id, entry + 12, 2);
        const Resource *image = nullptr;
        // Looks for the icon resource whose numeric name is the entry's id; the loop does not
        // stop, so with duplicates the last one found wins.
        for (const Resource &resource : resources)
            if (IsType(resource, RES_TYPE_ICON) && !resource.Name.IsText && resource.Name.Id == id)
                image = &resource;
        if (!image)
            Fault("icon: image " + std::to_string(id) + " of the icon group is missing");
        // Images whose data begin with the PNG signature are shown as PNG instead of by the
        // entry's bit count.
        bool png = image->Data.compare(0, 4, "\x89PNG") == 0;
        text += (i ? ", " : " (") + std::to_string(width) + "x" + std::to_string(height) +
                (png ? " PNG" : " " + std::to_string(bits) + "-bit");
    }
    // The parenthesis opened by the first image is closed only when there was one, so a count of 0
    // gives just "icon: 0 images".
    return text + (count ? ")" : "");
}

// Uses only the first version resource; a parse error from ReadVersionResource becomes a
// CheckFault prefixed "version: ".
std::string DescribeVersion(const std::vector<Resource> &resources)
{
    for (const Resource &resource : resources) {
        if (!IsType(resource, RES_TYPE_VERSION))
            continue;
        VersionInfo info;
        try {
            info = ReadVersionResource(resource.Data);
        } catch (const BuildError &error) {
            Fault(std::string("version: ") + error.what());
        }
        std::string text = "version: file " + info.FileVersion.Text() + ", product " + info.ProductVersion.Text();
        // Each string is appended as its key and then its value, quoted by ShownText, in the order
        // that ReadVersionResource gives them.
        for (const auto &[key, value] : info.Strings)
            text += ", " + key + " " + ShownText(value);
        return text;
    }
    return "";
}

// Takes the level from the first manifest resource by a plain text search, not by parsing the XML.
std::string DescribeManifest(const std::vector<Resource> &resources)
{
    for (const Resource &resource : resources) {
        if (!IsType(resource, RES_TYPE_MANIFEST))
            continue;
        const std::string &text = resource.Data;
        size_t element = text.find("<requestedExecutionLevel");
        // The attribute is searched for from the element onward, so a " level=" earlier in the
        // text is ignored.
        size_t attribute = element == std::string::npos ? element : text.find(" level=", element);
        // " level=" is 7 characters, so attribute + 7 is the opening quote and attribute + 8 is
        // the value's first character; both must lie inside the text.
        if (attribute == std::string::npos || attribute + 8 >= text.size())
            return "manifest: no requestedExecutionLevel (Windows may ask for elevation by the program's name)";
        // The value ends at the next copy of whichever quote opened it: for level="asInvoker" the
        // text between the quotes is returned, and with no closing quote the value shows as empty.
        size_t close = text.find(text[attribute + 7], attribute + 8);
        return "manifest: requestedExecutionLevel " +
               text.substr(attribute + 8, close == std::string::npos ? 0 : close - attribute - 8);
    }
    return "";
}

} // namespace

// Any BuildError from reading the headers or the resource tree becomes one CheckFault prefixed
// "resources: ".
std::vector<std::string> DescribeResources(const uint8_t *bytes, uint64_t size, uint32_t ntOffset)
{
    std::vector<Resource> resources;
    try {
        resources = ReadResources(bytes, size, ntOffset);
    } catch (const BuildError &error) {
        Fault(std::string("resources: ") + error.what());
    }
    std::vector<std::string> lines;
    // Lines come in the order icon, version, manifest; a describer that found nothing returns an
    // empty string and is left out.
    for (const std::string &line : {DescribeIcon(resources), DescribeVersion(resources), DescribeManifest(resources)})
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

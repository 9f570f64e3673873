/* A PE resource section as a flat list of resources (type, name, language,
   data), read from a section's bytes and written back as a new section: the
   three directory levels, the data entries, the name strings and the data. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t RES_TYPE_ICON = 3;               // RT_ICON: one image of an icon
constexpr uint16_t RES_TYPE_GROUP_ICON = 14;        // RT_GROUP_ICON: the icon's directory of images
constexpr uint16_t RES_TYPE_VERSION = 16;           // RT_VERSION: VS_VERSIONINFO
constexpr uint16_t RES_TYPE_MANIFEST = 24;          // RT_MANIFEST
constexpr uint16_t RES_MANIFEST_PROCESS = 1;        // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr uint16_t RES_LANGUAGE_US_ENGLISH = 0x0409;

// A type or name: a 16-bit ID, or a string (UTF-16, kept as it stands).
struct ResourceName {
    bool IsText = false;
    uint16_t Id = 0;
    std::u16string Text;

    static ResourceName FromId(uint16_t id) { return {false, id, {}}; }
    bool operator==(const ResourceName &other) const
    {
        return IsText == other.IsText && Id == other.Id && Text == other.Text;
    }
};

struct Resource {
    ResourceName Type;
    ResourceName Name;
    uint16_t Language = 0;
    uint32_t CodePage = 0;              // of the data entry; 0 for binary data
    std::string Data;

    bool operator==(const Resource &other) const
    {
        return Type == other.Type && Name == other.Name && Language == other.Language &&
               CodePage == other.CodePage && Data == other.Data;
    }
};

// The resources of a section whose bytes (mapped at sectionRva) hold the
// resource directory at directoryRva. BuildError when a directory, string
// or data entry lies outside the section or the tree is deeper than three
// levels.
std::vector<Resource> ReadResourceTree(const std::string &section, uint32_t sectionRva, uint32_t directoryRva);

// The section that holds `resources`, to be mapped at sectionRva, with the
// directory at its start: entries in the order the loader searches (names
// before IDs, each ascending), time stamps 0, data aligned to 8 bytes.
std::string WriteResourceTree(std::vector<Resource> resources, uint32_t sectionRva);

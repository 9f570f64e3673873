/* Reading an icon file (ICONDIR, one ICONDIRENTRY per image) and writing its
   images as resources: the group's GRPICONDIRENTRY is the file's entry with
   the image's offset replaced by its resource ID. */
#include "image/icon_file.h"

#include <cstring>

#include "build_error.h"
#include "byte_layout.h"
#include "system/mapped_file.h"
#include "system/file_system.h"

namespace {

#pragma pack(push, 1)
// Reads an .ico file through a memory mapping into images with their directory fields, and turns
// such images into RT_ICON resources plus one RT_GROUP_ICON directory. The packed structs mirror
// the file and resource layouts, their sizes pinned by the static_assert. ReadIconFile checks size
// and kind through the file system first, then the directory and each entry. IconResources numbers
// images 1, 2, ... in list order and writes that number where the file had the offset.
struct IconDirectory {
    uint16_t Reserved;                  // 0
    uint16_t Type;                      // 1 for icons (2 would be cursors)
    uint16_t Count;
};

struct IconFileEntry {
    uint8_t Width, Height, ColorCount, Reserved;
    uint16_t Planes, BitCount;
    uint32_t Size;
    uint32_t Offset;                    // of the image in the file
};

// Same first twelve bytes as the file entry, but a two-byte ID in place of the four-byte offset,
// giving fourteen.
struct IconGroupEntry {
    uint8_t Width, Height, ColorCount, Reserved;
    uint16_t Planes, BitCount;
    uint32_t Size;
    uint16_t Id;                        // of the image's RT_ICON resource
};
#pragma pack(pop)
static_assert(sizeof(IconDirectory) == 6 && sizeof(IconFileEntry) == 16 && sizeof(IconGroupEntry) == 14,
              "icon directory layouts");

constexpr uint16_t IconTypeIcon = 1;
// 16 << 20 is 16 MiB, checked before the file is mapped.
constexpr uint64_t IconFileSizeMax = 16u << 20;         // far above any real icon; keeps the stub small
constexpr uint32_t BitmapInfoHeaderSize = 40;
const char PngSignature[] = "\x89PNG\r\n\x1a\n";

bool IsPng(const std::string &data)
{
    // Compares eight bytes: the signature without the literal's terminating null.
    return data.size() >= 8 && std::memcmp(data.data(), PngSignature, 8) == 0;
}

bool IsDib(const std::string &data)
{
    if (data.size() < BitmapInfoHeaderSize)
        return false;
    uint32_t headerSize;
    // A DIB begins with its header size; 40 in a 1128-byte image passes, while 12 (a core header)
    // fails.
    std::memcpy(&headerSize, data.data(), 4);
    return headerSize >= BitmapInfoHeaderSize && headerSize <= data.size();
}

} // namespace

std::vector<IconImage> ReadIconFile(const std::filesystem::path &path)
{
    const std::string name = "icon " + path.u8string();
    FileStatus status;
    std::string error;
    if (!QueryFile(path, status, error) || status.Kind != FileKind::Regular)
        throw BuildError(name + " not found");
    if (status.Size > IconFileSizeMax)
        throw BuildError(name + " is too large for an icon");
    if (status.Size < sizeof(IconDirectory))
        throw BuildError(name + " is not an icon file (too short)");
    MappedFile file(path);
    const uint8_t *bytes = file.Data();
    uint64_t size = file.Size();

    auto directory = ReadLayout<IconDirectory>(bytes, size, 0, name);
    if (directory.Reserved != 0 || directory.Type != IconTypeIcon)
        throw BuildError(name + " is not an icon file (no icon directory)");
    if (directory.Count == 0)
        throw BuildError(name + " holds no image");
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < directory.Count; i++) {
        // Entry i starts at 6 + 16*i, e.g. the third image's at 38; checking first gives a message
        // naming the directory.
        uint64_t at = sizeof directory + uint64_t(i) * sizeof(IconFileEntry);
        if (!RangeFits(at, sizeof(IconFileEntry), size))
            throw BuildError(name + " is not an icon file (its directory is cut short)");
        auto entry = ReadLayout<IconFileEntry>(bytes, size, at, name);
        const std::string which = name + ": image " + std::to_string(i + 1);
        // A zero size is refused even though its range would fit.
        if (entry.Size == 0 || !RangeFits(entry.Offset, entry.Size, size))
            throw BuildError(which + " lies outside the file");
        // The string copies the bytes, so images outlive the mapping released at return.
        IconImage image{entry.Width, entry.Height, entry.ColorCount, entry.Planes, entry.BitCount,
                        std::string(reinterpret_cast<const char *>(bytes) + entry.Offset, entry.Size)};
        if (!IsPng(image.Data) && !IsDib(image.Data))
            throw BuildError(which + " is neither a bitmap nor a PNG image");
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<Resource> IconResources(const std::vector<IconImage> &images, const ResourceName &group,
                                    uint16_t language)
{
    std::vector<Resource> resources;
    std::string directory;
    // The count is narrowed to 16 bits; ReplaceIcon refuses more than 65535 images before calling
    // here.
    AppendLayout(directory, IconDirectory{0, IconTypeIcon, static_cast<uint16_t>(images.size())});
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage &image = images[i];
        uint16_t id = static_cast<uint16_t>(i + 1);
        AppendLayout(directory, IconGroupEntry{image.Width, image.Height, image.ColorCount, 0, image.Planes,
                                               image.BitCount, static_cast<uint32_t>(image.Data.size()), id});
        resources.push_back({ResourceName::FromId(RES_TYPE_ICON), ResourceName::FromId(id), language, 0, image.Data});
    }
    resources.push_back({ResourceName::FromId(RES_TYPE_GROUP_ICON), group, language, 0, directory});
    return resources;
}

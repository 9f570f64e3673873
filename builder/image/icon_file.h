/* An icon file (.ico) turned into program resources: every image of the file
   as an RT_ICON, and the RT_GROUP_ICON that lists them, which is what
   Explorer and ExtractIcon show. */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/resource_tree.h"

struct IconImage {
    uint8_t Width, Height;              // 0 stands for 256
    uint8_t ColorCount;
    uint16_t Planes, BitCount;
    std::string Data;                   // a DIB (BITMAPINFOHEADER, colours, XOR and AND masks) or a PNG file
};

// Every image of an icon file. BuildError, naming the file, when it is not
// an icon, holds no image, or an image lies outside it or is neither a DIB
// nor a PNG.
std::vector<IconImage> ReadIconFile(const std::filesystem::path &path);

// The images as RT_ICON resources 1, 2, ... and the group that lists them,
// under `group` and `language`.
std::vector<Resource> IconResources(const std::vector<IconImage> &images, const ResourceName &group,
                                    uint16_t language);

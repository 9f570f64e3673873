/* Icon files for the tests, built field by field: bitmap images (a
   BITMAPINFOHEADER, 32-bit pixels and the AND mask) and PNG images (as
   Windows Vista and later store 256-pixel icons), with the file's directory
   laid out in image order. */
#pragma once

#include <string>
#include <vector>

struct FixtureIconImage {
    unsigned Size;                      // width and height in pixels, 1 to 256
    bool Png;                           // a PNG file instead of a bitmap
};

std::string MakeIconFile(const std::vector<FixtureIconImage> &images);

// The usual set: 16 and 32 pixels as bitmaps, 256 pixels as PNG.
std::string StandardIconFile();

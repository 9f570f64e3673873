/* The icon fixture: ICONDIR (reserved 0, type 1, count), one 16-byte
   ICONDIRENTRY per image, then the images in the same order. */
#include "icon_fixture.h"

#include <zlib.h>

#include <cstdint>

namespace {

void Put16(std::string &out, uint16_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void Put32(std::string &out, uint32_t value)
{
    Put16(out, uint16_t(value & 0xFFFF));
    Put16(out, uint16_t(value >> 16));
}

void Put32BigEndian(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(value >> shift & 0xFF);
}

std::string Bitmap(unsigned size)
{
    std::string out;
    Put32(out, 40);                     // biSize
    Put32(out, size);                   // biWidth
    Put32(out, 2 * size);               // biHeight: the XOR and the AND image together
    Put16(out, 1);                      // biPlanes
    Put16(out, 32);                     // biBitCount
    out.append(24, '\0');               // no compression, sizes and colours left 0
    for (unsigned i = 0; i < size * size; i++)
        out += std::string{char(i * 7), char(size), char(i), '\xFF'};
    out.append(size_t((size + 31) / 32 * 4) * size, '\0');     // AND mask rows, each padded to 4 bytes
    return out;
}

std::string Chunk(const std::string &type, const std::string &data)
{
    std::string out;
    Put32BigEndian(out, uint32_t(data.size()));
    std::string body = type + data;
    out += body;
    Put32BigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
    return out;
}

std::string Png(unsigned size)
{
    std::string header;
    Put32BigEndian(header, size);
    Put32BigEndian(header, size);
    header += std::string{8, 6, 0, 0, 0};  // 8 bits per channel, RGBA, deflate, no filter, no interlace
    std::string raw;
    for (unsigned y = 0; y < size; y++) {
        raw += '\0';                    // filter type of the row: none
        for (unsigned x = 0; x < size; x++)
            raw += std::string{char(x), char(y), char(x ^ y), '\xFF'};
    }
    uLongf length = compressBound(uLong(raw.size()));
    std::string compressed(length, '\0');
    compress(reinterpret_cast<Bytef *>(compressed.data()), &length, reinterpret_cast<const Bytef *>(raw.data()),
             uLong(raw.size()));
    compressed.resize(length);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", compressed) + Chunk("IEND", "");
}

} // namespace

std::string MakeIconFile(const std::vector<FixtureIconImage> &images)
{
    std::string directory, data;
    Put16(directory, 0);
    Put16(directory, 1);
    Put16(directory, uint16_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const FixtureIconImage &image : images) {
        std::string bytes = image.Png ? Png(image.Size) : Bitmap(image.Size);
        directory += char(image.Size & 0xFF);       // width, 0 for 256
        directory += char(image.Size & 0xFF);       // height
        directory += '\0';                          // colour count: none for 32-bit
        directory += '\0';
        Put16(directory, 1);                        // planes
        Put16(directory, 32);                       // bits per pixel
        Put32(directory, uint32_t(bytes.size()));
        Put32(directory, offset + uint32_t(data.size()));
        data += bytes;
    }
    return directory + data;
}

std::string StandardIconFile()
{
    return MakeIconFile({{16, false}, {32, false}, {256, true}});
}

/* VS_VERSIONINFO is a tree of blocks, each: wLength (of the block with its
   children), wValueLength, wType (1 text, 0 binary), a UTF-16 key, padding to
   4 bytes, the value, padding to 4 bytes, the children. */
#include "image/version_resource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "build_error.h"
#include "byte_layout.h"

namespace {

#pragma pack(push, 1)
struct FixedFileInfo {
    uint32_t Signature;                 // 0xFEEF04BD
    uint32_t StructVersion;
    uint32_t FileVersionHigh, FileVersionLow;
    uint32_t ProductVersionHigh, ProductVersionLow;
    uint32_t FileFlagsMask, FileFlags;
    uint32_t FileOs, FileType, FileSubtype;
    uint32_t FileDateHigh, FileDateLow;
};
#pragma pack(pop)
static_assert(sizeof(FixedFileInfo) == 52, "VS_FIXEDFILEINFO layout");

constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t FixedInfoVersion = 0x00010000;
constexpr uint32_t FileFlagsMaskAll = 0x3F;             // VS_FFI_FILEFLAGSMASK
constexpr uint32_t FileOsWindows32 = 0x00040004;        // VOS_NT_WINDOWS32
constexpr uint32_t FileTypeApplication = 1;             // VFT_APP
constexpr uint16_t BlockText = 1, BlockBinary = 0;

const char *const VersionStringKeys[] = {
    "Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "PrivateBuild", "ProductName", "ProductVersion", "SpecialBuild",
};

std::u16string Utf16(const std::string &utf8, const std::string &what)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = utf8[i];
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > utf8.size())
            throw BuildError(what + " is not UTF-8");
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            unsigned char next = utf8[i + k];
            if ((next & 0xC0) != 0x80)
                throw BuildError(what + " is not UTF-8");
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw BuildError(what + " is not UTF-8");
        if (code >= 0x10000) {
            out += char16_t(0xD800 + ((code - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += char16_t(code);
        }
        i += length;
    }
    return out;
}

std::string Utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

void PadTo4(std::string &out)
{
    out.resize(AlignUp(out.size(), 4), '\0');
}

// One block: header, key, value, children (each child starts on 4 bytes).
// valueLength counts UTF-16 units for text values, bytes for binary ones.
std::string Block(const std::u16string &key, uint16_t type, const std::string &value, uint16_t valueLength,
                  const std::vector<std::string> &children)
{
    std::string out(6, '\0');
    std::u16string keyz = key + u'\0';
    out.append(reinterpret_cast<const char *>(keyz.data()), keyz.size() * 2);
    PadTo4(out);
    out += value;
    for (const std::string &child : children) {
        PadTo4(out);
        out += child;
    }
    if (out.size() > 0xFFFF)
        throw BuildError("the version information is too long (64 KiB at most)");
    uint16_t header[3] = {static_cast<uint16_t>(out.size()), valueLength, type};
    std::memcpy(out.data(), header, sizeof header);
    return out;
}

std::string TextValue(const std::u16string &text)
{
    std::u16string textz = text + u'\0';
    return std::string(reinterpret_cast<const char *>(textz.data()), textz.size() * 2);
}

std::u16string HexKey(uint16_t language, uint16_t codePage)
{
    static const char digits[] = "0123456789ABCDEF";
    std::u16string key;
    for (uint32_t value = uint32_t(language) << 16 | codePage, shift = 32; shift > 0; shift -= 4)
        key += char16_t(digits[(value >> (shift - 4)) & 0xF]);
    return key;
}

struct BlockView {
    uint16_t Length, ValueLength, Type;
    std::u16string Key;
    uint64_t ValueAt;                   // offset of the value in the data
    uint64_t ChildrenAt;                // offset of the first child
    uint64_t End;
};

BlockView ReadBlock(const std::string &data, uint64_t at, uint64_t limit)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data.data());
    BlockView block{};
    uint16_t header[3];
    if (!RangeFits(at, sizeof header, limit))
        throw BuildError("the version information is damaged (a block outside its parent)");
    std::memcpy(header, bytes + at, sizeof header);
    block.Length = header[0], block.ValueLength = header[1], block.Type = header[2];
    if (block.Length < sizeof header || !RangeFits(at, block.Length, limit))
        throw BuildError("the version information is damaged (a block's length)");
    block.End = at + block.Length;
    uint64_t cursor = at + sizeof header;
    for (;; cursor += 2) {
        if (cursor + 2 > block.End)
            throw BuildError("the version information is damaged (a key without its end)");
        char16_t unit;
        std::memcpy(&unit, bytes + cursor, 2);
        if (unit == 0)
            break;
        block.Key += unit;
    }
    block.ValueAt = AlignUp(cursor + 2, 4);
    uint64_t valueBytes = block.Type == BlockText ? uint64_t(block.ValueLength) * 2 : block.ValueLength;
    if (block.ValueAt + valueBytes > block.End && block.ValueLength != 0)
        throw BuildError("the version information is damaged (a value outside its block)");
    block.ChildrenAt = AlignUp(block.ValueAt + valueBytes, 4);
    return block;
}

} // namespace

std::string VersionNumber::Text() const
{
    return std::to_string(Parts[0]) + "." + std::to_string(Parts[1]) + "." + std::to_string(Parts[2]) + "." +
           std::to_string(Parts[3]);
}

VersionNumber ParseVersionNumber(const std::string &text, const std::string &option)
{
    VersionNumber number;
    size_t part = 0, at = 0;
    auto refuse = [&](const std::string &why) {
        throw BuildError(option + " " + text + ": " + why + " (give A.B.C.D, each part 0 to 65535)");
    };
    while (true) {
        size_t dot = text.find('.', at);
        std::string digits = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part == 4)
            refuse("more than four parts");
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            refuse("not a version number");
        unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
        if (value > 0xFFFF)
            refuse("part " + digits + " is over 65535");
        number.Parts[part++] = static_cast<uint16_t>(value);
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return number;
}

bool IsVersionStringKey(const std::string &key)
{
    for (const char *known : VersionStringKeys)
        if (key == known)
            return true;
    return false;
}

std::string MakeVersionResource(const VersionInfo &info)
{
    FixedFileInfo fixed{FixedInfoSignature, FixedInfoVersion, info.FileVersion.High(), info.FileVersion.Low(),
                        info.ProductVersion.High(), info.ProductVersion.Low(), FileFlagsMaskAll, 0,
                        FileOsWindows32, FileTypeApplication, 0, 0, 0};
    std::vector<std::string> strings;
    for (const auto &[key, value] : info.Strings) {
        std::u16string text = Utf16(value, "the value of " + key);
        if (text.size() + 1 > 0xFFFF)
            throw BuildError("the value of " + key + " is too long");
        strings.push_back(Block(Utf16(key, "a version string key"), BlockText, TextValue(text),
                                static_cast<uint16_t>(text.size() + 1), {}));
    }
    std::string table = Block(HexKey(info.Language, VERSION_CODE_PAGE_UNICODE), BlockText, "", 0, strings);
    std::string stringFileInfo = Block(u"StringFileInfo", BlockText, "", 0, {table});
    uint16_t translation[2] = {info.Language, VERSION_CODE_PAGE_UNICODE};
    std::string var = Block(u"Translation", BlockBinary, std::string(reinterpret_cast<const char *>(translation), 4),
                            4, {});
    std::string varFileInfo = Block(u"VarFileInfo", BlockText, "", 0, {var});
    return Block(u"VS_VERSION_INFO", BlockBinary, std::string(reinterpret_cast<const char *>(&fixed), sizeof fixed),
                 sizeof fixed, {stringFileInfo, varFileInfo});
}

VersionInfo ReadVersionResource(const std::string &data)
{
    VersionInfo info;
    BlockView root = ReadBlock(data, 0, data.size());
    if (root.Key != u"VS_VERSION_INFO" || root.ValueLength < sizeof(FixedFileInfo))
        throw BuildError("the version information is damaged (no VS_VERSION_INFO)");
    auto fixed = ReadLayout<FixedFileInfo>(reinterpret_cast<const uint8_t *>(data.data()), root.End, root.ValueAt,
                                           "the fixed version numbers");
    if (fixed.Signature != FixedInfoSignature)
        throw BuildError("the version information is damaged (fixed numbers without their signature)");
    auto split = [](uint32_t high, uint32_t low) {
        VersionNumber number;
        number.Parts[0] = uint16_t(high >> 16), number.Parts[1] = uint16_t(high);
        number.Parts[2] = uint16_t(low >> 16), number.Parts[3] = uint16_t(low);
        return number;
    };
    info.FileVersion = split(fixed.FileVersionHigh, fixed.FileVersionLow);
    info.ProductVersion = split(fixed.ProductVersionHigh, fixed.ProductVersionLow);
    for (uint64_t at = root.ChildrenAt; at + 6 <= root.End;) {
        BlockView child = ReadBlock(data, at, root.End);
        if (child.Key == u"StringFileInfo" && child.ChildrenAt + 6 <= child.End) {
            BlockView table = ReadBlock(data, child.ChildrenAt, child.End);
            info.Language = static_cast<uint16_t>(std::strtoul(Utf8(table.Key.substr(0, 4)).c_str(), nullptr, 16));
            for (uint64_t s = table.ChildrenAt; s + 6 <= table.End;) {
                BlockView text = ReadBlock(data, s, table.End);
                std::u16string value;
                for (uint64_t k = 0; k < text.ValueLength && text.ValueAt + 2 * k + 2 <= text.End; k++) {
                    char16_t unit;
                    std::memcpy(&unit, data.data() + text.ValueAt + 2 * k, 2);
                    if (unit == 0)
                        break;
                    value += unit;
                }
                info.Strings.push_back({Utf8(text.Key), Utf8(value)});
                s = AlignUp(text.End, 4);
            }
        }
        at = AlignUp(child.End, 4);
    }
    return info;
}

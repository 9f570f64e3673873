/* Walking extra data field by field, each field's size checked against what
   is left. */
#include "packing/extra_fields.h"

#include <libdeflate.h>

#include <cstring>
#include <functional>

#include "byte_layout.h"
#include "format/zip_format.h"

namespace {

// Calls `visit` with each field (header included); false when the data are
// not a clean sequence of fields.
bool ForEachField(std::string_view extra, const std::function<void(uint16_t, std::string_view)> &visit)
{
    size_t at = 0;
    while (at < extra.size()) {
        if (extra.size() - at < sizeof(ExtraFieldHeader))
            return false;
        ExtraFieldHeader header;
        std::memcpy(&header, extra.data() + at, sizeof header);
        if (header.Size > extra.size() - at - sizeof header)
            return false;
        visit(header.Tag, extra.substr(at, sizeof header + header.Size));
        at += sizeof header + header.Size;
    }
    return true;
}

uint32_t Crc32(std::string_view bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

} // namespace

bool HasExtraField(std::string_view extra, uint16_t tag)
{
    bool found = false;
    bool clean = ForEachField(extra, [&](uint16_t fieldTag, std::string_view) { found |= fieldTag == tag; });
    return clean && found;
}

std::string FindExtraField(std::string_view extra, uint16_t tag)
{
    std::string found;
    bool clean = ForEachField(extra, [&](uint16_t fieldTag, std::string_view field) {
        if (fieldTag == tag && found.empty())
            found = field;
    });
    return clean ? found : std::string();
}

std::string RemoveExtraField(std::string_view extra, uint16_t tag)
{
    std::string kept;
    bool clean = ForEachField(extra, [&](uint16_t fieldTag, std::string_view field) {
        if (fieldTag != tag)
            kept += field;
    });
    return clean ? kept : std::string(extra);
}

std::string MakeModifiedTimeField(int64_t secondsSince1970)
{
    if (secondsSince1970 < INT32_MIN || secondsSince1970 > INT32_MAX)
        return {};
    ExtraFieldHeader header{EXTRA_EXTENDED_TIMESTAMP, 1 + 4};
    int32_t seconds = static_cast<int32_t>(secondsSince1970);
    std::string field;
    AppendLayout(field, header);
    field += static_cast<char>(TIMESTAMP_MODIFIED);
    AppendLayout(field, seconds);
    return field;
}

std::string WithCentralTime(std::string_view localExtra, std::string_view centralExtra)
{
    std::string local(localExtra);
    if (HasExtraField(localExtra, EXTRA_NTFS) || HasExtraField(localExtra, EXTRA_EXTENDED_TIMESTAMP))
        return local;
    std::string ntfs = FindExtraField(centralExtra, EXTRA_NTFS);
    if (!ntfs.empty())
        return local + ntfs;
    // A central extended timestamp holds the modification time alone, whatever
    // its flags announce for the local one.
    std::string stamp = FindExtraField(centralExtra, EXTRA_EXTENDED_TIMESTAMP);
    if (stamp.size() >= sizeof(ExtraFieldHeader) + 5 && (stamp[sizeof(ExtraFieldHeader)] & TIMESTAMP_MODIFIED)) {
        int32_t seconds;
        std::memcpy(&seconds, stamp.data() + sizeof(ExtraFieldHeader) + 1, sizeof seconds);
        return local + MakeModifiedTimeField(seconds);
    }
    return local;
}

std::string MakeUnicodePathField(std::string_view storedName, std::string_view utf8Name)
{
    ExtraFieldHeader header{EXTRA_UNICODE_PATH, static_cast<uint16_t>(1 + 4 + utf8Name.size())};
    uint32_t nameCrc = Crc32(storedName);
    std::string field;
    AppendLayout(field, header);
    field += static_cast<char>(UNICODE_PATH_VERSION);
    AppendLayout(field, nameCrc);
    field += utf8Name;
    return field;
}

std::optional<std::string> UnicodePathName(std::string_view extra, std::string_view storedName)
{
    std::optional<std::string> name;
    ForEachField(extra, [&](uint16_t tag, std::string_view field) {
        std::string_view data = field.substr(sizeof(ExtraFieldHeader));
        if (tag != EXTRA_UNICODE_PATH || data.size() < 5 || static_cast<uint8_t>(data[0]) != UNICODE_PATH_VERSION)
            return;
        uint32_t nameCrc;
        std::memcpy(&nameCrc, data.data() + 1, sizeof nameCrc);
        if (nameCrc == Crc32(storedName))
            name = std::string(data.substr(5));
    });
    return name;
}

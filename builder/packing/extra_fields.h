/* Extra fields of ZIP entries (ZIP application note, section 4.5): finding
   and dropping fields, and the Info-ZIP Unicode Path field (0x7075) through
   which ZIP tools learn the UTF-8 form of a name stored in a code page. */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True when a field with this tag is in the extra data. Data that do not
// parse as fields contain none.
bool HasExtraField(std::string_view extra, uint16_t tag);

// The first field with this tag, header included; empty when there is none
// or the data do not parse as fields.
std::string FindExtraField(std::string_view extra, uint16_t tag);

// The extra data without the fields of this tag; data that do not parse as
// fields are kept as they are.
std::string RemoveExtraField(std::string_view extra, uint16_t tag);

// An extended timestamp field with the modification time, the same in
// local and central headers; nothing when the time does not fit its signed
// 32 bits (before 1901 or after 2038).
std::string MakeModifiedTimeField(int64_t secondsSince1970);

// A local header's extra data with the exact modification time that only the
// central header records. The stub reads local headers alone, and some
// writers keep the NTFS times (0x000A) or the extended timestamp in the
// central directory only.
std::string WithCentralTime(std::string_view localExtra, std::string_view centralExtra);

// A Unicode Path field for a name stored as `storedName`.
std::string MakeUnicodePathField(std::string_view storedName, std::string_view utf8Name);

// The UTF-8 name of a Unicode Path field that belongs to `storedName` (its
// CRC matches); nothing when there is none or it is stale.
std::optional<std::string> UnicodePathName(std::string_view extra, std::string_view storedName);

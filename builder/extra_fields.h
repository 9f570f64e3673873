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

// The extra data without the fields of this tag; data that do not parse as
// fields are kept as they are.
std::string RemoveExtraField(std::string_view extra, uint16_t tag);

// A Unicode Path field for a name stored as `storedName`.
std::string MakeUnicodePathField(std::string_view storedName, std::string_view utf8Name);

// The UTF-8 name of a Unicode Path field that belongs to `storedName` (its
// CRC matches); nothing when there is none or it is stale.
std::optional<std::string> UnicodePathName(std::string_view extra, std::string_view storedName);

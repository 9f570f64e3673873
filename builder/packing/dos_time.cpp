/* Conversion of file times to DOS date and time words, in local time or in UTC. */
#include "packing/dos_time.h"

#include <algorithm>

#include "system/file_system.h"

namespace {

DosDateTime CalendarDosDateTime(const struct tm &local)
{
    int year = local.tm_year + 1900;
    if (year < 1980)
        return {0, (0 << 9) | (1 << 5) | 1};        // 1980-01-01 00:00:00
    if (year > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};   // 2107-12-31 23:59:58
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;   // a leap second
    DosDateTime result;
    result.Time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
    result.Date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return result;
}

} // namespace

DosDateTime LocalDosDateTime(int64_t when)
{
    struct tm local {};
    if (!LocalCalendarTime(when, local))
        return {0, (0 << 9) | (1 << 5) | 1};        // unrepresentable: the earliest DOS time
    return CalendarDosDateTime(local);
}

DosDateTime UtcDosDateTime(int64_t when)
{
    // The civil date of a day count (H. Hinnant's days_from_civil, reversed):
    // the same on every system, with no time zone rules involved.
    int64_t days = when >= 0 ? when / 86400 : -((-when + 86399) / 86400);
    int64_t seconds = when - days * 86400;
    int64_t shifted = days + 719468;
    int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    int64_t dayOfEra = shifted - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    struct tm utc {};
    utc.tm_mday = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    utc.tm_mon = static_cast<int>(monthIndex < 10 ? monthIndex + 2 : monthIndex - 10);
    int64_t year = yearOfEra + era * 400 + (utc.tm_mon <= 1 ? 1 : 0);
    utc.tm_year = static_cast<int>(std::max<int64_t>(std::min<int64_t>(year, 9999), 0) - 1900);
    utc.tm_hour = static_cast<int>(seconds / 3600);
    utc.tm_min = static_cast<int>(seconds / 60 % 60);
    utc.tm_sec = static_cast<int>(seconds % 60);
    return CalendarDosDateTime(utc);
}

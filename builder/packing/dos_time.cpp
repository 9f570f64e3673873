/* Conversion of file times to local DOS date and time words. */
#include "packing/dos_time.h"

#include "system/file_system.h"

DosDateTime LocalDosDateTime(int64_t when)
{
    struct tm local {};
    if (!LocalCalendarTime(when, local))
        return {0, (0 << 9) | (1 << 5) | 1};        // unrepresentable: the earliest DOS time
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

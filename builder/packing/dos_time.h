/* Modification times as ZIP stores them: DOS date and time words in local
   time, which is what the stub hands to DosDateTimeToFileTime. */
#pragma once

#include <cstdint>

struct DosDateTime {
    uint16_t Time;      // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    uint16_t Date;      // bits 15-9 year - 1980, 8-5 month, 4-0 day
};

// The local time of `when` (the TZ rules in force), clamped to the DOS range
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; odd seconds round down.
DosDateTime LocalDosDateTime(int64_t when);      // seconds since 1970-01-01 UTC

// The same in UTC, whatever the builder's zone: for builds that must give
// the same bytes everywhere (SOURCE_DATE_EPOCH).
DosDateTime UtcDosDateTime(int64_t when);

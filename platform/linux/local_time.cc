// Local time formatting for the record header.
#include "platform/local_time.h"

#include <time.h>

#include <cstdio>

namespace vesp {

void format_local_time(std::time_t when, char* buffer, size_t size) {
    // localtime_r() need not read TZ again by itself; tzset() makes a changed TZ count.
    // No setlocale() anywhere in the tool, so strftime() speaks the "C" locale.
    tzset();
    struct tm local;
    if (localtime_r(&when, &local) == nullptr ||
        strftime(buffer, size, "%b %d %H:%M:%S", &local) == 0) {
        // Keep the field's shape so the record still parses.
        std::snprintf(buffer, size, "%s", "Jan 01 00:00:00");
    }
}

void format_local_time_rfc3339(std::time_t when, long microseconds, char* buffer, size_t size) {
    tzset();
    struct tm local;
    char seconds[32];
    if (localtime_r(&when, &local) == nullptr ||
        strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &local) != 19) {
        std::snprintf(buffer, size, "%s", "1970-01-01T00:00:00.000000+00:00");
        return;
    }
    // RFC 3339 has offsets of whole minutes within a day; the local time of any other zone
    // cannot be written so that it denotes the true instant, so it goes as UTC.
    constexpr long kDaySeconds = 24 * 60 * 60;
    if (local.tm_gmtoff % 60 != 0 || local.tm_gmtoff <= -kDaySeconds ||
        local.tm_gmtoff >= kDaySeconds) {
        struct tm utc;
        if (gmtime_r(&when, &utc) == nullptr ||
            strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc) != 19) {
            std::snprintf(buffer, size, "%s", "1970-01-01T00:00:00.000000Z");
            return;
        }
        std::snprintf(buffer, size, "%s.%06ldZ", seconds, microseconds);
        return;
    }
    // tm_gmtoff is east of UTC in seconds; the record shows it as +hh:mm.
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) {
        offset = -offset;
    }
    std::snprintf(buffer, size, "%s.%06ld%c%02ld:%02ld", seconds, microseconds, sign, offset / 60,
                  offset % 60);
}

}  // namespace vesp

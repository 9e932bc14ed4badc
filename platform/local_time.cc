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

}  // namespace vesp

// Local time formatting for the record header, through the Win32 time-zone functions: the
// C runtime's own reading of TZ takes only Windows-style values.
#include "platform/local_time.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace vesp {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 100 ns units from 1601 to 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

int64_t ticks_of(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// `when` as local time, with the offset east of UTC in seconds; false when the system
// cannot convert it.
bool local_time(std::time_t when, SYSTEMTIME* local, long* offset_seconds) {
    const int64_t ticks = static_cast<int64_t>(when) * kTicksPerSecond + kUnixEpochTicks;
    if (ticks < 0) {
        return false;
    }
    FILETIME utc_file;
    utc_file.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    utc_file.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    SYSTEMTIME utc;
    FILETIME local_file;
    if (!FileTimeToSystemTime(&utc_file, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) ||
        !SystemTimeToFileTime(local, &local_file)) {
        return false;
    }
    *offset_seconds = static_cast<long>((ticks_of(local_file) - ticks) / kTicksPerSecond);
    return local->wMonth >= 1 && local->wMonth <= 12;
}

}  // namespace

void format_local_time(std::time_t when, char* buffer, size_t size) {
    SYSTEMTIME local;
    long offset;
    if (!local_time(when, &local, &offset)) {
        // Keep the field's shape so the record still parses.
        std::snprintf(buffer, size, "%s", "Jan 01 00:00:00");
        return;
    }
    std::snprintf(buffer, size, "%s %02u %02u:%02u:%02u", kMonths[local.wMonth - 1], local.wDay,
                  local.wHour, local.wMinute, local.wSecond);
}

void format_local_time_rfc3339(std::time_t when, long microseconds, char* buffer, size_t size) {
    SYSTEMTIME local;
    long offset;
    if (!local_time(when, &local, &offset)) {
        std::snprintf(buffer, size, "%s", "1970-01-01T00:00:00.000000+00:00");
        return;
    }
    // Windows zones are whole minutes within a day, as RFC 3339 offsets are.
    char sign = offset < 0 ? '-' : '+';
    long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buffer, size, "%04u-%02u-%02uT%02u:%02u:%02u.%06ld%c%02ld:%02ld", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, microseconds,
                  sign, minutes / 60, minutes % 60);
}

}  // namespace vesp

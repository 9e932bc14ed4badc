// The header form's timestamp, taken from the local clock.
#pragma once

#include <cstddef>
#include <ctime>

namespace vesp {

// `when` as local time, "%b %d %H:%M:%S" in the "C" locale with TZ honoured (15 characters);
// a time the system cannot convert gives "Jan 01 00:00:00".
void format_local_time(std::time_t when, char* buffer, size_t size);

// `when` and `microseconds` as local time in RFC 3339 with microseconds and the numeric UTC
// offset, "2026-12-24T06:13:04.123456+01:00" (32 characters), TZ honoured; a time the system
// cannot convert gives "1970-01-01T00:00:00.000000+00:00".
void format_local_time_rfc3339(std::time_t when, long microseconds, char* buffer, size_t size);

}  // namespace vesp

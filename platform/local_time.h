// The header form's timestamp, taken from the local clock.
#pragma once

#include <cstddef>
#include <ctime>

namespace vesp {

// `when` as local time, "%b %d %H:%M:%S" in the "C" locale with TZ honoured (15 characters);
// a time the system cannot convert gives "Jan 01 00:00:00".
void format_local_time(std::time_t when, char* buffer, size_t size);

}  // namespace vesp

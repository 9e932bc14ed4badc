// The time stamp that a line of a stored log opens with, as receivers write them to files:
// the RFC 3164 header form ("Dec 25 07:01:29", with or without "<PRI>" before it), RFC 5424
// ("<PRI>1 2026-12-25T07:01:29.123456+01:00"), and ISO 8601 at the start of the line
// ("2026-12-25T07:01:29.123456+00:00", rsyslog's file format; syslog-ng's ISO stamps).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

struct StoredTime {
    // An RFC 3164 stamp has no year: `ns` then counts from the start of a year.
    bool yearless = false;
    int64_t ns = 0;  // since 1970-01-01 UTC, or since January 1st, 00:00 for a yearless one
    int fraction_digits = 0;  // the digits after the seconds, 0 to 9
};

// Reads the stamp at the start of the terminated `line`; false when it opens with none.
bool read_stored_time(const char* line, StoredTime* time);
// The same for the `length` bytes at `line`, which need no terminating NUL.
bool read_stored_time(const char* line, size_t length, StoredTime* time);

}  // namespace vesp

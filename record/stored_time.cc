// A strict reader: a stamp must be whole and followed by a space or the end of the line, so
// that a message that merely begins with digits is not taken for one.
#include "record/stored_time.h"

#include <cstring>

namespace vesp {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Days before each month; February has 29, so that every stamp of a year has a place.
constexpr int kDaysBefore[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Reads exactly `count` digits at `*at`; false, with `*at` unchanged, when they are not there.
bool digits(const char** at, int count, int* value) {
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const char c = (*at)[i];
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    *at += count;
    *value = result;
    return true;
}

bool expect(const char** at, char c) {
    if (**at != c) {
        return false;
    }
    ++*at;
    return true;
}

bool ends_field(const char* at) {
    return *at == ' ' || *at == '\0';
}

// "hh:mm:ss" into seconds of the day.
bool clock_time(const char** at, int64_t* seconds) {
    int hours, minutes, secs;
    if (!digits(at, 2, &hours) || !expect(at, ':') || !digits(at, 2, &minutes) ||
        !expect(at, ':') || !digits(at, 2, &secs) || hours > 23 || minutes > 59 || secs > 60) {
        return false;
    }
    *seconds = hours * 3600 + minutes * 60 + secs;
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (Howard Hinnant's
// days_from_civil).
int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_era_day = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_era_day - 719468;
}

// "2026-12-25T07:01:29[.f]{Z|+hh:mm|-hh:mm}".
bool iso_time(const char* at, StoredTime* time) {
    int year, month, day;
    int64_t seconds;
    if (!digits(&at, 4, &year) || !expect(&at, '-') || !digits(&at, 2, &month) ||
        !expect(&at, '-') || !digits(&at, 2, &day) || !expect(&at, 'T') ||
        !clock_time(&at, &seconds) || month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    int64_t fraction = 0;
    int digits_after = 0;
    if (*at == '.') {
        ++at;
        int64_t scale = kNsPerSecond;
        int count = 0;
        for (; *at >= '0' && *at <= '9'; ++at, ++count) {
            scale /= 10;
            fraction += (*at - '0') * scale;
        }
        if (count == 0 || count > 9) {
            return false;
        }
        digits_after = count;
    }
    int64_t offset = 0;
    if (*at == 'Z') {
        ++at;
    } else if (*at == '+' || *at == '-') {
        const int64_t sign = *at == '-' ? -1 : 1;
        ++at;
        int hours, minutes;
        if (!digits(&at, 2, &hours) || !expect(&at, ':') || !digits(&at, 2, &minutes) ||
            hours > 23 || minutes > 59) {
            return false;
        }
        offset = sign * (hours * 3600 + minutes * 60);
    } else {
        return false;
    }
    if (!ends_field(at)) {
        return false;
    }
    const int64_t days = days_from_civil(year, month, day);
    time->yearless = false;
    time->ns = (days * kSecondsPerDay + seconds - offset) * kNsPerSecond + fraction;
    time->fraction_digits = digits_after;
    return true;
}

// "Dec 25 07:01:29", the day also space-padded ("Dec  5").
bool bsd_time(const char* at, StoredTime* time) {
    const char* month = nullptr;
    for (int i = 0; i < 12 && month == nullptr; ++i) {
        if (std::strncmp(at, kMonths + 3 * i, 3) == 0) {
            month = kMonths + 3 * i;
        }
    }
    if (month == nullptr || at[3] != ' ') {
        return false;
    }
    at += 4;
    if (*at == ' ') {
        ++at;
    }
    int day = 0;
    if (!digits(&at, 2, &day) && !digits(&at, 1, &day)) {
        return false;
    }
    int64_t seconds;
    if (day < 1 || day > 31 || !expect(&at, ' ') || !clock_time(&at, &seconds) || !ends_field(at)) {
        return false;
    }
    const int64_t days = kDaysBefore[(month - kMonths) / 3] + day - 1;
    time->yearless = true;
    time->ns = (days * kSecondsPerDay + seconds) * kNsPerSecond;
    time->fraction_digits = 0;
    return true;
}

}  // namespace

bool read_stored_time(const char* line, StoredTime* time) {
    const char* at = line;
    // "<PRI>", and RFC 5424's version after it.
    if (*at == '<') {
        const char* close = std::strchr(at, '>');
        if (close == nullptr || close - at < 2 || close - at > 4) {
            return false;
        }
        at = close + 1;
        if (at[0] == '1' && at[1] == ' ') {
            at += 2;
        }
    }
    return iso_time(at, time) || bsd_time(at, time);
}

bool read_stored_time(const char* line, size_t length, StoredTime* time) {
    // The longest stamp, "<191>1 " and "2026-12-25T07:01:29.123456789+01:00", and the byte
    // after it fit: a copy of the line's start reads as the line would.
    char start[64];
    const size_t kept = length < sizeof start - 1 ? length : sizeof start - 1;
    std::memcpy(start, line, kept);
    start[kept] = '\0';
    return read_stored_time(start, time);
}

}  // namespace vesp

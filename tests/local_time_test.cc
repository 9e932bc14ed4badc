#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vesp {
namespace {

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

std::string formatted(std::time_t when) {
    char buffer[200];
    format_local_time(when, buffer, sizeof buffer);
    return buffer;
}

TEST(FormatLocalTime, ZeroPaddedDayInTheCLocaleAndTheGivenZone) {
    struct Row {
        const char* zone;  // POSIX rules, so no time zone files are needed
        std::time_t when;
        const char* expected;
    };
    const Row rows[] = {
        {"UTC0", 1796537584, "Dec 06 06:13:04"},   // 2026-12-06 06:13:04 UTC
        {"UTC0", 1804636799, "Mar 09 23:59:59"},   // 2027-03-09 23:59:59 UTC
        {"XST-3", 1804636799, "Mar 10 02:59:59"},  // a fixed offset moves the day
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, "Jul 01 14:00:00"},  // summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1796537584, "Dec 06 07:13:04"},  // winter time
        {"UTC0", 0, "Jan 01 00:00:00"},
    };
    for (const Row& row : rows) {
        ScopedTimeZone zone(row.zone);
        EXPECT_EQ(formatted(row.when), row.expected) << row.zone << " " << row.when;
    }
}

TEST(FormatLocalTime, UnconvertibleClockKeepsTheFieldShape) {
    ScopedTimeZone zone("UTC0");
    // A year far past what struct tm can hold.
    std::string text = formatted(static_cast<std::time_t>(1) << 62);
    EXPECT_EQ(text, "Jan 01 00:00:00");
}

}  // namespace
}  // namespace vesp

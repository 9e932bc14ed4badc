// The stamps of stored lines and the schedule of --replay, below the binary.
#include <gtest/gtest.h>

#include "record/stored_time.h"
#include "run/replay_schedule.h"

namespace vesp {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;
// 2026-12-25 00:00:00 UTC.
constexpr int64_t kChristmas = 20812 * kDay;

TEST(StoredTime, TheStampsReceiversWriteAndNothingElse) {
    struct Row {
        const char* line;
        bool read;
        bool yearless;
        int64_t ns;
    };
    const Row rows[] = {
        {"2026-12-25T07:01:29.123456+00:00 host app: x", true, false,
         kChristmas + (7 * 3600 + 60 + 29) * kSecond + 123456000},
        {"2026-12-25T08:01:29+01:00 host app: x", true, false,
         kChristmas + (7 * 3600 + 60 + 29) * kSecond},
        {"2026-12-25T07:01:29.5Z", true, false,
         kChristmas + (7 * 3600 + 60 + 29) * kSecond + 500000000},
        {"2026-12-24T23:01:29-08:00 h", true, false, kChristmas + (7 * 3600 + 60 + 29) * kSecond},
        {"<14>1 2026-12-25T07:01:29.000001+00:00 host app - - - x", true, false,
         kChristmas + (7 * 3600 + 60 + 29) * kSecond + 1000},
        {"1970-01-01T00:00:00Z", true, false, 0},
        {"Jan 01 00:00:00 host app: x", true, true, 0},
        {"Dec 25 07:01:29 host app: x", true, true,
         (334 + 1 + 24) * kDay + (7 * 3600 + 60 + 29) * kSecond},
        {"<13>Mar  5 10:00:00 host x", true, true, (60 + 4) * kDay + 10 * 3600 * kSecond},
        {"<191>Mar 5 10:00:00 host x", true, true, (60 + 4) * kDay + 10 * 3600 * kSecond},
        {"Mar 5 10:00:00", true, true, (60 + 4) * kDay + 10 * 3600 * kSecond},
        {"", false, false, 0},
        {"hello", false, false, 0},
        {"Dec 25 07:01:29:host", false, false, 0},
        {"Dec 25 7:01:29 host", false, false, 0},
        {"Dez 25 07:01:29 host", false, false, 0},
        {"Dec 32 07:01:29 host", false, false, 0},
        {"Dec 25 24:00:00 host", false, false, 0},
        {"2026-12-25T07:01:29 host", false, false, 0},  // no offset
        {"2026-12-25 07:01:29+00:00 host", false, false, 0},
        {"2026-13-25T07:01:29Z", false, false, 0},
        {"2026-12-25T07:01:29.Z", false, false, 0},
        {"2026-12-25T07:01:29.1234567890Z", false, false, 0},
        {"2026-12-25T07:01:29Zhost", false, false, 0},
        {"<14>hello", false, false, 0},
        {"<14 Dec 25 07:01:29", false, false, 0},
        {"<1234>Dec 25 07:01:29", false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        StoredTime time;
        ASSERT_EQ(read_stored_time(row.line, &time), row.read);
        if (row.read) {
            EXPECT_EQ(time.yearless, row.yearless);
            EXPECT_EQ(time.ns, row.ns);
        }
    }
}

TEST(ReplaySchedule, GapsScaledBySpeedUntimedAndLateLinesAtOnce) {
    const uint64_t start = 5 * kSecond;
    const char* lines[] = {
        "untimed before the first",    // at the start, counted
        "2026-12-25T07:00:00Z a",      // the first stamp: the start
        "2026-12-25T07:00:00.300Z b",  // 0.3 s later
        "no time",                     // with the one before, counted
        "2026-12-25T07:00:00.200Z c",  // earlier than b: with b
        "2026-12-25T07:00:02Z d",      // 2 s after the first
        "Dec 25 07:00:03 host e",      // another kind of stamp: counted
    };
    const uint64_t expected[] = {start,
                                 start,
                                 start + 300000000,
                                 start + 300000000,
                                 start + 300000000,
                                 start + 2 * kSecond,
                                 start + 2 * kSecond};
    ReplaySchedule schedule(1, start);
    ReplaySchedule twice(2, start);
    ReplaySchedule max(0, start);
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(schedule.due_ns(lines[i]), expected[i]);
        EXPECT_EQ(twice.due_ns(lines[i]), start + (expected[i] - start) / 2);
        EXPECT_EQ(max.due_ns(lines[i]), start);
    }
    EXPECT_EQ(schedule.untimed(), 3u);
}

TEST(ReplaySchedule, AYearlessLogThatRunsIntoTheNewYear) {
    ReplaySchedule schedule(1, 0);
    EXPECT_EQ(schedule.due_ns("Dec 31 23:59:59 h a"), 0u);
    EXPECT_EQ(schedule.due_ns("Jan  1 00:00:01 h b"), static_cast<uint64_t>(2 * kSecond));
    EXPECT_EQ(schedule.due_ns("Jan  1 00:00:03 h c"), static_cast<uint64_t>(4 * kSecond));
}

}  // namespace
}  // namespace vesp

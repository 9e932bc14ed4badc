#include "settings/names.h"

#include <gtest/gtest.h>

namespace vesp {
namespace {

struct NameCase {
    const char* text;
    int expected;
};

TEST(FacilityFromName, BothColumnsInAnyCaseAndNothingElse) {
    const NameCase rows[] = {
        {"Kernel", 0},    {"kern", 0},      {"user", 1},      {"USER", 1},     {"User", 1},
        {"mail", 2},      {"daemon", 3},    {"auth", 4},      {"syslog", 5},   {"lpr", 6},
        {"news", 7},      {"uucp", 8},      {"cron", 9},      {"System0", 10}, {"Security", 10},
        {"system1", 11},  {"ftp", 11},      {"System2", 12},  {"ntp", 12},     {"System3", 13},
        {"LOGAUDIT", 13}, {"System4", 14},  {"logalert", 14}, {"System5", 15}, {"clock", 15},
        {"local0", 16},   {"Local0", 16},   {"local7", 23},   {"LOCAL4", 20},  {"Local", -1},
        {"Local8", -1},   {"user ", -1},    {" user", -1},    {"us", -1},      {"", -1},
        {"Us\xC9r", -1},  {"kernel\n", -1},
    };
    for (const NameCase& row : rows) {
        EXPECT_EQ(facility_from_name(row.text), row.expected) << '"' << row.text << '"';
    }
}

TEST(LevelFromName, BothColumnsInAnyCaseAndNothingElse) {
    const NameCase rows[] = {
        {"Emergency", 0},   {"emerg", 0}, {"alert", 1},   {"Critical", 2},     {"CRIT", 2},
        {"error", 3},       {"Err", 3},   {"warning", 4}, {"warn", 4},         {"notice", 5},
        {"Information", 6}, {"info", 6},  {"debug", 7},   {"Emergencies", -1}, {"Info ", -1},
        {"inf", -1},        {"", -1},     {"user", -1},
    };
    for (const NameCase& row : rows) {
        EXPECT_EQ(level_from_name(row.text), row.expected) << '"' << row.text << '"';
    }
}

TEST(EqualAnyCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equal_any_case("-M", "-m"));
    EXPECT_TRUE(equal_any_case("LoCaL0", "local0"));
    EXPECT_FALSE(equal_any_case("-m", "-mm"));
    EXPECT_FALSE(equal_any_case("-mm", "-m"));
    // 0xC0 and 0xE0 differ by the ASCII case bit but are not ASCII letters.
    EXPECT_FALSE(equal_any_case("\xC0", "\xE0"));
    // '@' and '`' sit next to the letters and must not fold either.
    EXPECT_FALSE(equal_any_case("@", "`"));
    EXPECT_FALSE(equal_any_case("[", "{"));
}

}  // namespace
}  // namespace vesp

#include "record/record.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace vesp {
namespace {

std::string compose(SendSettings settings, FakePlatform& platform) {
    take_host_name(settings, platform);
    Record record;
    EXPECT_TRUE(compose_record(settings, platform, &record));
    EXPECT_EQ(record.text[record.length], '\0');
    return std::string(record.text, record.length);
}

TEST(ComposeRecord, BothForms) {
    struct Row {
        int priority;
        const char* process;  // nullptr: plain form
        const char* message;
        const char* expected;
    };
    const Row rows[] = {
        {14, nullptr, "hello", "<14>hello"},
        {0, nullptr, "x", "<0>x"},
        {191, nullptr, "x", "<191>x"},
        {132, nullptr, "disk-full", "<132>disk-full"},
        {14, nullptr, "100%d %s %n", "<14>100%d %s %n"},
        {14, nullptr, "two\nlines\tand tab", "<14>two\nlines\tand tab"},
        {14, nullptr, "\xE9t\xE9", "<14>\xE9t\xE9"},
        {14, "backup", "done", "<14>Dec 06 06:13:04 alpha backup done"},
        {14, "%s%n", "50% %d", "<14>Dec 06 06:13:04 alpha %s%n 50% %d"},
        {191, "a\tb", "line\nbreak", "<191>Dec 06 06:13:04 alpha a\tb line\nbreak"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        SendSettings settings;
        settings.priority = row.priority;
        settings.rfc_format = row.process != nullptr;
        settings.process_name = row.process != nullptr ? row.process : kNoText;
        settings.message = row.message;
        EXPECT_EQ(compose(settings, platform), row.expected);
    }
}

TEST(ComposeRecord, HeaderTakesClockAndHostNameOnce) {
    FakePlatform platform;
    platform.timestamp = "Mar 01 23:59:07";  // single-digit days are zero-padded by the clock
    platform.host_name = "a-host-name-of-sixty-three-characters-is-the-longest-one-allowed";
    SendSettings settings;
    settings.priority = 14;
    settings.rfc_format = true;
    settings.process_name = "app";
    settings.message = "m";
    EXPECT_EQ(compose(settings, platform),
              "<14>Mar 01 23:59:07 "
              "a-host-name-of-sixty-three-characters-is-the-longest-one-allowe app m");
    EXPECT_EQ(platform.calls, std::vector<std::string>({"host_name", "timestamp"}));
}

TEST(ComposeRecord, UnknownHostNameFallsBack) {
    FakePlatform platform;
    platform.has_host_name = false;
    SendSettings settings;
    settings.priority = 14;
    settings.rfc_format = true;
    settings.process_name = "app";
    settings.message = "m";
    EXPECT_EQ(compose(settings, platform), "<14>Dec 06 06:13:04 inconnu app m");
}

TEST(ComposeRecord, RefusesWhatDoesNotFitAndWritesNothingPastTheBuffer) {
    FakePlatform platform;
    const std::string longest(kRecordSize - 1 - 4, 'a');
    const std::string too_long = longest + "a";
    SendSettings settings;
    settings.priority = 14;
    settings.message = longest.c_str();
    Record record;
    ASSERT_TRUE(compose_record(settings, platform, &record));
    EXPECT_EQ(record.length, kRecordSize - 1);
    EXPECT_TRUE(record_fits(settings, settings.message, MarkText()));

    settings.message = too_long.c_str();
    EXPECT_FALSE(record_fits(settings, settings.message, MarkText()));
    EXPECT_FALSE(compose_record(settings, platform, &record));
    EXPECT_EQ(record.length, 0u);
}

}  // namespace
}  // namespace vesp

#include "record/record.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>

#include "core/decimal.h"
#include "fake_platform.h"
#include "net/framing.h"
#include "record/forms.h"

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

// The routines written by hand for runs of many records, against the snprintf calls they
// replace, over the edges of each field: the same bytes, the same lengths, nothing written
// past the room given.
TEST(HandWrittenFormatting, PlainFormWritesWhatSnprintfWrote) {
    const int32_t priorities[] = {0, 7, 9, 10, 14, 99, 100, 191, INT32_MAX, -1, -10, INT32_MIN};
    const std::string messages[] = {"", "x", "%s %d %n", "1 a message", std::string(300, 'm')};
    const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 12, 13, 14, 300, 301, 302, 303, 320, kRecordSize};
    for (int32_t priority : priorities) {
        for (const std::string& message : messages) {
            for (size_t size : sizes) {
                SCOPED_TRACE(std::to_string(priority) + " " + message + " " + std::to_string(size));
                SendSettings settings;
                settings.priority = priority;
                std::string expected(kRecordSize + 8, '#');
                std::string written(kRecordSize + 8, '#');
                const int old_length = std::snprintf(size == 0 ? nullptr : &expected[0], size,
                                                     "<%d>%s", priority, message.c_str());
                const size_t length = kPlainForm.write(settings, "", message.c_str(),
                                                       size == 0 ? nullptr : &written[0], size);
                EXPECT_EQ(length, static_cast<size_t>(old_length));
                EXPECT_EQ(written, expected);
            }
        }
    }
}

TEST(HandWrittenFormatting, DecimalsAndOctetCountsAsSnprintfWroteThem) {
    const uint64_t values[] = {0,
                               1,
                               9,
                               10,
                               11,
                               99,
                               100,
                               101,
                               999,
                               1000,
                               9999,
                               10000,
                               65507,
                               99999999,
                               100000000,
                               4294967295u,
                               4294967296u,
                               999999999999999999u,
                               1000000000000000000u,
                               9999999999999999999u,
                               10000000000000000000u,
                               UINT64_MAX - 1,
                               UINT64_MAX};
    for (uint64_t value : values) {
        SCOPED_TRACE(value);
        char old_text[32];
        const int old_length = std::snprintf(old_text, sizeof old_text, "%" PRIu64, value);
        char text[32];
        std::memset(text, '#', sizeof text);
        const size_t length = write_decimal(value, text);
        EXPECT_EQ(std::string(text, sizeof text),
                  std::string(old_text, old_length) + std::string(sizeof text - length, '#'));
        EXPECT_EQ(decimal_digits(value), static_cast<size_t>(old_length));
        char end[32];
        EXPECT_EQ(std::string(write_decimal_before(value, end + sizeof end), end + sizeof end),
                  std::string(old_text, old_length));
        char prefix[kSequencePrefixSize + 1];
        EXPECT_EQ(std::string(write_sequence_prefix(value, prefix + sizeof prefix),
                              prefix + sizeof prefix),
                  std::string(old_text, old_length) + " ");
        if (value > kRecordCapacity) {
            continue;
        }
        // The octet count of a record of that length.
        const std::string record(value, 'r');
        std::string framed(value + kMaxFrameOverhead, '#');
        const size_t framed_length =
            frame_record(Framing::kOctetCount, record.data(), record.size(), &framed[0]);
        char count[32];
        const int count_length = std::snprintf(count, sizeof count, "%zu ", record.size());
        EXPECT_EQ(framed.substr(0, framed_length), std::string(count, count_length) + record);
    }
}

}  // namespace
}  // namespace vesp

// --size and --seed below the binary: the draw against SplitMix64's published first value,
// and the padding of a record byte for byte.
#include "record/record_size.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "record/record.h"

namespace vesp {
namespace {

TEST(RecordSizes, DrawsFromSplitMix64AndStaysInTheRange) {
    SendSettings settings;
    settings.size_min = 1;
    settings.size_max = kMaxSizedRecord;
    settings.seed = 0;
    // SplitMix64 from seed 0 gives 0xe220a8397b1dcdaf first; scaled to 1..65507 that is
    // 1 + (0xe220a8397b1dcdaf * 65507) / 2^64.
    RecordSizes sizes(settings);
    EXPECT_EQ(sizes.next(), 57864u);
    settings.size_min = 100;
    settings.size_max = 102;
    RecordSizes small(settings);
    bool seen[3] = {};
    for (int i = 0; i < 300; ++i) {
        size_t size = small.next();
        ASSERT_GE(size, 100u);
        ASSERT_LE(size, 102u);
        seen[size - 100] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    settings.size_min = settings.size_max = 7;
    EXPECT_EQ(RecordSizes(settings).next(), 7u);
    EXPECT_EQ(RecordSizes(SendSettings()).next(), 0u);
}

TEST(ComposeMessage, SizedRecordsArePaddedOrCut) {
    struct Row {
        bool header_form;
        const char* message;
        size_t size;
        const char* expected;
    };
    const Row rows[] = {
        {false, "hi", 20, "<14>hi 0123456789012"},
        {false, "hi", 7, "<14>hi "},
        {false, "hi", 6, "<14>hi"},
        {false, "hello world", 8, "<14>hell"},
        {false, "hi", 4, "<14>"},
        {true, "done", 45, "<14>Dec 06 06:13:04 alpha backup done 0123456"},
        {true, "done", 30, "<14>Dec 06 06:13:04 alpha back"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        FakePlatform platform;
        SendSettings settings;
        settings.priority = 14;
        settings.rfc_format = row.header_form;
        settings.process_name = "backup";
        take_host_name(settings, platform);
        Timestamp timestamp;
        take_timestamp(settings, platform, &timestamp);
        Record record;
        ASSERT_TRUE(
            compose_message(settings, timestamp, row.message, MarkText(), row.size, &record));
        EXPECT_EQ(std::string(record.text, record.length), row.expected);
        EXPECT_EQ(record.text[record.length], '\0');
    }
    // The longest record of all.
    FakePlatform platform;
    SendSettings settings;
    settings.priority = 14;
    Record record;
    ASSERT_TRUE(compose_message(settings, Timestamp(), "x", MarkText(), kMaxSizedRecord, &record));
    EXPECT_EQ(record.length, kMaxSizedRecord);
    EXPECT_EQ(std::string(record.text, 8), "<14>x 01");
    EXPECT_EQ(record.text[kMaxSizedRecord - 1], '0' + (kMaxSizedRecord - 7) % 10);
}

}  // namespace
}  // namespace vesp

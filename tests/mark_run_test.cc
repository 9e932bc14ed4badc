// Marked records over the fake platform: the options of --mark, the exact bytes of each
// record, the record limit with the mark, and the statistics of a marked run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/result_code.h"
#include "fake_platform.h"
#include "record/mark.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// The fake's real-time clock before any send: its base and the monotonic start.
constexpr uint64_t kSentNs = 1766640000000000000 + 1000000000;

std::string mark(const std::string& run_id, uint64_t sequence, uint64_t sent_ns = kSentNs) {
    char out[kMaxMarkLength];
    return std::string(out, format_mark(run_id.c_str(), run_id.size(), sequence, sent_ns, out));
}

std::string octet_counted(const std::string& record) {
    return std::to_string(record.size()) + " " + record;
}

std::string joined(const Strings& pieces) {
    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
    }
    return all;
}

TEST(MarkWriter, WritesWhatFormatMarkWrites) {
    const std::string ids[] = {"r", "load-7_B", std::string(32, 'Z')};
    const uint64_t numbers[] = {0, 1, 9, 10, 99, 1000000, 2000000000001, UINT64_MAX};
    for (const std::string& id : ids) {
        MarkWriter writer(id.c_str(), id.size());
        for (uint64_t sent_ns : numbers) {
            writer.set_sent(sent_ns);
            for (uint64_t sequence : numbers) {
                char out[kMaxMarkLength];
                const std::string written(out, writer.write(sequence, out));
                EXPECT_EQ(written, mark(id, sequence, sent_ns));
            }
        }
    }
}

TEST(MarkWriter, LongStretchesOfOneSendTimeAsFormatMarkWritesThem) {
    // Past the number of marks after which a send time's share of the check comes from its
    // table; each stretch crosses tens, hundreds or the end of the range, with the number
    // written twice (a refused record) and a step back.
    const uint64_t sent_times[] = {0, 7, 1767380000123456789u, UINT64_MAX};
    const uint64_t firsts[] = {1, 90, 999990, UINT64_MAX - 150};
    MarkWriter writer("load-7_B", 8);
    for (uint64_t sent_ns : sent_times) {
        for (uint64_t first : firsts) {
            writer.set_sent(sent_ns);
            std::vector<uint64_t> numbers;
            for (uint64_t i = 0; i < 150; ++i) {
                numbers.push_back(first + i);
            }
            numbers.push_back(first + 149);
            numbers.push_back(first + 3);
            numbers.push_back(first + 150);
            for (uint64_t sequence : numbers) {
                SCOPED_TRACE(std::to_string(sent_ns) + " " + std::to_string(sequence));
                char out[kMaxMarkLength];
                const std::string written(out, writer.write(sequence, out));
                ASSERT_EQ(written, mark("load-7_B", sequence, sent_ns));
            }
        }
    }
}

TEST(MarkOptions, RunIdSegmentAndTheirCodes) {
    struct Row {
        Strings args;
        int code;
        const char* run_id;  // when code is 0
        uint64_t first_sequence;
        uint64_t count;
        double rate;
    };
    const std::string longest_id(32, 'Z');
    const Row rows[] = {
        // The fake's random bytes are "0123456789abcdef": 48 % 36 is 12, an 'm'.
        {{"--mark", "-m", "x"}, 0, "mnopqrstuvz0", 1, 1, 0},
        {{"--mark", "--run-id", "load-7_B", "--count", "5", "-m", "x"}, 0, "load-7_B", 1, 5, 0},
        {{"--mark", "--run-id", longest_id, "-m", "x"}, 0, longest_id.c_str(), 1, 1, 0},
        {{"--mark", "--run-id", std::string(33, 'Z'), "-m", "x"}, 180, "", 0, 0, 0},
        {{"--mark", "--run-id", "", "-m", "x"}, 180, "", 0, 0, 0},
        {{"--mark", "--run-id", "a b", "-m", "x"}, 180, "", 0, 0, 0},
        {{"--mark", "--run-id", "a.b", "-m", "x"}, 180, "", 0, 0, 0},
        {{"--mark", "-m", "x", "--run-id"}, 180, "", 0, 0, 0},
        {{"--run-id", "r", "-m", "x"}, 183, "", 0, 0, 0},
        {{"--segment", "0/2", "--run-id", "r", "-m", "x"}, 183, "", 0, 0, 0},
        {{"--mark", "--segment", "0/2", "-m", "x"}, 182, "", 0, 0, 0},
        // Ten records among three senders: 4, 3 and 3, numbered 1-4, 5-7 and 8-10.
        {{"--mark", "--run-id", "r", "--segment", "0/3", "--count", "10", "-m", "x"},
         0,
         "r",
         1,
         4,
         0},
        {{"--mark", "--run-id", "r", "--segment", "1/3", "--count", "10", "-m", "x"},
         0,
         "r",
         5,
         3,
         0},
        {{"--mark", "--run-id", "r", "--segment", "2/3", "--count", "10", "-m", "x"},
         0,
         "r",
         8,
         3,
         0},
        {{"--mark", "--run-id", "r", "--segment", "0/1", "--count", "7", "-m", "x"},
         0,
         "r",
         1,
         7,
         0},
        {{"--mark", "--run-id", "r", "--segment", "2/3", "--count", "3", "-m", "x"},
         0,
         "r",
         3,
         1,
         0},
        // Without a count each sender has a block of 10^12 numbers of its own.
        {{"--mark", "--run-id", "r", "--segment", "2/5", "--duration", "1", "-m", "x"},
         0,
         "r",
         2000000000001,
         0,
         0},
        {{"--mark", "--run-id", "r", "--segment", "999999/1000000", "--input", "-"},
         0,
         "r",
         999999000000000001,
         0,
         0},
        {{"--mark", "--run-id", "r", "--segment", "1/4", "--rate", "100", "-m", "x"},
         0,
         "r",
         1000000000001,
         0,
         25},
        {{"--mark", "--run-id", "r", "--segment", "0/3", "--count", "2", "-m", "x"},
         181,
         "",
         0,
         0,
         0},
        {{"--mark", "--run-id", "r", "--segment", "3/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "0/0", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "0/1000001", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "1", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "1/", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "-1/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", " 1/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "1/3/4", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "", "-m", "x"}, 181, "", 0, 0, 0},
        // K from the environment (the fake's JOB_COMPLETION_INDEX is 2, see below).
        {{"--mark", "--run-id", "r", "--segment", "JOB_COMPLETION_INDEX/3", "--count", "10", "-m",
          "x"},
         0,
         "r",
         8,
         3,
         0},
        {{"--mark", "--run-id", "r", "--segment", "JOB_COMPLETION_INDEX/2", "-m", "x"},
         181,
         "",
         0,
         0,
         0},
        {{"--mark", "--run-id", "r", "--segment", "UNSET/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "EMPTY/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "WORD/3", "-m", "x"}, 181, "", 0, 0, 0},
        {{"--mark", "--run-id", "r", "--segment", "SPACED/3", "-m", "x"}, 181, "", 0, 0, 0},
        // --mark is an option of many records: one way of repeating only.
        {{"--mark", "-w", "-m", "x"}, 136, "", 0, 0, 0},
        {{"--mark", "--input", "f", "-m", "x"}, 136, "", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        platform.environment_values = {
            {"JOB_COMPLETION_INDEX", "2"}, {"EMPTY", ""}, {"WORD", "two"}, {"SPACED", " 2"}};
        Args args(row.args);
        SendSettings settings;
        ASSERT_EQ(scan_and_validate(args, platform, &settings), row.code);
        if (row.code != 0) {
            continue;
        }
        EXPECT_TRUE(settings.many_records);
        EXPECT_EQ(std::string(settings.run_id), row.run_id);
        EXPECT_EQ(settings.run_id_length, std::strlen(row.run_id));
        EXPECT_EQ(settings.first_sequence, row.first_sequence);
        EXPECT_EQ(settings.count, row.count);
        EXPECT_DOUBLE_EQ(settings.rate, row.rate);
    }
}

TEST(MarkOptions, RandomRunIdsTakeUnbiasedBytesAndFailWithTheSource) {
    FakePlatform platform;
    // 252 and up would favour the first four characters: they are passed over.
    platform.random =
        "\xff\xfc"
        "a";
    SendSettings settings;
    Args args({"--mark", "-m", "x"});
    ASSERT_EQ(scan_and_validate(args, platform, &settings), 0);
    EXPECT_EQ(std::string(settings.run_id), "zzzzzzzzzzzz");

    FakePlatform broken;
    broken.random_works = false;
    EXPECT_EQ(run({"--mark", "-m", "x"}, broken), kNoRandomSource);
    EXPECT_EQ(broken.err, "Error: Error reading the random source.\n");
    EXPECT_TRUE(broken.sent.empty());
}

TEST(MarkedRecords, TheMarkEndsTheMessageInEveryFormAndFraming) {
    struct Row {
        Strings args;
        std::string stream;  // all that was sent, one piece after another
    };
    const std::string r = "r";
    const Row rows[] = {
        // A message of one word in the plain form: two spaces, so that the mark is not taken
        // for a program name.
        {{"-m", "hello"}, "<14>hello  " + mark(r, 1)},
        {{"-m", "hello world"}, "<14>hello world " + mark(r, 1)},
        {{"--count", "2", "-m", "x"}, "<14>x  " + mark(r, 1) + "<14>x  " + mark(r, 2)},
        {{"-t", "--framing", "lf", "-r", "app", "-m", "y"},
         "<14>Dec 06 06:13:04 alpha app y " + mark(r, 1) + "\n"},
        {{"-t", "--framing", "octet", "--rfc5424", "--msgid", "M", "-m", "z"},
         octet_counted("<14>1 2026-12-06T06:13:04.123456+01:00 alpha - - M - z " + mark(r, 1))},
        // --sequence carries the mark's own number, also in a segment's block.
        {{"--sequence", "--count", "10", "--segment", "1/3", "-m", "s"},
         "<14>5 s " + mark(r, 5) + "<14>6 s " + mark(r, 6) + "<14>7 s " + mark(r, 7)},
        {{"--socket", "/tmp/vesp.sock", "-t", "--framing", "lf", "-m", "u"},
         "<14>u  " + mark(r, 1) + "\n"},
        {{"--tls", "--no-verify", "-m", "t"}, octet_counted("<14>t  " + mark(r, 1))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        Strings args = row.args;
        args.insert(args.end(), {"--mark", "--run-id", "r"});
        EXPECT_EQ(run(args, platform), 0);
        EXPECT_EQ(joined(platform.sent), row.stream);
        EXPECT_EQ(platform.err.find("Error"), std::string::npos) << platform.err;
    }
    // RELP carries each record in a frame of its own.
    FakePlatform platform;
    platform.relp_peer = true;
    EXPECT_EQ(run({"--relp", "--count", "2", "-m", "q", "--mark", "--run-id", "r"}, platform), 0);
    EXPECT_EQ(platform.relp_records, Strings({"<14>q  " + mark("r", 1), "<14>q  " + mark("r", 2)}));
}

TEST(MarkedRecords, EachInputLineGetsTheNextMarkAndRefusedLinesTakeNoNumber) {
    FakePlatform platform;
    // The longest record is 3075 bytes: "<14>", the line (of one word), two spaces and its
    // mark.
    const size_t mark_room = 2 + mark("r", 2).size();
    const std::string longest(3075 - 4 - mark_room, 'k');
    platform.input = {"first\n" + longest + "k\n" + longest + "\nlast\n"};
    EXPECT_EQ(run({"-t", "--framing", "lf", "--input", "-", "--mark", "--run-id", "r"}, platform),
              kLinesRefused);
    EXPECT_EQ(joined(platform.sent), "<14>first  " + mark("r", 1) + "\n<14>" + longest + "  " +
                                         mark("r", 2) + "\n<14>last  " + mark("r", 3) + "\n");
    EXPECT_EQ(platform.out, "Input line 2 refused: too long for a record\n");
}

TEST(MarkedRecords, TheRecordLimitCountsTheMarkOfTheLastNumber) {
    // 3075 bytes in all: "<14>", the message (of one word), two spaces and the mark of
    // record 9 (or of 10).
    const size_t room = 3075 - 4 - 2 - mark("r", 9).size();
    struct Row {
        Strings args;
        int code;
    };
    const Row rows[] = {
        {{"--count", "9", "-m", std::string(room, 'x')}, 0},
        {{"--count", "10", "-m", std::string(room, 'x')}, kBadMessage},
        {{"--count", "9", "-m", std::string(room + 1, 'x')}, kBadMessage},
        // No count: the widest number of all.
        {{"--duration", "1", "-m", std::string(room - 19, 'x')}, 0},
        {{"--duration", "1", "-m", std::string(room - 18, 'x')}, kBadMessage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1] + " " + std::to_string(row.args[3].size()));
        FakePlatform platform;
        Strings args = row.args;
        args.insert(args.end(), {"--mark", "--run-id", "r"});
        Args scanned(args);
        SendSettings settings;
        EXPECT_EQ(scan_and_validate(scanned, platform, &settings), row.code);
    }
}

TEST(MarkedRecords, TheSendTimeIsReadWhenABatchGetsItsFirstRecord) {
    FakePlatform platform;
    platform.ns_per_send = 7000;
    // 1025 records: a full batch of 1024 and one more, after the first send.
    EXPECT_EQ(run({"--count", "1025", "--mark", "--run-id", "r", "-m", "x"}, platform), 0);
    ASSERT_EQ(platform.sent.size(), 1025u);
    EXPECT_EQ(platform.sent[0], "<14>x  " + mark("r", 1));
    EXPECT_EQ(platform.sent[1023], "<14>x  " + mark("r", 1024));
    EXPECT_EQ(platform.sent[1024], "<14>x  " + mark("r", 1025, kSentNs + 7000));
}

TEST(MarkedRecords, TheStatisticsNameTheRunAndItsNumbers) {
    struct Row {
        Strings args;
        std::string out;
    };
    const Row rows[] = {
        {{"--stats", "--count", "3", "--run-id", "r", "-m", "x"},
         "records sent: 3, refused: 0, bytes: " + std::to_string(3 * (7 + mark("r", 1).size())) +
             ", seconds: 0.000, per second: 0.0, run id: r\n"},
        {{"--stats-format", "json", "--count", "10", "--segment", "2/3", "--run-id", "r", "-m",
          "x"},
         "{\"sent\":3,\"refused\":0,\"bytes\":" +
             std::to_string(2 * (7 + mark("r", 8).size()) + 7 + mark("r", 10).size()) +
             ",\"seconds\":0.000000,\"records_per_second\":0.0,\"in_doubt\":0,\"run_id\":\"r\","
             "\"first_sequence\":8,\"last_sequence\":10}\n"},
        {{"--stats-format", "json", "-m", "x"},
         "{\"sent\":1,\"refused\":0,\"bytes\":" +
             std::to_string(7 + mark("mnopqrstuvz0", 1).size()) +
             ",\"seconds\":0.000000,\"records_per_second\":0.0,\"in_doubt\":0,\"run_id\":"
             "\"mnopqrstuvz0\","
             "\"first_sequence\":1,\"last_sequence\":1}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        Strings args = row.args;
        args.push_back("--mark");
        EXPECT_EQ(run(args, platform), 0);
        EXPECT_EQ(platform.out, row.out);
    }
    // A send that fails: the range ends with the last record that went.
    FakePlatform platform;
    platform.sends_before_failure = 0;
    EXPECT_EQ(run({"--stats-format", "json", "--count", "5", "--mark", "--run-id", "r", "-m", "x"},
                  platform),
              kSendFailed);
    EXPECT_NE(platform.out.find("\"sent\":0,"), std::string::npos) << platform.out;
    EXPECT_NE(platform.out.find("\"first_sequence\":1,\"last_sequence\":0}"), std::string::npos)
        << platform.out;
}

}  // namespace
}  // namespace vesp

// The options of many records and the loop that sends them, over the fake platform.
#include <gtest/gtest.h>

#include "cli/run_sender.h"
#include "cli/scan_arguments.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "net/connection.h"
#include "net/record_batch.h"
#include "net/transport.h"
#include "run/connection_pool.h"
#include "run/record_source.h"
#include "run/send_many.h"
#include "settings/number.h"
#include "settings/validate.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

bool called(const FakePlatform& platform, const std::string& prefix) {
    for (const std::string& call : platform.calls) {
        if (call.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(ManyRecordsOptions, ValuesAndCombinationsAreCheckedBeforeAnyLookup) {
    struct Row {
        Strings args;
        int code;
        uint64_t count;  // when code is 0
    };
    const Row rows[] = {
        {{"--count", "3", "-m", "x"}, 0, 3},
        {{"--count=18446744073709551615", "-m", "x"}, 0, UINT64_MAX},
        {{"--sequence", "-m", "x"}, 0, 1},  // -m alone goes once
        {{"--stats", "-m", "x"}, 0, 1},
        {{"--rate", "0.5", "-m", "x"}, 0, 0},  // paced: until stopped
        {{"--duration", "2", "-m", "x"}, 0, 0},
        {{"--input", "-"}, 0, 0},
        {{"--input", "f", "--count", "2"}, 0, 2},
        {{"--count", "0", "-m", "x"}, 130, 0},
        {{"--count", "-1", "-m", "x"}, 130, 0},
        {{"--count", "+1", "-m", "x"}, 130, 0},
        {{"--count", "1x", "-m", "x"}, 130, 0},
        {{"--count", " 1", "-m", "x"}, 130, 0},
        {{"--count", "18446744073709551616", "-m", "x"}, 130, 0},
        {{"--count", "", "-m", "x"}, 130, 0},
        {{"-m", "x", "--count"}, 130, 0},
        {{"--rate", "0", "-m", "x"}, 131, 0},
        {{"--rate", "0.000", "-m", "x"}, 131, 0},
        {{"--rate", "1.", "-m", "x"}, 131, 0},
        {{"--rate", ".5", "-m", "x"}, 131, 0},
        {{"--rate", "1e3", "-m", "x"}, 131, 0},
        {{"--rate", "1234567890", "-m", "x"}, 131, 0},
        {{"--duration", "0", "-m", "x"}, 132, 0},
        {{"--duration", "-2", "-m", "x"}, 132, 0},
        {{"--duration", "2s", "-m", "x"}, 132, 0},
        {{"--stats-format", "xml", "-m", "x"}, 133, 0},
        {{"--stats-format", "", "-m", "x"}, 133, 0},
        // A long option's value is compared exactly.
        {{"--stats-format", "JSON", "-m", "x"}, 133, 0},
        {{"--framing", "LF", "--count", "1", "-m", "x"}, 123, 0},
        // What the pacing can hold.
        {{"--rate", "0.000001", "-m", "x"}, 0, 0},
        {{"--rate", "0.0000009", "-m", "x"}, 131, 0},
        {{"--rate", "0.00000000001", "-m", "x"}, 131, 0},
        {{"--duration", "0.001", "-m", "x"}, 0, 0},
        {{"--duration", "0.0009", "-m", "x"}, 132, 0},
        {{"--duration", "0.000000001", "--count", "1", "-m", "x"}, 132, 0},
        // The name is looked for when the input is opened.
        {{"--input", ""}, 0, 0},
        {{"--input", "f", "-m", "x"}, 136, 0},
        {{"-w", "--count", "2", "-m", "x"}, 136, 0},
        {{"-w", "--stats", "-m", "x"}, 136, 0},
        // Before the lookups: the host is never asked for.
        {{"--count", "0", "-h", "nosuchhost", "-m", "x"}, 130, 0},
        // Options of the core come first.
        {{"--framing", "x", "--count", "0", "-m", "x"}, 123, 0},
        // The record of -m must fit with the largest number --sequence gives it.
        {{"--sequence", "--count", "9", "-m", std::string(3071 - 2, 'x')}, 0, 9},
        {{"--sequence", "--count", "10", "-m", std::string(3071 - 2, 'x')}, 90, 0},
        {{"--sequence", "--duration", "1", "-m", std::string(3071 - 21, 'x')}, 0, 0},
        {{"--sequence", "--duration", "1", "-m", std::string(3071 - 20, 'x')}, 90, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        Args args(row.args);
        SendSettings settings;
        EXPECT_EQ(scan_and_validate(args, platform, &settings), row.code);
        EXPECT_FALSE(called(platform, "lookup"));
        if (row.code == 0) {
            EXPECT_TRUE(settings.many_records);
            EXPECT_EQ(settings.count, row.count);
        }
    }
}

TEST(ManyRecordsOptions, DerivedRateDurationAndFormat) {
    FakePlatform platform;
    Args args({"--rate", "2.5", "--duration", "1.25", "--stats-format", "json", "-m", "x"});
    SendSettings settings;
    scan_arguments(args.count(), args.vector(), &settings, platform);
    ASSERT_EQ(validate_settings(settings, platform), 0);
    EXPECT_DOUBLE_EQ(settings.rate, 2.5);
    EXPECT_EQ(settings.duration_ns, 1250000000u);
    EXPECT_EQ(settings.stats_format, StatsFormat::kJson);
    EXPECT_TRUE(settings.many_records);
}

TEST(ManyRecords, ExactRecordsInBatchesForEachTransport) {
    struct Row {
        Strings args;
        Strings sent;  // what each send call carried
        const char* send_call;
    };
    const Row rows[] = {
        {{"--count", "3", "-m", "x"}, {"<14>x", "<14>x", "<14>x"}, "send_datagrams 3"},
        {{"--count", "3", "--sequence", "-m", "x"},
         {"<14>1 x", "<14>2 x", "<14>3 x"},
         "send_datagrams 3"},
        {{"-t", "--framing", "lf", "--count", "3", "--sequence", "-m", "x"},
         {"<14>1 x\n<14>2 x\n<14>3 x\n"},
         "send"},
        {{"-t", "--framing", "octet", "--count", "2", "-m", "ab"}, {"6 <14>ab6 <14>ab"}, "send"},
        // Without --framing the records of a stream run end with line feeds.
        {{"-t", "--count", "2", "-r", "app", "-m", "y"},
         {"<14>Dec 06 06:13:04 alpha app y\n<14>Dec 06 06:13:04 alpha app y\n"},
         "send"},
        {{"-t", "--framing", "none", "--count", "2", "-r", "app", "-m", "y"},
         {"<14>Dec 06 06:13:04 alpha app y<14>Dec 06 06:13:04 alpha app y"},
         "send"},
        {{"--socket", "/tmp/s", "--count", "2", "-m", "x"}, {"<14>x", "<14>x"}, "send_datagrams 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        EXPECT_EQ(run(row.args, platform), 0);
        EXPECT_EQ(platform.sent, row.sent);
        EXPECT_TRUE(called(platform, row.send_call));
        EXPECT_EQ(platform.out, "");
        EXPECT_EQ(platform.err, "");
        // No second of waiting at the end, and the connection is closed.
        EXPECT_EQ(platform.sleeps_ms, 0);
        EXPECT_TRUE(called(platform, "close 3"));
    }
}

// A record as each framing puts it on a stream.
std::string framed(const std::string& framing, const std::string& record) {
    return framing == "lf" ? record + "\n" : std::to_string(record.size()) + " " + record;
}

TEST(ManyRecords, ACountBeyondOneBatchGoesInSeveralAndAllArrive) {
    // Octet counts widen within a batch (records of 9 bytes and 10) and from one to the next.
    for (const std::string framing : {"lf", "octet"}) {
        SCOPED_TRACE(framing);
        FakePlatform platform;
        EXPECT_EQ(
            run({"-t", "--framing", framing, "--count", "5000", "--sequence", "-m", "x"}, platform),
            0);
        ASSERT_GT(platform.sent.size(), 1u);
        std::string stream;
        for (const std::string& piece : platform.sent) {
            stream += piece;
        }
        std::string expected;
        for (int i = 1; i <= 5000; ++i) {
            expected += framed(framing, "<14>" + std::to_string(i) + " x");
        }
        EXPECT_EQ(stream, expected);
    }
}

TEST(ManyRecords, LinesOfTheInputBecomeRecords) {
    // "<14>3 " and 3069 bytes is the longest record; one byte more does not fit.
    const std::string too_long(3070, 'L');
    const std::string longest(3069, 'k');
    // Octet counts of 3 bytes, 5 and 3 again, with refused lines between them.
    for (const std::string framing : {"lf", "octet"}) {
        SCOPED_TRACE(framing);
        FakePlatform platform;
        // Chunks cut lines anywhere, as reads do.
        platform.input = {"first\n\nsec", "ond\n" + too_long + "\n" + longest + "\nnul",
                          std::string("\0x\n", 3), std::string(70000, 'H') + "\n", "last"};
        const int code = run(
            {"-t", "--framing", framing, "--input", "app.log", "--sequence", "--stats"}, platform);
        EXPECT_EQ(code, kLinesRefused);
        std::string stream;
        for (const std::string& piece : platform.sent) {
            stream += piece;
        }
        EXPECT_EQ(stream, framed(framing, "<14>1 first") + framed(framing, "<14>2 second") +
                              framed(framing, "<14>3 " + longest) + framed(framing, "<14>4 last"));
        const char* bytes = framing == "lf" ? "3112" : "3122";
        EXPECT_EQ(platform.out, std::string("Input line 4 refused: too long for a record\n"
                                            "Input line 6 refused: holds a NUL byte\n"
                                            "Input line 7 refused: too long for a record\n"
                                            "records sent: 4, refused: 3, bytes: ") +
                                    bytes + ", seconds: 0.000, per second: 0.0\n");
        EXPECT_EQ(platform.err, "Error: Input lines refused.\n");
        EXPECT_TRUE(called(platform, "open_input app.log"));
        EXPECT_TRUE(called(platform, "close_input 7"));
    }
}

TEST(ManyRecords, WhatIsHeldGoesOutWhileTheInputIsIdle) {
    FakePlatform platform;
    platform.input = {"a\nb\n", FakePlatform::kIdle, FakePlatform::kIdle, "c\n"};
    EXPECT_EQ(run({"-t", "--framing", "lf", "--input", "-"}, platform), 0);
    EXPECT_EQ(platform.sent, Strings({"<14>a\n<14>b\n", "<14>c\n"}));
}

TEST(ManyRecords, RateSpacesRecordsSteadilyAndDurationEndsTheRun) {
    struct Row {
        Strings args;
        std::vector<uint64_t> send_ms;  // after the start
    };
    const Row rows[] = {
        {{"--rate", "10", "--count", "4", "-m", "x"}, {0, 100, 200, 300}},
        {{"--rate", "0.5", "--count", "2", "-m", "x"}, {0, 2000}},
        // A slow send does not push the ones after it back.
        {{"--rate", "20", "--duration", "0.2", "-m", "x"}, {0, 50, 100, 150}},
        {{"--duration", "0.5", "--rate", "1", "-m", "x"}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        FakePlatform platform;
        platform.ns_per_send = 3000000;
        const uint64_t start = platform.now_ns;
        EXPECT_EQ(run(row.args, platform), 0);
        std::vector<uint64_t> send_ms;
        for (uint64_t at : platform.send_times_ns) {
            send_ms.push_back((at - start) / 1000000);
        }
        EXPECT_EQ(send_ms, row.send_ms);
        EXPECT_EQ(platform.sent.size(), row.send_ms.size());
    }
}

TEST(ManyRecords, DurationEndsARunFromAnIdleInput) {
    FakePlatform platform;
    platform.input = {
        "a\n",   FakePlatform::kIdle, FakePlatform::kIdle, FakePlatform::kIdle, FakePlatform::kIdle,
        "late\n"};
    const uint64_t start = platform.now_ns;
    EXPECT_EQ(run({"--input", "-", "--duration", "0.1"}, platform), 0);
    EXPECT_EQ(platform.sent, Strings({"<14>a"}));
    EXPECT_EQ(platform.now_ns - start, 100000000u);
}

TEST(ManyRecords, AFailedSendEndsTheRunAndTheStatisticsTellHowFarItGot) {
    struct Row {
        Strings args;
        const char* out;
    };
    const Row rows[] = {
        {{"--count", "5", "--stats", "-m", "x"},
         "records sent: 2, refused: 0, bytes: 10, seconds: 0.000, per second: 0.0\n"},
        {{"--count", "5", "--stats-format", "json", "-m", "x"},
         "{\"sent\":2,\"refused\":0,\"bytes\":10,\"seconds\":0.000000,"
         "\"records_per_second\":0.0,\"in_doubt\":0}\n"},
        {{"--count", "5", "-m", "x"}, ""},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.sends_before_failure = 2;
        EXPECT_EQ(run(row.args, platform), kSendFailed);
        EXPECT_EQ(platform.sent.size(), 2u);
        EXPECT_EQ(platform.out, row.out);
        EXPECT_EQ(platform.out_before_err, row.out) << "the statistics come before the error line";
        EXPECT_EQ(platform.err, "Error: Error writing to socket.\n");
        // No orderly end after the failure: the owner of the connection lets the socket go.
        EXPECT_FALSE(called(platform, "stop_sockets"));
        const Strings tail(platform.calls.end() - 2, platform.calls.end());
        EXPECT_EQ(tail, Strings({"close 3", "keyboard_end"}));
    }
}

TEST(ManyRecords, AnInputThatFailsSendsWhatWasReadThenEndsWith134) {
    FakePlatform platform;
    platform.input = {"a\nb\n"};
    platform.input_read_error = 21;
    EXPECT_EQ(run({"--input", "/some/dir", "--stats"}, platform), kInputFailed);
    EXPECT_EQ(platform.sent, Strings({"<14>a", "<14>b"}));
    EXPECT_EQ(platform.out,
              "Cannot read input /some/dir: error 21\n"
              "records sent: 2, refused: 0, bytes: 10, seconds: 0.000, per second: 0.0\n");
    EXPECT_EQ(platform.err, "Error: Error reading input.\n");
    EXPECT_TRUE(called(platform, "close 3"));

    FakePlatform missing;
    missing.input_open_error = 2;
    EXPECT_EQ(run({"--input", "nofile", "--stats"}, missing), kInputFailed);
    EXPECT_EQ(missing.out, "Cannot read input nofile: error 2\n");
    EXPECT_FALSE(called(missing, "socket")) << "no connection for an input that cannot be read";
}

TEST(ManyRecords, AKeyEndsTheRunWithItsStatistics) {
    FakePlatform platform;
    platform.keys_after_send = 3;
    EXPECT_EQ(run({"--rate", "10", "--stats", "-m", "x"}, platform), 0);
    EXPECT_EQ(platform.sent.size(), 3u);
    EXPECT_TRUE(called(platform, "read_key"));
    EXPECT_EQ(platform.out,
              "records sent: 3, refused: 0, bytes: 15, seconds: 0.200, per second: 15.0\n")
        << "the seconds run from the first record to the last send";
}

TEST(ManyRecords, TheTerminalIsNoKeyboardWhenItIsTheInput) {
    struct Row {
        const char* path;
        bool stdin_keyboard;
        bool held;
    };
    const Row rows[] = {{"-", true, false}, {"-", false, true}, {"f", true, true}};
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.stdin_keyboard = row.stdin_keyboard;
        platform.input = {"a\n"};
        EXPECT_EQ(run({"--input", row.path}, platform), 0);
        EXPECT_EQ(called(platform, "keyboard_begin"), row.held) << row.path;
        EXPECT_EQ(called(platform, "keyboard_end"), row.held) << row.path;
    }
}

TEST(ManyRecords, ProgressOnATerminalAfterASecondThenWiped) {
    FakePlatform platform;
    platform.stderr_terminal = true;
    EXPECT_EQ(run({"--rate", "4", "--count", "7", "-m", "x"}, platform), 0);
    EXPECT_EQ(platform.err,
              "\r4 records, 4 records/s, 1.0 s\033[K"
              "\r5 records, 4 records/s, 1.2 s\033[K"
              "\r6 records, 4 records/s, 1.5 s\033[K"
              "\r\033[K");
    FakePlatform quick;
    quick.stderr_terminal = true;
    EXPECT_EQ(run({"--rate", "4", "--count", "4", "-m", "x"}, quick), 0);
    EXPECT_EQ(quick.err, "") << "a run within a second shows none";
}

// A transport that takes one record per send, as a protocol that answers each record does.
class OneByOne : public Transport {
  public:
    OneByOne(Strings* sent, size_t fail_at) : sent_(*sent), fail_at_(fail_at) {}
    int open(const SendSettings&, Platform&) override { return kSuccess; }
    int send(const char* data, size_t length) override {
        sent_.emplace_back(data, length);
        return sent_.size() == fail_at_ ? kSendFailed : kSuccess;
    }
    bool accepts_batches() const override { return false; }
    int close() override { return kSuccess; }
    void drop() override {}

  private:
    Strings& sent_;
    size_t fail_at_;
};

// send_many() over a OneByOne that records into `sent` (and fails at record `fail_at` from 1,
// when not 0), owned by the connection as every transport is.
int send_one_by_one(Strings* sent, size_t fail_at, const SendSettings& settings,
                    FakePlatform& platform, RecordSource& source) {
    std::unique_ptr<Connection> connection(new (std::nothrow) Connection(
        settings, platform,
        std::unique_ptr<Transport>(new (std::nothrow) OneByOne(sent, fail_at))));
    ConnectionPool pool(settings, platform, std::move(connection));
    return send_many(settings, platform, pool, source);
}

TEST(ManyRecords, ATransportThatTakesOneRecordAtATimeGetsThemOneByOne) {
    FakePlatform platform;
    Args args({"-t", "--framing", "octet", "--count", "3", "--sequence", "--stats", "-m", "x"});
    SendSettings settings;
    scan_arguments(args.count(), args.vector(), &settings, platform);
    ASSERT_EQ(validate_settings(settings, platform), 0);
    Strings sent;
    RecordSource source;
    ASSERT_EQ(source.open(settings, platform), 0);
    EXPECT_EQ(send_one_by_one(&sent, 0, settings, platform, source), 0);
    EXPECT_EQ(sent, Strings({"7 <14>1 x", "7 <14>2 x", "7 <14>3 x"}));

    Strings failed;
    platform.out.clear();
    EXPECT_EQ(send_one_by_one(&failed, 2, settings, platform, source), kSendFailed);
    EXPECT_EQ(platform.out,
              "records sent: 1, refused: 0, bytes: 9, seconds: 0.000, per second: 0.0\n");
}

TEST(ReadCountAndDecimal, WholeTextOnly) {
    uint64_t count = 7;
    EXPECT_TRUE(read_count("0", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(read_count("", &count));
    EXPECT_FALSE(read_count("12 ", &count));
    double value = 0;
    EXPECT_TRUE(read_decimal("999999999.125", &value));
    EXPECT_DOUBLE_EQ(value, 999999999.125);
    EXPECT_FALSE(read_decimal("1,5", &value));
    EXPECT_FALSE(read_decimal("", &value));
}

}  // namespace
}  // namespace vesp

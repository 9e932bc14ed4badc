// --relp through the fake platform: its checks against the other options, its default port,
// the order of the session's steps, and the status and diagnostics of each outcome.
#include <gtest/gtest.h>

#include "cli/run_sender.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "relp_frames.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// The calls that reach the destination: lookups, sockets and the RELP session.
Strings destination_calls(const FakePlatform& platform) {
    Strings calls;
    for (const std::string& call : platform.calls) {
        for (const char* prefix : {"service", "lookup", "socket", "connect"}) {
            if (call.rfind(prefix, 0) == 0) {
                calls.push_back(call);
            }
        }
    }
    return calls;
}

TEST(RelpOptions, DestinationPortWindowAndConflicts) {
    struct Row {
        Strings args;
        int code;
        Strings calls;
        std::string out;
    };
    const Strings connect = {"socket tcp", "connect 3 127.0.0.1:2514"};
    const Row rows[] = {
        // RELP has no services entry: its default port is 2514, and nothing is asked.
        {{"--relp", "-m", "x"}, 0, connect, ""},
        {{"--relp", "-t", "-u", "6000", "-m", "x"},
         0,
         {"socket tcp", "connect 3 127.0.0.1:6000"},
         ""},
        {{"--relp", "-h", "::1", "-m", "x"}, 0, {"socket tcp6", "connect 3 [::1]:2514"}, ""},
        {{"--relp", "-h", "loghost", "-m", "x"},
         0,
         {"lookup loghost", "socket tcp", "connect 3 127.0.0.9:2514"},
         ""},
        {{"--relp", "--relp-window", "1", "-m", "x"}, 0, connect, ""},
        {{"--relp", "--relp-window", "65535", "-m", "x"}, 0, connect, ""},
        // A local socket is no RELP destination, and RELP frames each record itself.
        {{"--relp", "--socket", "/run/log.sock", "-m", "x"}, 121, {}, ""},
        {{"--socket", "/run/log.sock", "-m", "x", "--relp"}, 121, {}, ""},
        {{"--relp", "--framing", "lf", "-m", "x"}, 123, {}, ""},
        {{"--relp", "--framing", "none", "-m", "x"}, 123, {}, ""},
        {{"--relp=yes", "-m", "x"}, 120, {}, "Unknown option --relp=yes\n"},
        // --no-verify means for RELP what it means for --tls.
        {{"--relp", "--tls", "--no-verify", "--ca-file", "ca.pem", "-m", "x"},
         145,
         {},
         "Options --no-verify and --ca-file contradict each other\n"},
        {{"--relp-window", "8", "-m", "x"}, 154, {}, "Option --relp-window needs --relp\n"},
        {{"--relp", "--relp-window", "0", "-m", "x"},
         154,
         {},
         "Option --relp-window needs a whole number from 1 to 65535\n"},
        {{"--relp", "--relp-window", "65536", "-m", "x"},
         154,
         {},
         "Option --relp-window needs a whole number from 1 to 65535\n"},
        {{"--relp", "--relp-window", "+8", "-m", "x"},
         154,
         {},
         "Option --relp-window needs a whole number from 1 to 65535\n"},
        {{"--relp", "--relp-window", "", "-m", "x"},
         154,
         {},
         "Option --relp-window needs a whole number from 1 to 65535\n"},
        {{"--relp", "-m", "x", "--relp-window"},
         154,
         {},
         "Option --relp-window needs a whole number from 1 to 65535\n"},
        // The record is checked before the session is opened.
        {{"--relp", "-p", "192", "-m", "x"}, 70, {}, ""},
        {{"--relp"}, 90, {}, ""},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.relp_peer = true;
        platform.hosts["loghost"] = FakePlatform::address_of(127, 0, 0, 9);
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(run(row.args, platform), row.code) << where;
        EXPECT_EQ(destination_calls(platform), row.calls) << where;
        EXPECT_EQ(platform.out, row.out) << where;
        if (row.code != 0) {
            EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n");
        } else {
            EXPECT_EQ(platform.relp_records, Strings({"<14>x"})) << where;
        }
    }
}

// The frames of each write that carry records.
std::vector<size_t> records_per_write(const FakePlatform& platform) {
    std::vector<size_t> counts;
    for (std::string write : platform.sent) {
        Frame frame;
        size_t records = 0;
        while (take_frame(&write, &frame)) {
            records += frame.command == "syslog" ? 1 : 0;
        }
        if (records > 0) {
            counts.push_back(records);
        }
    }
    return counts;
}

// Repeat mode waits for each answer before its pause: one record per write, as with a
// window of one.
TEST(RelpSession, RepeatSendsUntilAKeyThenClosesCleanly) {
    FakePlatform platform;
    platform.relp_peer = true;
    platform.keys_after_send = 4;  // the open and three records
    EXPECT_EQ(run({"--relp", "-w", "-m", "again"}, platform), 0);
    EXPECT_EQ(platform.relp_records, Strings(3, "<14>again"));
    EXPECT_EQ(records_per_write(platform), std::vector<size_t>({1, 1, 1}));
    EXPECT_EQ(platform.sent.back(), "5 close 0\n");
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
}

// Many records go out in writes of up to the window, and the statistics count the records
// sent and those acknowledged.
TEST(RelpSession, ManyRecordsGoUnderTheWindow) {
    for (const char* window : {"1", "7", "128"}) {
        FakePlatform platform;
        platform.relp_peer = true;
        EXPECT_EQ(run({"--relp", "--relp-window", window, "--count", "300", "--sequence", "--stats",
                       "-m", "x"},
                      platform),
                  0);
        ASSERT_EQ(platform.relp_records.size(), 300u);
        EXPECT_EQ(platform.relp_records[0], "<14>1 x");
        EXPECT_EQ(platform.relp_records[299], "<14>300 x");
        size_t most = 0;
        for (size_t count : records_per_write(platform)) {
            most = std::max(most, count);
        }
        EXPECT_EQ(most, std::stoul(window));
        EXPECT_EQ(platform.out.substr(0, platform.out.find(", bytes")),
                  "records sent: 300, acknowledged: 300, refused: 0")
            << platform.out;
    }
}

// A receiver that goes silent after some answers: the records it did not answer are
// reported by their sequence numbers, and only those answered count as acknowledged and sent.
TEST(RelpSession, SilenceAfterSomeAnswersCountsExactly) {
    struct Row {
        int answers;  // frames answered, the open among them
        Strings args;
        int code;
        std::string out;
    };
    const Row rows[] = {
        {0, {"--count", "5"}, 152, "No answer to the RELP open within 10 seconds.\n"},
        {3,
         {"--count", "5", "--sequence", "--stats"},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 2.\n"
         "Unacknowledged records: 3 (sequence 3-5).\n"},
        {3,
         {"--count", "5", "--stats-format", "json"},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 2.\n"
         "Unacknowledged records: 3.\n"},
        {6,
         {"--count", "5"},
         152,
         "No answer to the RELP close within 10 seconds.\n"
         "Acknowledged records: 5.\n"},
        {1,
         {},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 0.\n"
         "Unacknowledged records: 1.\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.relp_peer = true;
        platform.relp_answers = row.answers;
        Strings args = {"--relp", "-m", "x"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const std::string where = ::testing::PrintToString(args);
        const uint64_t start_ns = platform.now_ns;
        EXPECT_EQ(run(args, platform), row.code) << where;
        EXPECT_EQ(platform.out.substr(0, row.out.size()), row.out) << where;
        if (row.args.size() > 2) {
            EXPECT_NE(
                platform.out.find(row.args.back() == "json" ? "\"sent\":2,\"acknowledged\":2,"
                                                            : "records sent: 2, acknowledged: 2,"),
                std::string::npos)
                << platform.out;
        }
        EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n");
        // Ten seconds on the fake clock for the one wait that was not answered; a single
        // record waits for its answer before its pause.
        EXPECT_EQ(platform.now_ns - start_ns, 10000000000u) << where;
    }
}

TEST(RelpSession, NothingListeningIsAFailedConnect) {
    FakePlatform platform;
    platform.connect_works = false;
    EXPECT_EQ(run({"--relp", "-m", "x"}, platform), 100);
    EXPECT_EQ(platform.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 2514.\n");
}

}  // namespace
}  // namespace vesp

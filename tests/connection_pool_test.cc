// The connections of a run of many records over the fake platform: how records are spread,
// the order of opening, and the waits between the attempts to open a lost connection again.
#include <gtest/gtest.h>

#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

size_t count_calls(const FakePlatform& platform, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& call : platform.calls) {
        count += call.rfind(prefix, 0) == 0;
    }
    return count;
}

TEST(ConnectionPool, RecordsGoRoundTheConnectionsInTheirOrder) {
    FakePlatform platform;
    EXPECT_EQ(run({"-h", "127.0.0.1", "--connections", "3", "--idle-connections", "2", "--count",
                   "7", "--sequence", "-m", "x"},
                  platform),
              0);
    // Five sockets, the idle ones first, then one send per connection of each batch: the
    // records of connection 0, then of 1, then of 2.
    EXPECT_EQ(count_calls(platform, "connect "), 5u);
    EXPECT_EQ(platform.sent, Strings({"<14>1 x", "<14>4 x", "<14>7 x", "<14>2 x", "<14>5 x",
                                      "<14>3 x", "<14>6 x"}));
    EXPECT_EQ(count_calls(platform, "reserve 21"), 1u) << "5 connections and 16 to spare";
}

// Over streams, without --input or --rate, each connection has a loop of its own: the fake
// runs them one after the other, so its records come connection by connection.
TEST(ConnectionPool, EachStreamConnectionHasALoopOfItsOwn) {
    FakePlatform platform;
    EXPECT_EQ(run({"-t", "--framing", "lf", "-h", "127.0.0.1", "--connections", "3", "--count", "7",
                   "--sequence", "--stats-format", "json", "-m", "x"},
                  platform),
              0);
    EXPECT_EQ(count_calls(platform, "run_together 3"), 1u);
    EXPECT_EQ(platform.sent,
              Strings({"<14>1 x\n<14>4 x\n<14>7 x\n", "<14>2 x\n<14>5 x\n", "<14>3 x\n<14>6 x\n"}));
    EXPECT_EQ(platform.out.rfind("{\"sent\":7,\"refused\":0,\"bytes\":56,", 0), 0u) << platform.out;
    EXPECT_NE(platform.out.find("\"connections\":[{\"sent\":3,\"bytes\":24,"), std::string::npos)
        << platform.out;
    // Fewer records than connections: the last one carries none and is closed.
    FakePlatform few;
    EXPECT_EQ(run({"-t", "-h", "127.0.0.1", "--connections", "3", "--count", "2", "-m", "x"}, few),
              0);
    EXPECT_EQ(few.sent.size(), 2u);
    EXPECT_EQ(count_calls(few, "close "), 3u);
}

TEST(ConnectionPool, TooFewDescriptorsEndTheRunBeforeAnySocket) {
    FakePlatform platform;
    platform.descriptor_room = 100;
    EXPECT_EQ(run({"-h", "127.0.0.1", "--connections", "85", "-m", "x"}, platform),
              kDescriptorLimit);
    EXPECT_EQ(count_calls(platform, "socket"), 0u);
    EXPECT_EQ(platform.err, "Error: Too many connections for the descriptor limit.\n");
}

// An idle connection or one that carries records that cannot be opened ends the run with its
// code, after those opened before it were closed; nothing is sent.
TEST(ConnectionPool, AConnectionThatCannotOpenClosesTheOnesBefore) {
    struct Row {
        Strings args;
        size_t connects;
    };
    const Row rows[] = {
        {{"--connections", "5"}, 4},
        {{"--idle-connections", "5"}, 4},
        {{"--idle-connections", "2", "--connections", "3"}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        FakePlatform platform;
        platform.connects_before_failure = 3;
        Strings args = {"-t", "-h", "127.0.0.1", "-m", "x"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(run(args, platform), kOpenFailed);
        EXPECT_EQ(count_calls(platform, "connect "), row.connects);
        EXPECT_EQ(count_calls(platform, "close "), 4u)
            << "the three opened and the one that failed";
        EXPECT_TRUE(platform.sent.empty());
    }
}

// A lost connection that cannot be opened again is tried after 100 ms, then each wait
// doubles up to 5 s, until --duration ends the run; the run then ends with the record in
// doubt that went with it.
TEST(ConnectionPool, ReopenWaitsDoubleUpToFiveSeconds) {
    FakePlatform platform;
    platform.sends_before_failure = 2;
    platform.connects_before_failure = 1;
    EXPECT_EQ(run({"-t", "--framing", "lf", "-h", "127.0.0.1", "--reconnect", "--rate", "1",
                   "--duration", "20", "--sequence", "--stats", "-m", "x"},
                  platform),
              kRecordsInDoubt);
    ASSERT_GE(platform.connect_times_ns.size(), 2u);
    std::vector<uint64_t> waits_ms;
    for (size_t i = 2; i < platform.connect_times_ns.size(); ++i) {
        waits_ms.push_back((platform.connect_times_ns[i] - platform.connect_times_ns[i - 1]) /
                           1000000);
    }
    EXPECT_EQ(waits_ms, std::vector<uint64_t>({200, 400, 800, 1600, 3200, 5000, 5000}));
    // The loss came with record 3, at 2 s; the first attempt 100 ms after it.
    EXPECT_EQ(platform.connect_times_ns[1] - platform.send_times_ns.back(), 100000000u);
    EXPECT_EQ(platform.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n"
              "records sent: 2, refused: 0, bytes: 16, seconds: 20.000, per second: 0.1, "
              "in doubt: 1 (records 3 to 3), connections: 1, idle: 0, open seconds: 0.000, "
              "reconnects: 0, resent: 0\n");
}

// The record whose send failed is in doubt and not sent again; the connection is opened
// again for the rest of its records.
TEST(ConnectionPool, ALostConnectionOpenedAgainTakesTheRestOfTheRecords) {
    FakePlatform platform;
    platform.failing_send = 1;
    EXPECT_EQ(
        run({"-t", "--framing", "lf", "-h", "127.0.0.1", "--connections", "2", "--reconnect",
             "--rate", "2", "--count", "6", "--sequence", "--stats-format", "json", "-m", "x"},
            platform),
        kRecordsInDoubt);
    // Record 2, the first of connection 1, failed: in doubt, and its connection opened
    // again for records 4 and 6.
    EXPECT_EQ(platform.sent,
              Strings({"<14>1 x\n", "<14>3 x\n", "<14>4 x\n", "<14>5 x\n", "<14>6 x\n"}));
    EXPECT_EQ(count_calls(platform, "connect "), 3u);
    EXPECT_EQ(platform.out,
              "{\"sent\":5,\"refused\":0,\"bytes\":40,\"seconds\":2.500000,"
              "\"records_per_second\":2.0,\"in_doubt\":1,\"first_in_doubt\":2,"
              "\"last_in_doubt\":2,\"idle_connections\":0,\"open_seconds\":0.000000,"
              "\"reconnects\":1,\"resent\":0,\"connections\":["
              "{\"sent\":3,\"bytes\":24,\"in_doubt\":0,\"first_in_doubt\":0,"
              "\"last_in_doubt\":0,\"reconnects\":0,\"resent\":0},"
              "{\"sent\":2,\"bytes\":16,\"in_doubt\":1,\"first_in_doubt\":2,"
              "\"last_in_doubt\":2,\"reconnects\":1,\"resent\":0}]}\n");
}

// Records in doubt on a connection opened again are named by their own numbers: the ones
// written and not acknowledged when a later send stops at the end of --duration.
TEST(ConnectionPool, RecordsInDoubtAfterAReconnectKeepTheirNumbers) {
    FakePlatform platform;
    platform.failing_send = 1;
    platform.unacknowledged = 8;  // the last record written
    platform.stall_sends = true;
    platform.sends_before_stall = 3;
    const int code = run({"-t", "--framing", "lf", "-h", "127.0.0.1", "--reconnect", "--rate", "1",
                          "--duration", "10", "--sequence", "--stats-format", "json", "-m", "x"},
                         platform);
    // Record 1 was not acknowledged, 2 failed, 3 went on the new connection and was not
    // acknowledged either when the send of 4 stopped.
    EXPECT_EQ(code, kRecordsInDoubt);
    EXPECT_EQ(platform.sent, Strings({"<14>1 x\n", "<14>3 x\n"}));
    EXPECT_NE(platform.out.find("\"in_doubt\":3,\"first_in_doubt\":1,\"last_in_doubt\":3,"),
              std::string::npos)
        << platform.out;
}

// A TLS session lost in the middle of a batch had written the records in its first TLS
// records whole: the peer may have them, so they are never sent again on the new session.
TEST(ConnectionPool, ATlsSessionLostInABatchSendsOnlyWhatItHadNotWritten) {
    FakePlatform platform;
    FakeTls tls(platform);
    // The one batch fails after two records and a half.
    tls.failing_batch = 0;
    tls.written_before_failure = 20;
    EXPECT_EQ(run({"--tls", "--no-verify", "--framing", "lf", "-h", "127.0.0.1", "--reconnect",
                   "--count", "5", "--sequence", "--stats-format", "json", "-m", "x"},
                  platform, tls),
              kRecordsInDoubt);
    EXPECT_EQ(platform.sent, Strings({"<14>1 x\n<14>2 x\n<14>", "<14>4 x\n<14>5 x\n"}));
    EXPECT_EQ(tls.sessions_made, 2);
    EXPECT_EQ(platform.out.rfind("{\"sent\":4,\"refused\":0,\"bytes\":32,", 0), 0u) << platform.out;
    EXPECT_NE(platform.out.find("\"in_doubt\":1,\"first_in_doubt\":3,\"last_in_doubt\":3,"),
              std::string::npos)
        << platform.out;
}

}  // namespace
}  // namespace vesp

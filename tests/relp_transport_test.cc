// --relp through the fake platform: its checks against the other options, its default port,
// the order of the session's steps, and the status and diagnostics of each outcome.
#include <gtest/gtest.h>

#include "cli/run_sender.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

int run(Strings arguments, FakePlatform& platform) {
    Args args(std::move(arguments));
    return run_sender(args.count(), args.vector(), platform);
}

// The calls that reach the destination: lookups, sockets and the RELP session.
Strings destination_calls(const FakePlatform& platform) {
    Strings calls;
    for (const std::string& call : platform.calls) {
        for (const char* prefix : {"service", "lookup", "socket", "connect", "relp_"}) {
            if (call.rfind(prefix, 0) == 0) {
                calls.push_back(call);
            }
        }
    }
    return calls;
}

TEST(RelpOptions, DestinationPortAndConflicts) {
    struct Row {
        Strings args;
        int code;
        Strings calls;
    };
    const Row rows[] = {
        // RELP has no services entry: its default port is 2514, and nothing is asked.
        {{"--relp", "-m", "x"}, 0, {"relp_open 127.0.0.1:2514 10s", "relp_send", "relp_close"}},
        {{"--relp", "-t", "-u", "6000", "-m", "x"},
         0,
         {"relp_open 127.0.0.1:6000 10s", "relp_send", "relp_close"}},
        {{"--relp", "-h", "::1", "-m", "x"},
         0,
         {"relp_open [::1]:2514 10s", "relp_send", "relp_close"}},
        {{"--relp", "-h", "loghost", "-m", "x"},
         0,
         {"lookup loghost", "relp_open 127.0.0.9:2514 10s", "relp_send", "relp_close"}},
        // A local socket is no RELP destination, and RELP frames each record itself.
        {{"--relp", "--socket", "/run/log.sock", "-m", "x"}, 121, {}},
        {{"--socket", "/run/log.sock", "-m", "x", "--relp"}, 121, {}},
        {{"--relp", "--framing", "lf", "-m", "x"}, 123, {}},
        {{"--relp", "--framing", "none", "-m", "x"}, 123, {}},
        {{"--relp=yes", "-m", "x"}, 120, {}},
        // The record is checked before the session is opened.
        {{"--relp", "-p", "192", "-m", "x"}, 70, {}},
        {{"--relp"}, 90, {}},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.hosts["loghost"] = FakePlatform::address_of(127, 0, 0, 9);
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(run(row.args, platform), row.code) << where;
        EXPECT_EQ(destination_calls(platform), row.calls) << where;
        if (row.code != 0) {
            EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n");
        }
    }
}

TEST(RelpSession, RepeatSendsUntilAKeyThenClosesCleanly) {
    FakePlatform platform;
    platform.keys_after_send = 3;
    EXPECT_EQ(run({"--relp", "-w", "-m", "again"}, platform), 0);
    EXPECT_EQ(platform.sent, Strings(3, "<14>again"));
    Strings tail(platform.calls.end() - 9, platform.calls.end());
    EXPECT_EQ(tail, Strings({"relp_send", "sleep 1000", "relp_send", "sleep 1000", "relp_send",
                             "read_key", "relp_close", "stop_sockets", "keyboard_end"}));
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
}

TEST(RelpSession, ManyRecordsGoOneSendEach) {
    FakePlatform platform;
    EXPECT_EQ(run({"--relp", "--count", "3", "--sequence", "-m", "x"}, platform), 0);
    EXPECT_EQ(platform.sent, Strings({"<14>1 x", "<14>2 x", "<14>3 x"}));
    EXPECT_EQ(destination_calls(platform), Strings({"relp_open 127.0.0.1:2514 10s", "relp_send",
                                                    "relp_send", "relp_send", "relp_close"}));
}

TEST(RelpSession, EachOutcomeHasItsStatusAndDiagnostics) {
    enum class Step { kOpen, kSend, kClose };
    struct Row {
        Step step;
        RelpStatus status;
        const char* detail;
        int code;
        const char* out;
    };
    const Row rows[] = {
        {Step::kOpen, RelpStatus::kNoLibrary, "librelp.so.0: cannot open shared object file", 150,
         "Cannot load librelp: librelp.so.0: cannot open shared object file.\n"},
        {Step::kOpen, RelpStatus::kConnectFailed, "", 100,
         "Connect() failed: error 111\nAttempted server 127.0.0.1, port 2514.\n"},
        {Step::kOpen, RelpStatus::kRefused, "500 busy", 151,
         "The receiver refused the RELP session: 500 busy.\n"},
        {Step::kOpen, RelpStatus::kLost, "", 151,
         "The receiver closed the connection instead of opening the RELP session.\n"},
        {Step::kOpen, RelpStatus::kNoAnswer, "", 152,
         "No answer to the RELP open within 10 seconds.\n"},
        {Step::kSend, RelpStatus::kRefused, "500 full", 153,
         "The receiver refused a record: 500 full.\nAcknowledged records: 1.\n"},
        {Step::kSend, RelpStatus::kNoAnswer, "", 152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 1.\n"},
        {Step::kSend, RelpStatus::kLost, "", 110,
         "The receiver ended the RELP session.\nAcknowledged records: 1.\n"},
        {Step::kClose, RelpStatus::kRefused, "500 full", 153,
         "The receiver refused a record: 500 full.\nAcknowledged records: 2.\n"},
        {Step::kClose, RelpStatus::kNoAnswer, "", 152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 2.\n"},
        {Step::kClose, RelpStatus::kLost, "", 110,
         "The receiver ended the RELP session.\nAcknowledged records: 2.\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.keys_after_send = 2;
        platform.relp_detail_text = row.detail;
        if (row.step == Step::kOpen) {
            platform.connect_works = row.status != RelpStatus::kConnectFailed;
            platform.relp_open_status = row.status;
        } else if (row.step == Step::kSend) {
            platform.sends_before_failure = 1;
            platform.relp_send_failure = row.status;
        } else {
            platform.relp_close_status = row.status;
        }
        const std::string where = std::to_string(row.code) + " " + row.out;
        EXPECT_EQ(run({"--relp", "-w", "-m", "x"}, platform), row.code) << where;
        EXPECT_EQ(platform.out, row.out) << where;
        EXPECT_EQ(platform.out_before_err, row.out) << where;
        EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n");
        // A failed record drops the session at once; only a run that got to its end closes.
        const Strings calls = destination_calls(platform);
        const Strings expected_end = row.step == Step::kOpen
                                         ? Strings{"relp_open 127.0.0.1:2514 10s"}
                                     : row.step == Step::kSend ? Strings{"relp_send", "relp_abort"}
                                                               : Strings{"relp_send", "relp_close"};
        ASSERT_GE(calls.size(), expected_end.size()) << where;
        EXPECT_EQ(Strings(calls.end() - static_cast<long>(expected_end.size()), calls.end()),
                  expected_end)
            << where;
    }
}

}  // namespace
}  // namespace vesp

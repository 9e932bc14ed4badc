#include "cli/run_sender.h"

#include <gtest/gtest.h>

#include "cli/report_result.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "test_args.h"

namespace vesp {
namespace {

int run(std::vector<std::string> arguments, FakePlatform& platform) {
    Args args(std::move(arguments));
    return run_sender(args.count(), args.vector(), platform);
}

TEST(RunSender, SuccessfulSendPrintsNothing) {
    FakePlatform platform;
    EXPECT_EQ(run({"-h", "127.0.0.1", "-F", "local0", "-L", "warn", "-m", "disk-full"}, platform),
              0);
    EXPECT_EQ(platform.sent, std::vector<std::string>({"<132>disk-full"}));
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
    EXPECT_EQ(platform.calls,
              std::vector<std::string>({"start_sockets", "keyboard_begin", "service syslog/udp",
                                        "parse 127.0.0.1", "socket udp", "connect 3 127.0.0.1:514",
                                        "send", "sleep 1000", "close 3", "stop_sockets",
                                        "keyboard_end"}));
}

TEST(RunSender, EveryFailureEndsWithItsCodeAndOneErrorLine) {
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    const Row rows[] = {
        {{"-m", "x", "-u", "0"}, 10, "Error: Invalid UDP port value.\n"},
        {{"-t", "-m", "x", "-u", "0"}, 10, "Error: Invalid UDP port value.\n"},
        {{"-m", "x", "-h", "nosuchhost"}, 20, "Error: Invalid hostname.\n"},
        {{"-m", "hello", "-l", "9"}, 30, "Error: Invalid level number.\n"},
        {{"-m", "x", "-f", "24"}, 40, "Error: Invalid facility number.\n"},
        {{"-m", "x", "-L", "loud"}, 50, "Error: Invalid level name.\n"},
        {{"-m", "x", "-F", "office"}, 60, "Error: Invalid facility name.\n"},
        {{"-m", "x", "-p", "192"}, 70, "Error: Invalid priority number.\n"},
        {{"-m", "x", "-r", "a b"}, 80, "Error: Invalid RFC header process name.\n"},
        {{"-t"}, 90, "Error: Invalid message text.\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        EXPECT_EQ(run(row.args, platform), row.code) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.err, row.err);
        EXPECT_TRUE(platform.sent.empty());
        // Validation failures end before any socket exists.
        for (const std::string& call : platform.calls) {
            EXPECT_NE(call.rfind("socket", 0), 0u) << call;
        }
    }
}

TEST(RunSender, RefusedConnectionGivesDiagnosticsThenCode100) {
    FakePlatform platform;
    platform.connect_works = false;
    EXPECT_EQ(run({"-t", "-u", "40000", "-m", "x"}, platform), 100);
    EXPECT_EQ(platform.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port 40000.\n");
    EXPECT_EQ(platform.err, "Error: Error opening socket.\n");
    // The diagnostics were flushed out before the error line was written.
    EXPECT_EQ(platform.out_before_err, platform.out);
}

TEST(RunSender, FailedSendGivesCode110) {
    FakePlatform platform;
    platform.sends_before_failure = 1;
    EXPECT_EQ(run({"-w", "-m", "x"}, platform), 110);
    EXPECT_EQ(platform.err, "Error: Error writing to socket.\n");
    EXPECT_EQ(platform.out, "");
}

TEST(RunSender, ResolverDiagnosticComesBeforeTheErrorLine) {
    FakePlatform platform;
    platform.lookup_error = 3;
    EXPECT_EQ(run({"-h", "loghost", "-m", "x"}, platform), 20);
    EXPECT_EQ(platform.out_before_err, "gethostbyname error 3 occurred.");
    EXPECT_EQ(platform.err, "Error: Invalid hostname.\n");
}

TEST(RunSender, ScreensComeFirstInTheirOrderAndSendNothing) {
    struct Row {
        std::vector<std::string> args;
        const char* starts_with;
    };
    const Row rows[] = {
        {{"-?", "-c"}, "Usage: vesp "},       {{"-c", "-?"}, "Usage: vesp "},
        {{"-? ", "-C", "-d"}, "vesp v1.2\n"}, {{"-D", "-m", "x"}, "Facility name\t"},
        {{"-?", "-u", "0"}, "Usage: vesp "},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        EXPECT_EQ(run(row.args, platform), 0);
        EXPECT_EQ(platform.out.rfind(row.starts_with, 0), 0u) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.err, "");
        EXPECT_TRUE(std::find(platform.calls.begin(), platform.calls.end(), "start_sockets") ==
                    platform.calls.end());
    }
}

TEST(RunSender, EmptyCommandLineGivesHintsAndStatusZero) {
    FakePlatform platform;
    EXPECT_EQ(run({}, platform), 0);
    EXPECT_EQ(platform.out,
              "For usage details, try vesp -?\nFor software details, try vesp -c\n"
              "For priority names, try vesp -d\n");
    EXPECT_EQ(platform.err, "");
}

TEST(ReportResult, UnknownCodesShareOneMessage) {
    for (int code : {1, -1, 15, 119, 129, 255}) {
        FakePlatform platform;
        report_result(platform, code);
        EXPECT_EQ(platform.err, "Error: Failed due to unknown error.\n") << code;
    }
}

}  // namespace
}  // namespace vesp

// The built binary as users meet it: exit status, both streams, and the bytes a loopback
// receiver gets.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include "binary_runner.h"
#include "loopback.h"
#include "private_resolver.h"

namespace vesp {
namespace {

std::string local_host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(Binary, NoArgumentsPrintsTheHintsWithTheNameAsInvoked) {
    // Long names too: a line is never cut, whatever its length (one argument may hold up
    // to 128 KiB).
    const std::string names[] = {"./some/where/vesp", "./" + std::string(238, 'd'),
                                 "/" + std::string(255, 'e') + "/vesp", std::string(100000, 'f')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        RunOptions options;
        options.program = name;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out == "For usage details, try " + name + " -?\n" +
                                      "For software details, try " + name + " -c\n" +
                                      "For priority names, try " + name + " -d\n")
            << result.out.size() << " bytes: " << result.out.substr(0, 300);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Binary, ScreensPrintAndSendNothing) {
    struct Row {
        std::vector<std::string> args;
        const char* first_line;
        const char* last_line;
    };
    const Row rows[] = {
        {{"-?"},
         "Usage: vesp -u <port> ",
         "  vesp -t -h loghost -F user -L notice -m \"User notice message\"\n"},
        {{"-c", "-?", "-m", "x"}, "Usage: vesp -u <port> ", "\"User notice message\"\n"},
        {{"-C", "-u", "0"}, "vesp v1.2\n", "It comes with no warranty of any kind.\n"},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text()});
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.rfind(row.first_line, 0), 0u) << result.out;
        const std::string last(row.last_line);
        ASSERT_GE(result.out.size(), last.size());
        EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
        EXPECT_EQ(result.err, "");
        EXPECT_LT(result.seconds, 0.5);
    }
    std::string datagram;
    EXPECT_FALSE(receiver.receive(&datagram, 100)) << datagram;
}

TEST(Binary, NamesTableDotsArriveHalfASecondApartThroughAPipe) {
    RunOptions options;
    options.args = {"-D"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    std::vector<double> dot_times;
    for (const auto& chunk : result.out_chunks) {
        for (char c : chunk.second) {
            if (c == '.') {
                dot_times.push_back(chunk.first);
            }
        }
    }
    ASSERT_EQ(dot_times.size(), 3u) << result.out;
    // Dots at 0.5, 1.5 and 2.5 seconds, the whole pause three seconds.
    const double expected[] = {0.5, 1.5, 2.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(dot_times[i], expected[i], 0.25) << i;
    }
    EXPECT_NEAR(result.seconds, 3.0, 0.4);
    const std::string tail =
        "Local3\t\t\t\t19\n...\nLocal4\t\t\t\t20\nLocal5\t\t\t\t21\n"
        "Local6\t\t\t\t22\nLocal7\t\t\t\t23\n";
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
}

TEST(Binary, UdpSendsExactlyTheRecordThenWaitsOneSecond) {
    struct Row {
        std::vector<std::string> args;
        const char* record;
    };
    const Row rows[] = {
        {{"-m", "hello"}, "<14>hello"},
        {{"-F", "local0", "-L", "warn", "-m", "disk-full"}, "<132>disk-full"},
        {{"-p", "0", "-m", "x"}, "<0>x"},
        {{"-p", "local0.err", "-m", "x"}, "<131>x"},
        {{"-p", "Mail.Notice", "-m", "x"}, "<21>x"},
        {{"-p", "13.5", "-m", "x"}, "<13>x"},
        {{"-M", "100% %s %n\ttab\nline"}, "<14>100% %s %n\ttab\nline"},
        {{"-h", "127.0.0.1", "-f", "23", "-l", "7", "-m", "\xE9t\xE9"}, "<191>\xE9t\xE9"},
        {{"-h", "localhost", "-m", "by name"}, "<14>by name"},
        {{"-h", "LoopBack.Vesp.Test", "-m", "by a name of ours"}, "<14>by a name of ours"},
    };
    // Names come from a hosts file of the test's own, so no lookup leaves the machine.
    const PrivateResolver resolver =
        PrivateResolver::hosts_file("127.0.0.1 localhost\n127.0.0.1 loopback.vesp.test\n");
    for (const Row& row : rows) {
        UdpReceiver receiver;
        RunOptions options;
        options.resolver = &resolver;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text()});
        RunResult result = run_binary(options);
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 2000)) << row.record;
        EXPECT_EQ(datagram, row.record);
        EXPECT_FALSE(receiver.receive(&datagram, 50)) << "one datagram only";
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_NEAR(result.seconds, 1.0, 0.3);
    }
}

TEST(Binary, AHostNameThatCannotBeResolvedEndsWith20) {
    const PrivateResolver hosts_only = PrivateResolver::hosts_file("127.0.0.1 localhost\n");
    const PrivateResolver no_network = PrivateResolver::no_network();
    struct Row {
        const char* name;
        std::string host;
        const PrivateResolver* resolver;
        const char* out;
    };
    const Row rows[] = {
        {"not found", "no-such-host.vesp.test", &hosts_only, ""},
        {"bytes no name holds", "\x80\xff\x01", &hosts_only, ""},
        {"white space", " localhost", &hosts_only, ""},
        // No name server can be reached: the resolver's "try again", shown with its number.
        {"no network", "no-such-host.vesp.test", &no_network, "gethostbyname error 2 occurred."},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.args = {"-h", row.host, "-u", receiver.port_text(), "-m", "x"};
        options.resolver = row.resolver;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 20);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "Error: Invalid hostname.\n");
    }
    std::string datagram;
    EXPECT_FALSE(receiver.receive(&datagram, 100)) << datagram;
}

TEST(Binary, HeaderFormCarriesLocalTimeHostAndProcessName) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"-r", "backup", "-p", "13", "-u", receiver.port_text(), "-m", "50% done"};
    options.environment = {"TZ=UTC0"};
    std::time_t before = std::time(nullptr);
    RunResult result = run_binary(options);
    std::time_t after = std::time(nullptr);
    std::string datagram;
    ASSERT_TRUE(receiver.receive(&datagram, 2000));
    EXPECT_EQ(result.exit_code, 0);

    // The record's time must be one of the seconds the run took, in UTC.
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        char stamp[32];
        struct tm utc;
        gmtime_r(&t, &utc);
        strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &utc);
        matched =
            datagram == "<13>" + std::string(stamp) + " " + local_host_name() + " backup 50% done";
    }
    EXPECT_TRUE(matched) << datagram;
    EXPECT_TRUE(std::regex_match(datagram, std::regex("<13>[A-Z][a-z]{2} [0-3][0-9] "
                                                      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                                      "[^ ]+ backup 50% done")))
        << datagram;
}

TEST(Binary, TcpWritesTheRecordUnframed) {
    TcpReceiver receiver;
    RunOptions options;
    options.args = {"-t", "-u", receiver.port_text(), "-m", "over tcp"};
    BinaryProcess process(options);
    ASSERT_TRUE(receiver.accept_connection(2000));
    std::string stream;
    EXPECT_TRUE(receiver.read_stream(&stream, 1000, 3000)) << "the tool closes after its send";
    RunResult result = process.finish();
    EXPECT_EQ(stream, "<14>over tcp");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(Binary, RefusedTcpConnectionPrintsDiagnosticsAndEndsWith100) {
    const uint16_t port = closed_tcp_port();
    RunOptions options;
    options.args = {"-T", "-u", std::to_string(port), "-m", "x"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out, "Connect() failed: error 111\nAttempted server 127.0.0.1, port " +
                              std::to_string(port) + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");
}

TEST(Binary, DiagnosticsComeBeforeTheErrorLineInOneFile) {
    const uint16_t port = closed_tcp_port();
    RunOptions options;
    options.args = {"-t", "-u", std::to_string(port), "-m", "x"};
    options.stderr_to_stdout = true;
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out, "Connect() failed: error 111\nAttempted server 127.0.0.1, port " +
                              std::to_string(port) + ".\nError: Error opening socket.\n");
}

TEST(Binary, ValidationFailuresSendNothing) {
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    const Row rows[] = {
        {{"-m", "hello", "-l", "9"}, 30, "Error: Invalid level number.\n"},
        // The later -u replaces the receiver's port.
        {{"-u", "0", "-l", "9", "-m", "x"}, 10, "Error: Invalid UDP port value.\n"},
        {{"-m", "x", "-p", "-1"}, 70, "Error: Invalid priority number.\n"},
        {{"-m", "x", "-p", "192.err"}, 70, "Error: Invalid priority number.\n"},
        {{"-m", "x", "-r", "two words"}, 80, "Error: Invalid RFC header process name.\n"},
        {{"-m", std::string(3072, 'x')}, 90, "Error: Invalid message text.\n"},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"-u", receiver.port_text()};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << row.err;
        EXPECT_EQ(result.err, row.err);
        EXPECT_LT(result.seconds, 0.5);
        EXPECT_EQ(result.out, "");
    }
    std::string datagram;
    EXPECT_FALSE(receiver.receive(&datagram, 100)) << datagram;
}

TEST(Binary, RepeatOverTcpRunsRecordsTogetherAboutOncePerSecond) {
    TcpReceiver receiver;
    RunOptions options;
    options.args = {"-t", "-w", "-u", receiver.port_text(), "-m", "tick"};
    BinaryProcess process(options);
    ASSERT_TRUE(receiver.accept_connection(2000));
    const double start = now_seconds();
    std::string stream;
    EXPECT_FALSE(receiver.read_stream(&stream, 3 * 8, 4000));
    const double elapsed = now_seconds() - start;
    process.signal(SIGTERM);
    RunResult result = process.finish();
    EXPECT_EQ(stream, "<14>tick<14>tick<14>tick");
    // Three records: the first at once, then one each second.
    EXPECT_NEAR(elapsed, 2.0, 0.5);
    EXPECT_EQ(result.term_signal, SIGTERM);
}

TEST(Binary, RepeatOverUdpToAClosedPortEndsWith110) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"-w", "-u", receiver.port_text(), "-m", "x"};
    BinaryProcess process(options);
    std::string datagram;
    ASSERT_TRUE(receiver.receive(&datagram, 2000));
    EXPECT_EQ(datagram, "<14>x");
    receiver.close();
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 110);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Error writing to socket.\n");
    // The next send meets the refusal, or the one after it: two or three seconds in all.
    EXPECT_LT(result.seconds, 4.0);
}

}  // namespace
}  // namespace vesp

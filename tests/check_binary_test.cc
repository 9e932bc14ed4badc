// The built vesp-check as users run it: on planted files, following a file that is rotated,
// and listening on loopback and local sockets with the built vesp sending to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "loopback.h"
#include "record/mark.h"
#include "tls_certificates.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

class CheckFiles : public ::testing::Test {
  protected:
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = folder_.path() + "/" + name;
        write_file(path, content);
        return path;
    }
    TempFolder folder_{"vesp-check"};
};

// One row: what the file holds, the options, the status and what standard error says.
TEST_F(CheckFiles, ExitStatusesAsATable) {
    const std::string all = file("all", marked_lines("r", numbers_from(1, 20)));
    std::vector<uint64_t> gap = numbers_from(1, 20);
    gap.erase(gap.begin() + 4, gap.begin() + 6);  // 5 and 6
    const std::string lost = file("lost", marked_lines("r", gap));
    const std::string twice = file("twice", marked_lines("r", {1, 2, 2, 3}));
    const std::string both = file("both", marked_lines("r", {1, 1, 3}));
    const std::string none = file("none", "no mark\nvesp1.bad.1.2.00000000\n");
    // A diagnostic line is passed over; a JSON line that is none is bad input.
    const std::string sent_bad = file("sent_bad", "records sent: 20\n{\"sent\":20\n");
    const std::string missing = folder_.path() + "/missing";
    const struct {
        Strings args;
        int status;
        std::string err;
    } rows[] = {
        {{all}, 0, ""},
        {{"-n", "20", all}, 0, ""},
        {{"--expect=21", all}, 1, ""},
        {{lost}, 1, ""},
        {{"--allow-loss", "2", lost}, 0, ""},
        {{"--allow-loss", "1", lost}, 1, ""},
        {{"-a", "10%", lost}, 0, ""},
        {{"-a", "9.9%", lost}, 1, ""},
        {{twice}, 2, ""},
        {{"-a", "100%", twice}, 2, ""},
        {{both}, 3, ""},
        {{none}, 4, ""},
        {{"--run-id", "other", all}, 4, ""},
        {{missing}, 65, "vesp-check: bad input: '" + missing + "': No such file or directory\n"},
        {{"--sent", sent_bad, all},
         65,
         "vesp-check: bad input: --sent '" + sent_bad + "': line 2: not a JSON object\n"},
        {{"--expect", "0", all},
         64,
         "vesp-check: bad option: --expect '0': not a number of records from 1 to "
         "18446744073709551614\n"},
        {{"--bogus", all}, 64, "vesp-check: bad option: --bogus: no such option\n"},
        {{"-x"}, 64, "vesp-check: bad option: -x: no such option\n"},
        {{"--f"}, 64, "vesp-check: bad option: --f: ambiguous option\n"},
        {{"--expect"}, 64, "vesp-check: bad option: --expect: needs a value\n"},
        {{"--follow=yes", all}, 64, "vesp-check: bad option: --follow: takes no value\n"},
        {{"-f"}, 64, "vesp-check: bad option: --follow needs a FILE\n"},
        {{"-i", "1", all},
         64,
         "vesp-check: bad option: --idle goes with --follow or --listen only\n"},
        {{"-n", "5", "--sent", all, all},
         64,
         "vesp-check: bad option: --expect and --sent both say what was sent: give one\n"},
        {{"-", "-"}, 64, "vesp-check: bad option: standard input ('-') can be read once only\n"},
        {{"--listen", "tcp:0", all},
         64,
         "vesp-check: bad option: --listen reads no FILE and follows none\n"},
        {{"--listen", "tls:0"},
         64,
         "vesp-check: bad option: a tls: listener needs --cert and --key\n"},
        {{"--cert", all, "--key", all, "-l", "tcp:0"},
         64,
         "vesp-check: bad option: --cert and --key go with a tls: listener only\n"},
        {{"-l", "sctp:1"},
         64,
         "vesp-check: bad option: --listen 'sctp:1': begins with none of udp:, tcp:, tls:, unix: "
         "and unix-stream:\n"},
        {{"-l", "udp:localhost:514"},
         64,
         "vesp-check: bad option: --listen 'udp:localhost:514': 'localhost' is no dotted IPv4 "
         "address (an IPv6 one goes in brackets)\n"},
        {{"-l", "udp:[::1:514"},
         64,
         "vesp-check: bad option: --listen 'udp:[::1:514': an IPv6 address is written "
         "[ADDRESS]:PORT\n"},
        {{"-l", "tcp:65536"},
         64,
         "vesp-check: bad option: --listen 'tcp:65536': the port is no number from 0 to 65535\n"},
        {{"-l", "unix:"},
         64,
         "vesp-check: bad option: --listen 'unix:': the socket path is empty or longer than 107 "
         "bytes\n"},
        {{"--format", "xml", all},
         64,
         "vesp-check: bad option: --format 'xml': neither text nor json\n"},
        {{"-r", "no/slash", all},
         64,
         "vesp-check: bad option: --run-id 'no/slash': not a run id (1 to 32 letters, digits, '_' "
         "and '-')\n"},
    };
    for (const auto& row : rows) {
        const RunResult result = run_check(row.args);
        std::string shown;
        for (const std::string& arg : row.args) {
            shown += arg + " ";
        }
        EXPECT_EQ(result.exit_code, row.status) << shown << result.err;
        EXPECT_EQ(result.err, row.err) << shown;
        // A failure of the options or the input writes no report.
        EXPECT_EQ(result.out.empty(), row.status >= 64) << shown;
    }
}

TEST_F(CheckFiles, TextReportOfPlantedLines) {
    std::string text = marked_lines("alpha", {3, 4, 4, 6, 5, 9}) + "a line without a mark\n";
    const std::string cut = marked_line("beta", 2);
    text += marked_lines("beta", {1}) + cut.substr(0, cut.size() - 4) + "\n";
    text += marked_lines("beta", {3});
    const RunResult result = run_check({"--expect", "10", file("planted", text)});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "run alpha\n"
              "  expected    10\n"
              "  received    5\n"
              "  lost        5 (50%) in 3 ranges: 1-2, 7-8, 10\n"
              "  duplicated  1\n"
              "  reordered   1\n"
              "run beta\n"
              "  expected    10\n"
              "  received    2\n"
              "  lost        8 (80%) in 2 ranges: 2, 4-10\n"
              "  duplicated  0\n"
              "  reordered   0\n"
              "lines         10 read: 8 marked, 1 without a mark, 1 with a malformed mark, 0 of "
              "other runs\n"
              "result        lost and duplicated (exit status 3)\n");

    const RunResult few = run_check({"--ranges", "1", "--run-id", "alpha", file("p2", text)});
    EXPECT_NE(few.out.find("  expected    9 (1 to the highest number seen; no --expect or "
                           "--sent)\n"),
              std::string::npos)
        << few.out;
    EXPECT_NE(few.out.find("  lost        4 (44.4%) in 2 ranges: 1-2, ...\n"), std::string::npos)
        << few.out;
    EXPECT_NE(few.out.find(" 2 of other runs\n"), std::string::npos) << few.out;
}

// Past 1,024 runs the one seen least recently is dropped, never the newest, and the status
// says that not all could be tracked.
TEST_F(CheckFiles, RunsPastTheBudgetAreReportedAsDroppedWithTheirOwnStatus) {
    std::string text;
    for (int i = 0; i < 1024; ++i) {
        text += marked_lines("r" + std::to_string(i), {1});
    }
    text += marked_lines("r0", {2}) + marked_lines("newest", {1, 2, 3}) + marked_lines("r1", {2});
    const std::string path = file("runs", text);
    const RunResult plain = run_check({path});
    EXPECT_EQ(plain.exit_code, 5) << plain.err;
    EXPECT_NE(plain.out.find("run newest\n  expected    3 (1 to the highest number seen; no "
                             "--expect or --sent)\n  received    3\n"),
              std::string::npos)
        << plain.out.substr(plain.out.size() - 600);
    EXPECT_EQ(plain.out.find("run r1\n"), std::string::npos);
    EXPECT_NE(plain.out.find("\nlines         1029 read: 1027 marked, 0 without a mark, 0 with a "
                             "malformed mark, 0 of other runs, 2 of dropped runs\n"
                             "dropped runs  2 records of 1 run not checked: past 1024 runs, the "
                             "one seen least recently makes room: r1 (2)\n"
                             "result        not all tracked (exit status 5)\n"),
              std::string::npos)
        << plain.out.substr(plain.out.size() - 600);

    const RunResult json = run_check({"--format", "json", path});
    EXPECT_EQ(json.exit_code, 5) << json.err;
    const JsonValue report = parsed(json.out);
    EXPECT_EQ(report["runs"].items.size(), 1024u);
    EXPECT_EQ(report["dropped_runs"].whole(), 1u);
    EXPECT_EQ(report["dropped_records"].whole(), 2u);
    EXPECT_EQ(report["dropped_run_ids"][0].text, "r1");
    EXPECT_EQ(report["marked"].whole() + report["dropped_records"].whole(),
              report["lines"].whole());
    EXPECT_EQ(report["result"].text, "not all tracked");
}

TEST_F(CheckFiles, JsonReportFromSentStatisticsOfTwoSenders) {
    const std::string sent = file("sent.json",
                                  "{\"sent\":5,\"run_id\":\"k3v9x2\",\"first_sequence\":1,"
                                  "\"last_sequence\":5}\n"
                                  "{\"sent\":5,\"run_id\":\"k3v9x2\",\"first_sequence\":6,"
                                  "\"last_sequence\":10}\n");
    const std::string other =
        file("other.json", "{\"run_id\":\"z\",\"first_sequence\":1,\"last_sequence\":2}");
    // The second sender's last record and run z are missing; run q was not asked about.
    const std::string stored = file(
        "stored", marked_lines("k3v9x2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) + marked_lines("q", {1}));
    const RunResult result =
        run_check({"--format", "json", "--sent", sent, "--sent=" + other, stored});
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_EQ(result.out.back(), '\n');
    const JsonValue report = parsed(result.out);
    ASSERT_EQ(report["runs"].items.size(), 2u);
    const JsonValue& run = report["runs"][0];
    EXPECT_EQ(run["run_id"].text, "k3v9x2");
    EXPECT_EQ(run["expected"].whole(), 10u);
    EXPECT_TRUE(run["expected_given"].boolean);
    EXPECT_EQ(run["received"].whole(), 9u);
    EXPECT_EQ(run["lost"].whole(), 1u);
    EXPECT_EQ(run["missing_range_count"].whole(), 1u);
    EXPECT_EQ(run["missing_ranges"][0][0].whole(), 10u);
    EXPECT_EQ(run["missing_ranges"][0][1].whole(), 10u);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
    EXPECT_EQ(run["unexpected"].whole(), 1u);
    EXPECT_EQ(run["delay_ns"].kind, JsonValue::Kind::kNull);  // a file read once
    EXPECT_EQ(report["runs"][1]["run_id"].text, "z");
    EXPECT_EQ(report["runs"][1]["received"].whole(), 0u);
    EXPECT_EQ(report["runs"][1]["lost"].whole(), 2u);
    EXPECT_EQ(report["lines"].whole(), 11u);
    EXPECT_EQ(report["other_runs"].whole(), 1u);
    EXPECT_EQ(report["kernel_dropped"].kind, JsonValue::Kind::kNull);
    EXPECT_EQ(report["result"].text, "lost");
    EXPECT_EQ(report["exit_status"].whole(), 1u);
}

TEST_F(CheckFiles, ReadsStandardInput) {
    RunOptions options = check_options({"-n", "3", "--format", "json"});
    options.stdin_pipe = true;
    BinaryProcess process(options);
    process.write_input(marked_lines("s", {1, 2}));
    process.write_input(marked_line("s", 3));  // the last line has no line feed
    process.close_input();
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(parsed(result.out)["runs"][0]["received"].whole(), 3u);
}

TEST_F(CheckFiles, FollowsAFileAcrossRotationByRename) {
    const std::string path = folder_.path() + "/app.log";
    write_file(path, marked_now("f", 1, 10));
    BinaryProcess process(check_options({"--follow", path, "--idle", "1.5", "--format", "json"}));
    // The writer goes on in the old file after the rename, then opens the new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    write_file(path + ".1", marked_now("f", 11, 15), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    write_file(path, marked_now("f", 16, 25));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string last = marked_now("f", 26, 30);
    write_file(path, last.substr(0, last.size() - 1), true);  // no line feed yet at the end
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const JsonValue report = parsed(result.out);
    const JsonValue& run = report["runs"][0];
    EXPECT_EQ(run["received"].whole(), 30u);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
    EXPECT_EQ(report["lines"].whole(), 30u);
    // Following, the delays are measured, and none is negative or absurd.
    EXPECT_EQ(run["delay_ns"]["count"].whole(), 30u);
    EXPECT_EQ(run["delay_ns"]["early"].whole(), 0u);
    EXPECT_LT(run["delay_ns"]["max"].whole(), 10000000000u);
    EXPECT_LE(run["delay_ns"]["min"].whole(), run["delay_ns"]["median"].whole());
    EXPECT_LE(run["delay_ns"]["median"].whole(), run["delay_ns"]["max"].whole());
    EXPECT_GE(result.seconds, 1.5);
}

}  // namespace
}  // namespace vesp

namespace vesp {
namespace {

class CheckListens : public CheckFiles {
  protected:
    // Sends the lines of `input` with the built vesp and these options.
    void send(const Strings& vesp_args) {
        RunOptions options;
        options.args = vesp_args;
        const RunResult sent = run_binary(options);
        EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    }
};

TEST_F(CheckListens, EachKindOfListenerWithVespSendingToIt) {
    const uint64_t count = 2000;
    const std::string input = file("input", marked_now("L", 1, count));
    const std::string socket_path = folder_.path() + "/check.sock";
    const struct {
        std::string listen;
        Strings vesp;  // the port is put after them when the listener has one
    } rows[] = {
        // Paced, so that a loaded machine drops none of them.
        {"udp:0", {"--rate", "20000", "-h", "127.0.0.1", "-u"}},
        {"udp:[::1]:0", {"--rate", "20000", "-h", "::1", "-u"}},
        {"tcp:127.0.0.1:0", {"-t", "--framing", "lf", "-h", "127.0.0.1", "-u"}},
        {"tcp:[::1]:0", {"-t", "--framing", "octet", "-h", "::1", "-u"}},
        {"unix:" + socket_path, {"--socket", socket_path}},
        {"unix-stream:" + socket_path, {"--socket", socket_path, "-t", "--framing", "lf"}},
    };
    for (const auto& row : rows) {
        const bool local = row.listen.compare(0, 4, "unix") == 0;
        ListeningCheck check(folder_,
                             {"--listen", row.listen, "--expect", std::to_string(count), "--idle",
                              "5", "--format", "json"},
                             local ? 0 : 1);
        Strings args = row.vesp;
        if (!local) {
            args.push_back(check.port(0));
        } else {
            ASSERT_TRUE(wait_until([&] { return access(socket_path.c_str(), F_OK) == 0; }, 5000));
        }
        args.insert(args.end(), {"--input", input});
        send(args);
        const RunResult result = check.finish();
        EXPECT_EQ(result.exit_code, 0) << row.listen << result.out << result.err;
        const JsonValue report = parsed(result.out);
        const JsonValue& run = report["runs"][0];
        EXPECT_EQ(run["received"].whole(), count) << row.listen;
        EXPECT_EQ(run["duplicated"].whole(), 0u) << row.listen;
        EXPECT_EQ(run["delay_ns"]["count"].whole(), count) << row.listen;
        EXPECT_EQ(report["unmarked"].whole(), 0u) << row.listen;
        EXPECT_EQ(report["kernel_dropped"].whole(), 0u) << row.listen;
        // Ended as soon as all had come, long before the idle time.
        EXPECT_LT(result.seconds, 4.5) << row.listen;
        // The socket file it made is gone again.
        EXPECT_NE(access(socket_path.c_str(), F_OK), 0) << row.listen;
    }
}

TEST_F(CheckListens, TellsLinesFromOctetFramesPerConnection) {
    const std::string lines = file("lines", marked_now("two", 1, 3000));
    const std::string octets = file("octets", marked_now("two", 3001, 6000));
    ListeningCheck check(folder_, {"-l", "tcp:0", "-n", "6000", "-i", "5", "--format", "json"}, 1);
    // Both connections are open at once, each with its own framing.
    RunOptions first;
    first.args = {"-t",          "--framing", "lf",   "-h",      "127.0.0.1", "-u",
                  check.port(0), "--rate",    "6000", "--input", lines};
    RunOptions second = first;
    second.args[2] = "octet";
    second.args.back() = octets;
    BinaryProcess one(first);
    BinaryProcess two(second);
    EXPECT_EQ(one.finish().exit_code, 0);
    EXPECT_EQ(two.finish().exit_code, 0);
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const JsonValue report = parsed(result.out);
    EXPECT_EQ(report["runs"][0]["received"].whole(), 6000u);
    EXPECT_EQ(report["lines"].whole(), 6000u);
    EXPECT_EQ(report["malformed"].whole(), 0u);
}

TEST_F(CheckListens, ReportsLossOfWhatNeverCameAfterTheIdleTime) {
    std::vector<uint64_t> numbers = numbers_from(1, 100);
    numbers.erase(numbers.begin() + 49);  // 50
    const std::string input = file("input", marked_lines("g", numbers));
    ListeningCheck check(folder_, {"-l", "udp:0", "-n", "100", "-i", "1"}, 1);
    send({"-h", "127.0.0.1", "-u", check.port(0), "--input", input});
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("  lost        1 (1%) in 1 range: 50\n"), std::string::npos)
        << result.out;
    EXPECT_GE(result.seconds, 1.0);
}

TEST_F(CheckListens, UdpLossIsWhatTheKernelDroppedForWantOfRoom) {
    const uint64_t count = 20000;
    const std::string input = file("input", marked_lines("u", numbers_from(1, count)));
    // The smallest receive buffer the kernel gives, which vesp at full speed overruns.
    ListeningCheck check(folder_,
                         {"-l", "udp:0", "--receive-buffer", "1", "-n", std::to_string(count), "-i",
                          "1", "--format", "json"},
                         1);
    send({"-h", "127.0.0.1", "-u", check.port(0), "--input", input});
    const RunResult result = check.finish();
    const JsonValue report = parsed(result.out);
    const uint64_t lost = report["runs"][0]["lost"].whole();
    EXPECT_GT(lost, 0u) << result.out;
    EXPECT_EQ(report["kernel_dropped"].whole(), lost);
    EXPECT_EQ(report["runs"][0]["received"].whole() + lost, count);
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(CheckListens, AnAddressThatCannotBeBoundEndsWithItsOwnStatus) {
    const uint16_t port = free_port(AF_INET, SOCK_STREAM);
    ListeningCheck first(folder_, {"-l", "tcp:127.0.0.1:" + std::to_string(port), "-i", "3"}, 0);
    // Sure to be listening once a connection is taken.
    ASSERT_TRUE(wait_until(
        [&] {
            return send_to(Endpoint{AF_INET, SOCK_STREAM, port, ""}, "");
        },
        5000));
    const RunResult taken = run_check({"-l", "tcp:127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(taken.exit_code, 69);
    EXPECT_EQ(taken.err, "vesp-check: cannot listen: tcp:127.0.0.1:" + std::to_string(port) +
                             ": Address already in use\n");
    EXPECT_EQ(taken.out, "");

    // A file at a socket path is never replaced.
    const std::string path = file("occupied", "keep me\n");
    const RunResult occupied = run_check({"-l", "unix:" + path});
    EXPECT_EQ(occupied.exit_code, 69);
    EXPECT_EQ(occupied.err,
              "vesp-check: cannot listen: unix:" + path + ": Address already in use\n");
    EXPECT_EQ(read_file(path), "keep me\n");
    EXPECT_EQ(first.finish().exit_code, 4);
}

}  // namespace
}  // namespace vesp

namespace vesp {
namespace {

TEST_F(CheckListens, ManyConnectionsAtOnceEachWithItsOwnFramingAndPartialWrites) {
    const int connections = 200;
    const int per_connection = 50;
    const uint64_t count = static_cast<uint64_t>(connections) * per_connection;
    ListeningCheck check(
        folder_, {"-l", "tcp:0", "-n", std::to_string(count), "-i", "5", "--format", "json"}, 1);
    std::vector<int> fds;
    std::vector<std::string> streams;
    for (int c = 0; c < connections; ++c) {
        fds.push_back(connect_loopback(check.port(0)));
        ASSERT_GE(fds.back(), 0) << "connection " << c;
        std::string stream;
        for (int r = 1; r <= per_connection; ++r) {
            const std::string line =
                marked_line("many", static_cast<uint64_t>(c) * per_connection + r);
            // Even connections send octet-counted frames, odd ones lines.
            stream += c % 2 == 0 ? std::to_string(line.size()) + " " + line : line + "\n";
        }
        streams.push_back(stream);
    }
    // All are open at once; each stream goes in two writes cut at an odd place, the first
    // halves of all before any second half.
    for (int c = 0; c < connections; ++c) {
        ASSERT_TRUE(write_all(fds[c], streams[c].substr(0, 37 + c)));
    }
    for (int c = 0; c < connections; ++c) {
        ASSERT_TRUE(write_all(fds[c], streams[c].substr(37 + c)));
        close(fds[c]);
    }
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const JsonValue report = parsed(result.out);
    EXPECT_EQ(report["runs"][0]["received"].whole(), count);
    EXPECT_EQ(report["lines"].whole(), count);
}

TEST_F(CheckListens, AnInterruptEndsTheListeningAndTheReportFollows) {
    for (int number : {SIGINT, SIGTERM}) {
        ListeningCheck check(folder_, {"-l", "udp:0", "-n", "10", "-i", "30", "--format", "json"},
                             1);
        send({"-h", "127.0.0.1", "-u", check.port(0), "--input",
              file("input", marked_lines("i", {1, 2, 3}))});
        // Time for the three datagrams to be read, far less than the idle time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RunResult result;
        {
            const double started = now_seconds();
            check.signal(number);
            result = check.finish();
            EXPECT_LT(now_seconds() - started, 5) << strsignal(number);
        }
        EXPECT_EQ(result.term_signal, 0) << strsignal(number);
        EXPECT_EQ(result.exit_code, 1) << strsignal(number);
        const JsonValue report = parsed(result.out);
        EXPECT_EQ(report["runs"][0]["received"].whole(), 3u);
        EXPECT_EQ(report["runs"][0]["lost"].whole(), 7u);
    }
}

TEST_F(CheckFiles, FollowsAFileThatAppearsLaterAndIsCutBackInPlace) {
    const std::string path = folder_.path() + "/late.log";
    BinaryProcess process(check_options({"-f", path, "-i", "1.5", "-n", "20", "--format=json"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    write_file(path, marked_now("t", 1, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Cut back to nothing, then written again from its start, as after copytruncate.
    write_file(path, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_file(path, marked_now("t", 11, 20), true);
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(parsed(result.out)["runs"][0]["received"].whole(), 20u);
    EXPECT_EQ(parsed(result.out)["cut_back"].whole(), 1u);
}

TEST_F(CheckFiles, DrawsAProgressLineOnATerminalOnly) {
    const std::string path = file("grow.log", marked_lines("p", numbers_from(1, 5)));
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string report = folder_.path() + "/report";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        setsid();
        dup2(open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(slave, 2);
        execl(VESP_CHECK_BINARY, "vesp-check", "-f", path.c_str(), "-i", "2.5", "-n", "5",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    const double deadline = now_seconds() + 10;
    // Read until the child has closed the terminal (EIO once it is gone).
    while (now_seconds() < deadline) {
        if (!wait_readable(master, 200)) {
            continue;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::regex line("\rvesp-check: 5 lines, 5 marked, 1 runs, [0-9]+ lines/s\033\\[K");
    EXPECT_TRUE(std::regex_search(shown, line)) << shown;
    // Wiped at the end, and the report goes to standard output alone.
    EXPECT_EQ(shown.substr(shown.size() >= 4 ? shown.size() - 4 : 0), "\r\033[K") << shown;
    const std::string out = read_file(report);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("result        passed (exit status 0)\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vesp
namespace vesp {
namespace {

bool maps_tls_library(pid_t pid) {
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    return maps.find("libssl.so") != std::string::npos ||
           maps.find("libcrypto.so") != std::string::npos;
}

TEST_F(CheckListens, TlsListenerWithVespSendingOverTls) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    const uint64_t count = 2000;
    const std::string input = file("input", marked_now("T", 1, count));
    ListeningCheck check(folder_,
                         {"-l", "tls:0", "--cert", files->server_cert, "--key", files->server_key,
                          "-n", std::to_string(count), "-i", "5", "--format", "json"},
                         1);
    EXPECT_TRUE(maps_tls_library(check.pid()));
    // A sender that speaks no TLS ends in the handshake, and the others go on.
    const int plain = connect_loopback(check.port(0));
    ASSERT_GE(plain, 0);
    ASSERT_TRUE(write_all(plain, marked_line("T", 1) + "\n"));
    close(plain);
    send({"--tls", "--ca-file", files->ca, "-h", "127.0.0.1", "-u", check.port(0), "--input",
          input});
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const JsonValue report = parsed(result.out);
    EXPECT_EQ(report["runs"][0]["received"].whole(), count);
    EXPECT_EQ(report["runs"][0]["duplicated"].whole(), 0u);
    EXPECT_EQ(report["tls_failures"].whole(), 1u);
    EXPECT_EQ(report["lines"].whole(), count);

    // Without a tls: listener the library is never mapped.
    ListeningCheck udp(folder_, {"-l", "udp:0", "-i", "0.5"}, 1);
    EXPECT_FALSE(maps_tls_library(udp.pid()));
    EXPECT_EQ(udp.finish().exit_code, 4);
}

TEST_F(CheckListens, ATlsKeyThatCannotBeUsedEndsBeforeListening) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    const struct {
        std::string cert;
        std::string key;
        std::string err;
    } rows[] = {
        {files->server_cert, files->garbage,
         "vesp-check: cannot listen: key file " + files->garbage + ": no PEM private key in it\n"},
        {files->server_cert, files->client_key,
         "vesp-check: cannot listen: " + files->client_key + " is not the key of " +
             files->server_cert + "\n"},
        {files->garbage, files->server_key,
         "vesp-check: cannot listen: certificate file " + files->garbage +
             ": no PEM certificate in it\n"},
    };
    for (const auto& row : rows) {
        const RunResult result = run_check({"-l", "tls:0", "--cert", row.cert, "--key", row.key});
        EXPECT_EQ(result.exit_code, 69) << row.err;
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vesp

// The built vesp-check where its input goes wrong: statistics after diagnostics, records run
// together or longer than a record, files that are rotated, cut back or never appear,
// senders that stall, crowd the descriptor limit or close a TLS session unread.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

// AddressSanitizer keeps freed blocks in quarantine (256 MiB by default), so the peak of a
// sanitized vesp-check says nothing about what it holds; the plain build checks the bound. Its
// runtime also needs a free descriptor of its own (its check of a virtual call opens a pipe),
// which a process at its descriptor limit has not: it then reports a fault that is none.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using Strings = std::vector<std::string>;

// User and system time of a running process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// False once the process has ended (a zombie not yet waited for).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// How far the process has read the file at `path` through its descriptors; -1 when it has
// none open on it.
long long read_position(pid_t pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) {
        return -1;
    }
    long long position = -1;
    while (struct dirent* entry = readdir(fds)) {
        char target[4096];
        const ssize_t n =
            readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string key;
        long long value = 0;
        if (info >> key >> value && key == "pos:" && value > position) {
            position = value;
        }
    }
    closedir(fds);
    return position;
}

// The bytes that the sockets bound to local port `port` hold unread, by the kernel's table of
// IPv4 TCP sockets.
uint64_t unread_at(const std::string& port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", std::stoi(port));
    uint64_t unread = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        std::string queues;
        if (fields >> slot >> local >> remote >> state >> queues && local.size() > 5 &&
            local.compare(local.size() - 5, 5, wanted) == 0) {
            unread += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return unread;
}

std::string mark_of(const std::string& run_id, uint64_t sequence) {
    char mark[kMaxMarkLength];
    return std::string(mark, format_mark(run_id.data(), run_id.size(), sequence, 5, mark));
}

class CheckFaults : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    std::string file(const std::string& name, const std::string& content) {
        write_file(path(name), content);
        return path(name);
    }
    TempFolder folder_{"vesp-check-faults"};
};

TEST_F(CheckFaults, QuietStandardInputIsWaitedForWithoutSpinning) {
    RunOptions options = check_options({"-n", "2", "--format", "json", "-"});
    options.stdin_pipe = true;
    BinaryProcess process(options);
    process.write_input(marked_line("q", 1) + "\n");
    // A pipe that holds nothing for a second, as `(sleep 2) | vesp-check -`.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const double cpu = cpu_seconds(process.pid());
    process.write_input(marked_line("q", 2) + "\n");
    process.close_input();
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(parsed(result.out)["runs"][0]["received"].whole(), 2u);
    EXPECT_LT(cpu, 0.2) << "seconds of CPU while the pipe was quiet";
}

TEST_F(CheckFaults, SentStatisticsAfterTheDiagnosticsOfAFailedRunAreRead) {
    // Line 11 is longer than any record, so vesp refuses it, says so on standard output
    // before its statistics, and ends with 135.
    std::string input;
    for (int i = 1; i <= 20; ++i) {
        input += (i == 11 ? std::string(4000, 'x') : "record " + std::to_string(i)) + "\n";
    }
    TcpReceiver receiver;
    RunOptions options;
    options.args = {"-t",
                    "--framing",
                    "lf",
                    "-h",
                    "127.0.0.1",
                    "-u",
                    receiver.port_text(),
                    "--input",
                    file("input", input),
                    "--mark",
                    "--run-id",
                    "failed9",
                    "--stats-format",
                    "json"};
    options.stdout_file = path("sent.json");
    BinaryProcess sender(options);
    ASSERT_TRUE(receiver.accept_connection(10000));
    std::string stored;
    EXPECT_TRUE(receiver.read_stream(&stored, SIZE_MAX, 10000));
    EXPECT_EQ(sender.finish().exit_code, 135);
    const std::string sent = read_file(path("sent.json"));
    ASSERT_EQ(sent.compare(0, 15, "Input line 11 r"), 0) << sent;

    const RunResult result = run_check({"--sent", path("sent.json"), file("stored", stored)});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  expected    19\n  received    19\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nsent          1 lines of the --sent files passed over: no JSON "
                              "object\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CheckFaults, OverlappingSentBlocksAreWarnedOf) {
    // Two senders of one run without --segment: both numbered 1 to 5.
    const std::string block = "{\"run_id\":\"twice\",\"first_sequence\":1,\"last_sequence\":5}\n";
    const RunResult result =
        run_check({"--sent", file("sent.json", block + block),
                   file("stored", marked_lines("twice", {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}))});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err,
              "vesp-check: warning: run twice: the blocks of its senders in --sent overlap in 5 "
              "numbers (give each sender its own --segment); their records count as "
              "duplicated\n");
    // Blocks of their own get no warning.
    const RunResult apart = run_check(
        {"--sent",
         file("apart.json",
              block + "{\"run_id\":\"twice\",\"first_sequence\":6,\"last_sequence\":6}\n"),
         file("stored6", marked_lines("twice", numbers_from(1, 6)))});
    EXPECT_EQ(apart.exit_code, 0) << apart.err;
    EXPECT_EQ(apart.err, "");
}

TEST_F(CheckFaults, EveryWholeMarkOfRecordsRunTogetherCounts) {
    const std::string text = "<14>load " + mark_of("run", 1) + "<14>load " + mark_of("run", 2) +
                             "\n" + marked_line("run", 3) + "\n" + "<14>a " + mark_of("run", 4) +
                             " <14>b " + mark_of("run", 5) + " <14>c " + mark_of("run", 6) + "\n";
    const RunResult result = run_check({"--expect", "6", file("together", text)});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("  received    6\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nlines         3 read: 6 marked, 0 without a mark, 0 with a "
                              "malformed mark, 0 of other runs\n"
                              "merged        2 lines held several marks (records run together), "
                              "each mark counted\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CheckFaults, AStampBeforeTheSendTimeIsToldInTheParenthesesOfItsRow) {
    // Stamped a millisecond before the send time 2027-01-02T20:10:11Z.
    const uint64_t sent = 1798920611000000000u;
    char mark[kMaxMarkLength];
    const std::string line = "2027-01-02T20:10:10.999Z host app: text " +
                             std::string(mark, format_mark("early", 5, 1, sent, mark)) + "\n";
    const RunResult result = run_check({file("stamped", line)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("  stamp delay min 0 ns, median 0 ns, p90 0 ns, p99 0 ns, p99.9 0 "
                              "ns, max 0 ns (send time to the receiver's stamp; 1 stamped "
                              "before their send time)\n"),
              std::string::npos)
        << result.out;
}

TEST_F(CheckFaults, TheLostRowShowsNeitherAnEmptyListNorAllLostForSome) {
    const struct {
        Strings options;
        std::vector<uint64_t> numbers;
        std::string lost;
    } rows[] = {
        {{"--expect", "100000"}, numbers_from(1, 7), "99993 (99.99%) in 1 range: 8-100000"},
        {{"--expect", "10", "--ranges", "0"}, {1, 3, 5, 7, 9, 10}, "4 (40%) in 4 ranges"},
        {{"--expect", "10", "--ranges", "1"}, {1, 3, 5, 7, 9, 10}, "4 (40%) in 4 ranges: 2, ..."},
        {{"--expect", "3"}, {}, "3 (100%) in 1 range: 1-3"},
    };
    for (const auto& row : rows) {
        Strings args = row.options;
        args.push_back(file("stored", marked_lines("pct", row.numbers)));
        args.insert(args.end(), {"--run-id", "pct"});
        const RunResult result = run_check(args);
        EXPECT_NE(result.out.find("\n  lost        " + row.lost + "\n"), std::string::npos)
            << result.out;
    }
}

TEST_F(CheckFaults, ALineLongerThanARecordCountsOnceByItsStartAndItsEnd) {
    const size_t mib = 1 << 20;
    const struct {
        size_t filler;
        bool listen;
    } rows[] = {{mib, false}, {3 * mib + 17, false}, {2 * mib, true}};
    for (const auto& row : rows) {
        const std::string longest = std::string(row.filler, 'x') + " " + mark_of("long", 2);
        const std::string text =
            marked_line("long", 1) + "\n" + longest + "\n" + marked_line("long", 3) + "\n";
        RunResult result;
        if (row.listen) {
            ListeningCheck check(folder_, {"-l", "tcp:0", "-n", "3", "-i", "5", "--format", "json"},
                                 1);
            const int fd = connect_loopback(check.port(0));
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(write_all(fd, text));
            close(fd);
            result = check.finish();
        } else {
            result = run_check({"-n", "3", "--format", "json", file("long", text)});
        }
        EXPECT_EQ(result.exit_code, 0) << row.filler << result.out << result.err;
        const JsonValue report = parsed(result.out);
        EXPECT_EQ(report["runs"][0]["received"].whole(), 3u) << row.filler;
        EXPECT_EQ(report["lines"].whole(), 3u) << row.filler;
        EXPECT_EQ(report["malformed"].whole(), 0u) << row.filler;
        EXPECT_EQ(report["lines_cut"].whole(), 1u) << row.filler;
    }
}

TEST_F(CheckFaults, AFollowedFileThatNeverAppearedIsALossInTheReport) {
    const std::string present = file("a.log", marked_now("m", 1, 10));
    const std::string never = path("never.log");
    const RunResult result = run_check({"-f", present, never, "-i", "0.5", "-n", "10"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\nmissing       '" + never + "' never appeared\n"),
              std::string::npos)
        << result.out;
    const RunResult json = run_check({"-f", never, "-i", "0.3", "--format", "json"});
    EXPECT_EQ(json.exit_code, 4) << json.err;
    ASSERT_EQ(parsed(json.out)["never_appeared"].items.size(), 1u) << json.out;
    EXPECT_EQ(parsed(json.out)["never_appeared"][0].text, never);
}

TEST_F(CheckFaults, FollowReadsARenamedFileAsLongAsTheWriterStillWritesToIt) {
    const std::string log = path("app.log");
    write_file(log, marked_now("rot", 1, 10));
    BinaryProcess process(check_options({"-f", log, "-i", "1.5", "-n", "60", "--format=json"}));
    ASSERT_TRUE(wait_until([&] { return read_position(process.pid(), log) > 0; }, 5000));
    // logrotate's create: renamed, a new empty file in its place at once; the writer goes
    // on in the old one for 0.6 s before it reopens the name.
    ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
    write_file(log, "");
    for (uint64_t n = 11; n <= 50; n += 2) {
        write_file(log + ".1", marked_now("rot", n, n + 1), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    write_file(log, marked_now("rot", 51, 60), true);
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const JsonValue report = parsed(result.out);
    EXPECT_EQ(report["runs"][0]["received"].whole(), 60u) << result.out;
    EXPECT_EQ(report["runs"][0]["duplicated"].whole(), 0u);
}

TEST_F(CheckFaults, FollowTellsAFileCutBackAndGrownPastItsOffsetWithinOneLook) {
    const std::string log = path("cut.log");
    const std::string first = marked_now("cut", 1, 100);
    write_file(log, first);
    BinaryProcess process(check_options({"-f", log, "-i", "1.5", "-n", "300"}));
    ASSERT_TRUE(wait_until(
        [&] { return read_position(process.pid(), log) == static_cast<long long>(first.size()); },
        5000));
    // Cut back and written again in one go, longer than before.
    write_file(log, marked_now("cut", 101, 300));
    const RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  received    300\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\ncut back      1 time a followed file was cut back in place and "
                              "read again from its start\n"),
              std::string::npos)
        << result.out;
}

// vesp-check listening with the descriptor limit of `limit`, started through a shell.
Strings limited(const std::string& limit) {
    return {"sh", "-c", "ulimit " + limit + " 64 && exec \"$@\"", "sh"};
}

TEST_F(CheckFaults, AtTheDescriptorLimitAcceptingPausesAndTheIdleTimeEndsIt) {
    const int clients = 200;
    const struct {
        std::string limit;  // the shell's ulimit option: soft only, or both limits
        bool all;           // the soft limit is raised to the hard one, so all are taken
    } rows[] = {{"-Sn", true}, {"-n", false}};
    for (const auto& row : rows) {
        if (kSanitized && !row.all) {
            continue;
        }
        ListeningCheck check(
            folder_, {"-l", "tcp:0", "-n", std::to_string(clients), "-i", "1", "--format", "json"},
            1, limited(row.limit));
        std::vector<int> fds;
        for (int c = 1; c <= clients; ++c) {
            const int fd = connect_loopback(check.port(0));
            ASSERT_GE(fd, 0) << c;
            EXPECT_TRUE(write_all(fd, marked_line("fd", static_cast<uint64_t>(c)) + "\n"));
            fds.push_back(fd);
        }
        // The connections stay open, waiting, until the check has ended.
        double cpu = 0;
        const double started = now_seconds();
        wait_until(
            [&] {
                const double now = cpu_seconds(check.pid());
                cpu = now > cpu ? now : cpu;
                return !running(check.pid());
            },
            8000);
        const RunResult result = check.finish();
        for (int fd : fds) {
            close(fd);
        }
        const JsonValue report = parsed(result.out);
        const uint64_t received = report["runs"][0]["received"].whole();
        if (row.all) {
            EXPECT_EQ(result.exit_code, 0) << row.limit << result.err;
            EXPECT_EQ(received, static_cast<uint64_t>(clients));
        } else {
            EXPECT_EQ(result.exit_code, 1) << row.limit << result.err;
            EXPECT_GT(received, 0u);
            EXPECT_LT(received, static_cast<uint64_t>(clients));
            EXPECT_LT(now_seconds() - started, 6) << "the idle time of 1 s ended it";
        }
        EXPECT_LT(cpu, 1.0) << row.limit << ": seconds of CPU";
    }
}

TEST_F(CheckFaults, PartialRecordsOfStalledConnectionsShareABoundedMemory) {
    // Twice as many stalled connections take no more memory: the shared 64 MiB are full with
    // the fewer already.
    uint64_t peak_kib[2] = {};
    const int counts[2] = {100, 200};
    for (int i = 0; i < 2; ++i) {
        const int connections = counts[i];
        // GNU time tells the peak of the resident memory at the end, in KiB.
        ListeningCheck check(
            folder_,
            {"-l", "tcp:0", "-n", std::to_string(connections), "-i", "5", "--format", "json"}, 1,
            {"/usr/bin/time", "-f", "peak %M KiB"});
        // Each sends a line of almost 1 MiB without its end, and stalls.
        const std::string partial(1000000, 'p');
        std::vector<int> fds;
        for (int c = 0; c < connections; ++c) {
            fds.push_back(connect_loopback(check.port(0)));
            ASSERT_GE(fds.back(), 0) << c;
            ASSERT_TRUE(write_all(fds.back(), partial));
        }
        // The check has read all of them before any line ends.
        EXPECT_TRUE(wait_until([&] { return unread_at(check.port(0)) == 0; }, 10000));
        for (int c = 0; c < connections; ++c) {
            EXPECT_TRUE(write_all(
                fds[c], "\n" + marked_line("stall", static_cast<uint64_t>(c) + 1) + "\n"));
            close(fds[c]);
        }
        const RunResult result = check.finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        const JsonValue report = parsed(result.out);
        EXPECT_EQ(report["runs"][0]["received"].whole(), static_cast<uint64_t>(connections));
        const uint64_t dropped = report["partial_dropped"].whole();
        // 64 MiB hold 67 of them at most; the rest are dropped, and said so.
        EXPECT_GE(dropped, static_cast<uint64_t>(connections - 67));
        EXPECT_EQ(report["unmarked"].whole() + dropped, static_cast<uint64_t>(connections));
        const size_t at = result.err.rfind("peak ");
        ASSERT_NE(at, std::string::npos) << result.err;
        peak_kib[i] = std::stoull(result.err.substr(at + 5));
    }
    // 100 more partial lines of 1 MB held would be 97,000 KiB more. A sanitizer keeps what
    // was freed for a while (the pieces of the records it dropped), so only a plain build
    // shows the bound in figures.
    if (!kSanitized) {
        EXPECT_LT(peak_kib[1], peak_kib[0] + (24u << 10)) << peak_kib[0] << " KiB, then";
    }
}

// A sender that speaks TLS 1.3 and closes without reading anything the server sent.
constexpr char kUnreadingTlsSender[] = R"(
import socket, ssl, sys
port, path, connections = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
context.minimum_version = ssl.TLSVersion.TLSv1_3
lines = open(path, 'rb').read().splitlines(True)
share = len(lines) // connections
for c in range(connections):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as raw:
        session = context.wrap_socket(raw)
        session.sendall(b''.join(lines[c * share:(c + 1) * share]))
        session.close()
)";

TEST_F(CheckFaults, TlsSendersThatCloseWithoutReadingLoseNothing) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    // Enough per connection that some is still on its way when the sender closes.
    const uint64_t count = 100000;
    ListeningCheck check(folder_,
                         {"-l", "tls:0", "--cert", files->server_cert, "--key", files->server_key,
                          "-n", std::to_string(count), "-i", "3", "--format", "json"},
                         1);
    RunOptions sender;
    sender.executable = "python3";
    sender.args = {"-c", kUnreadingTlsSender, check.port(0),
                   file("input", marked_lines("tix", numbers_from(1, count))), "20"};
    sender.timeout_ms = 30000;
    const RunResult sent = run_binary(sender);
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(parsed(result.out)["runs"][0]["received"].whole(), count);
}

}  // namespace
}  // namespace vesp

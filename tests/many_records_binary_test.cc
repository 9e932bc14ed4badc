// Many records from one run, as the built binary sends them to loopback receivers.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// A temporary folder of the test's own, removed with what it holds.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/vesp-many-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) {
                ADD_FAILURE() << "could not remove " << path_;
            }
        }
    }
    std::string file(const std::string& name, const std::string& content) const {
        std::string path = path_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A datagram socket bound to a path in a temporary folder.
class LocalReceiver {
  public:
    explicit LocalReceiver(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot bind " << path;
        }
    }
    ~LocalReceiver() { close(fd_); }
    bool receive(std::string* datagram, int timeout_ms) {
        if (!wait_readable(fd_, timeout_ms)) {
            return false;
        }
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        datagram->assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        return n >= 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// Splits a stream at its line feeds, keeping them out.
Strings lines(const std::string& stream) {
    Strings result;
    size_t start = 0;
    for (size_t feed; (feed = stream.find('\n', start)) != std::string::npos; start = feed + 1) {
        result.push_back(stream.substr(start, feed - start));
    }
    if (start < stream.size()) {
        result.push_back(stream.substr(start));
    }
    return result;
}

const char kStatsText[] =
    "records sent: %d, refused: %d, bytes: %d, seconds: [0-9]+\\.[0-9]{3}, "
    "per second: [0-9]+\\.[0-9]\n";

std::string stats_pattern(int sent, int refused, int bytes) {
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, kStatsText, sent, refused, bytes);
    return pattern;
}

TEST(ManyRecordsBinary, CountSendsExactlyTheRecordsAndEndsAtOnce) {
    struct Row {
        Strings args;
        Strings records;
    };
    const Row rows[] = {
        {{"--count", "1", "-m", "once"}, {"<14>once"}},
        {{"--count", "3", "-m", "x"}, {"<14>x", "<14>x", "<14>x"}},
        {{"--count", "3", "--sequence", "-p", "13", "-m", "n"}, {"<13>1 n", "<13>2 n", "<13>3 n"}},
        {{"--sequence", "-m", "alone"}, {"<14>1 alone"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        UdpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text()});
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        // No second of waiting after the last record.
        EXPECT_LT(result.seconds, 0.5);
        EXPECT_EQ(datagrams(receiver, row.records.size() + 1, 200), row.records);
    }
}

TEST(ManyRecordsBinary, EveryStreamFramingAndTheLocalSocket) {
    struct Row {
        Strings args;
        std::string stream;
    };
    const Row rows[] = {
        {{"--framing", "lf", "--count", "3", "--sequence", "-m", "x"},
         "<14>1 x\n<14>2 x\n<14>3 x\n"},
        {{"--framing", "octet", "--count", "2", "-m", "ab"}, "6 <14>ab6 <14>ab"},
        // Without --framing a run of many records over a stream is framed with line feeds.
        {{"--count", "2", "-m", "ab"}, "<14>ab\n<14>ab\n"},
        {{"--framing", "none", "--count", "2", "-m", "ab"}, "<14>ab<14>ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        TcpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-t", "-u", receiver.port_text()});
        BinaryProcess process(options);
        ASSERT_TRUE(receiver.accept_connection(2000));
        std::string stream;
        EXPECT_TRUE(receiver.read_stream(&stream, 1 << 20, 3000));
        RunResult result = process.finish();
        EXPECT_EQ(stream, row.stream);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_LT(result.seconds, 0.5);
    }
    TempDir folder;
    LocalReceiver local(folder.path() + "/log.sock");
    RunOptions options;
    options.args = {"--socket", folder.path() + "/log.sock", "--count", "2", "--sequence", "-m",
                    "here"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0);
    std::string datagram;
    ASSERT_TRUE(local.receive(&datagram, 2000));
    EXPECT_EQ(datagram, "<14>1 here");
    ASSERT_TRUE(local.receive(&datagram, 2000));
    EXPECT_EQ(datagram, "<14>2 here");
}

// A local stream socket in a temporary folder that takes one connection and keeps what it
// sends until the sender closes it.
class LocalStreamReceiver {
  public:
    explicit LocalStreamReceiver(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
        }
    }
    ~LocalStreamReceiver() {
        close(connection_);
        close(listener_);
    }
    // What the one connection carried, up to its close or `timeout_ms` without news.
    std::string read_all(int timeout_ms) {
        if (connection_ < 0 && wait_readable(listener_, timeout_ms)) {
            connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string stream;
        char buffer[4096];
        while (connection_ >= 0 && wait_readable(connection_, timeout_ms)) {
            ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            stream.append(buffer, static_cast<size_t>(n));
        }
        return stream;
    }

  private:
    int listener_ = -1;
    int connection_ = -1;
};

// Every option that makes a run of many records frames it with line feeds on a plain stream
// when --framing is not given; TLS keeps its octet counting (tested with TLS), and a single
// record of the original options stays unframed (Binary.TcpWritesTheRecordUnframed).
TEST(ManyRecordsBinary, AStreamRunOfManyRecordsWithoutFramingEndsEachWithALineFeed) {
    TempDir folder;
    const std::string input = folder.file("input", "one\ntwo\n");
    const std::string stored = folder.file("stored",
                                           "<13>Dec 25 07:01:29 host app: one\n"
                                           "<13>Dec 25 07:01:29 host app: two\n");
    struct Row {
        Strings args;
        std::string stream;
    };
    const Row rows[] = {
        {{"--count", "2", "-m", "ab"}, "<14>ab\n<14>ab\n"},
        {{"--rate", "1000", "--count", "2", "-m", "ab"}, "<14>ab\n<14>ab\n"},
        {{"--duration", "5", "--count", "2", "-m", "ab"}, "<14>ab\n<14>ab\n"},
        {{"--stats", "-m", "ab"}, "<14>ab\n"},
        {{"--sequence", "--count", "2", "-m", "ab"}, "<14>1 ab\n<14>2 ab\n"},
        {{"--connections", "1", "--count", "2", "-m", "ab"}, "<14>ab\n<14>ab\n"},
        {{"--input", input}, "<14>one\n<14>two\n"},
        {{"--replay", stored, "--speed", "max"},
         "<13>Dec 25 07:01:29 host app: one\n<13>Dec 25 07:01:29 host app: two\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        TcpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-t", "-u", receiver.port_text()});
        BinaryProcess process(options);
        ASSERT_TRUE(receiver.accept_connection(2000));
        std::string stream;
        EXPECT_TRUE(receiver.read_stream(&stream, 1 << 20, 3000));
        RunResult result = process.finish();
        EXPECT_EQ(stream, row.stream);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE("local stream " + ::testing::PrintToString(row.args));
        const std::string path = folder.path() + "/stream.sock";
        std::remove(path.c_str());
        LocalStreamReceiver receiver(path);
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-t", "--socket", path});
        BinaryProcess process(options);
        const std::string stream = receiver.read_all(3000);
        RunResult result = process.finish();
        EXPECT_EQ(stream, row.stream);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }
}

TEST(ManyRecordsBinary, InputLinesBecomeRecordsAndOverLongOnesAreRefused) {
    TempDir folder;
    const std::string longest(3071 - 2, 'k');  // with "<14>3 ": 3,075 bytes, the limit
    const std::string path =
        folder.file("app.log", "first\n\n\nsecond\n" + longest + "\n" + std::string(3070, 'L') +
                                   "\n" + std::string(100000, 'H') + "\nlast without feed");
    TcpReceiver receiver;
    RunOptions options;
    options.args = {"-t",      "--framing", "lf",         "-u",     receiver.port_text(),
                    "--input", path,        "--sequence", "--stats"};
    BinaryProcess process(options);
    ASSERT_TRUE(receiver.accept_connection(2000));
    std::string stream;
    EXPECT_TRUE(receiver.read_stream(&stream, 1 << 20, 3000));
    RunResult result = process.finish();
    EXPECT_EQ(lines(stream), Strings({"<14>1 first", "<14>2 second", "<14>3 " + longest,
                                      "<14>4 last without feed"}));
    EXPECT_EQ(result.exit_code, 135);
    EXPECT_TRUE(std::regex_match(result.out,
                                 std::regex("Input line 6 refused: too long for a record\n"
                                            "Input line 7 refused: too long for a record\n" +
                                            stats_pattern(4, 2, static_cast<int>(stream.size())))))
        << result.out;
    EXPECT_EQ(result.err, "Error: Input lines refused.\n");
}

TEST(ManyRecordsBinary, AMillionLinesArriveAllAndMemoryStaysFlat) {
    TempDir folder;
    // Ten thousand lines fill every buffer already; a million must need no more.
    std::string small, big;
    for (int i = 1; i <= 1000000; ++i) {
        std::string line = "line " + std::to_string(i) + " of the file\n";
        big += line;
        if (i <= 10000) {
            small += line;
        }
    }
    struct Row {
        std::string path;
        int lines;
    };
    const Row rows[] = {{folder.file("small.log", small), 10000},
                        {folder.file("big.log", big), 1000000}};
    long peak_kib[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Row& row = rows[i];
        TcpReceiver receiver;
        RunOptions options;
        options.timeout_ms = 30000;
        const std::string rss = folder.path() + "/rss";
        options.launcher = {"/usr/bin/time", "-f", "%M", "-o", rss};
        options.args = {"-t",      "--framing", "lf",     "-u", receiver.port_text(),
                        "--input", row.path,    "--stats"};
        BinaryProcess process(options);
        ASSERT_TRUE(receiver.accept_connection(5000));
        std::string stream;
        EXPECT_TRUE(receiver.read_stream(&stream, 1u << 30, 25000));
        RunResult result = process.finish();
        ASSERT_EQ(result.exit_code, 0) << result.err;
        Strings got = lines(stream);
        ASSERT_EQ(got.size(), static_cast<size_t>(row.lines));
        EXPECT_EQ(got.front(), "<14>line 1 of the file");
        EXPECT_EQ(got.back(), "<14>line " + std::to_string(row.lines) + " of the file");
        EXPECT_TRUE(std::regex_match(
            result.out, std::regex(stats_pattern(row.lines, 0, static_cast<int>(stream.size())))))
            << result.out;
        std::ifstream(rss) >> peak_kib[i];
    }
    // The goal in figures (below 4 MiB) is the benchmark's: a sanitizer build needs more.
    EXPECT_GT(peak_kib[0], 0);
    // The same fixed buffers for both. Runs of one input differ by up to about 150 KiB (where
    // the loader and the kernel's fault-around place pages); the big file is 24 MiB.
    EXPECT_LE(peak_kib[1] - peak_kib[0], 512) << peak_kib[0] << " KiB and " << peak_kib[1];
}

TEST(ManyRecordsBinary, StandardInputIsForwardedLineByLineAsItComes) {
    UdpReceiver receiver;
    RunOptions options;
    options.stdin_pipe = true;
    options.args = {"-u", receiver.port_text(), "--input", "-", "--stats-format", "json"};
    BinaryProcess process(options);
    std::string datagram;
    for (const char* line : {"one", "two", "three"}) {
        ASSERT_TRUE(process.write_input(std::string(line) + "\n"));
        // Each line arrives while the pipe is still open and idle.
        ASSERT_TRUE(receiver.receive(&datagram, 2000)) << line;
        EXPECT_EQ(datagram, std::string("<14>") + line);
    }
    process.close_input();
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(std::regex_match(
        result.out,
        std::regex("\\{\"sent\":3,\"refused\":0,\"bytes\":23,\"seconds\":[0-9]+\\."
                   "[0-9]{6},\"records_per_second\":[0-9]+\\.[0-9],\"in_doubt\":0\\}\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(ManyRecordsBinary, RateSpacesTheArrivals) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"-u", receiver.port_text(), "--rate", "20", "--count", "6", "-m", "x"};
    BinaryProcess process(options);
    std::vector<double> arrivals;
    std::string datagram;
    while (arrivals.size() < 6 && receiver.receive(&datagram, 2000)) {
        arrivals.push_back(now_seconds());
    }
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(arrivals.size(), 6u);
    // 50 ms apart, with room for a busy machine; the schedule does not drift.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_GT(arrivals[i] - arrivals[i - 1], 0.015) << i;
        EXPECT_LT(arrivals[i] - arrivals[i - 1], 0.150) << i;
    }
    EXPECT_NEAR(arrivals.back() - arrivals.front(), 0.25, 0.1);
    // The run ends with its last record.
    EXPECT_LT(result.seconds, 0.8);
}

TEST(ManyRecordsBinary, DurationEndsTheRunAndNoProgressLineGoesToAPipe) {
    struct Row {
        Strings args;
        double seconds;
        size_t fewest, most;  // records
    };
    const Row rows[] = {
        {{"--rate", "10", "--duration", "1.5", "-m", "x"}, 1.5, 14, 16},
        // An input that stays open and idle ends too.
        {{"--duration", "1.2", "--input", "-"}, 1.2, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        UdpReceiver receiver;
        RunOptions options;
        options.stdin_pipe = true;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text(), "--stats"});
        BinaryProcess process(options);
        ASSERT_TRUE(process.write_input("from the pipe\n"));
        RunResult result = process.finish();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_GT(result.seconds, row.seconds - 0.05);
        EXPECT_LT(result.seconds, row.seconds + 0.5);
        Strings got = datagrams(receiver, 100, 100);
        EXPECT_GE(got.size(), row.fewest);
        EXPECT_LE(got.size(), row.most);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(std::regex_match(
            result.out, std::regex("records sent: " + std::to_string(got.size()) + ",.*\n")))
            << result.out;
    }
}

TEST(ManyRecordsBinary, AReceiverThatGoesAwayEndsTheRunWith110AndTheStatisticsSayHowFar) {
    // TCP: the peer reads a little, then resets the connection.
    TcpReceiver receiver;
    RunOptions options;
    options.args = {"-t",      "--framing", "lf",      "-u", receiver.port_text(),
                    "--count", "100000000", "--stats", "-m", "x"};
    BinaryProcess process(options);
    ASSERT_TRUE(receiver.accept_connection(2000));
    std::string stream;
    receiver.read_stream(&stream, 100000, 3000);
    struct linger reset = {1, 0};
    setsockopt(receiver.connection(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    receiver.close_connection();
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 110);
    EXPECT_EQ(result.err, "Error: Error writing to socket.\n");
    // The reset threw away what the receiver's kernel held unread: nothing of the connection
    // is known taken, and what went is in doubt.
    std::smatch sent;
    ASSERT_TRUE(std::regex_match(result.out, sent,
                                 std::regex("records sent: 0, refused: 0, bytes: 0, seconds: .*, "
                                            "in doubt: ([0-9]+) \\(records 1 to ([0-9]+)\\)\n")))
        << result.out;
    const long long records = std::stoll(sent[1]);
    EXPECT_GE(records, static_cast<long long>(stream.size() / 6));
    EXPECT_LT(records, 100000000);
    EXPECT_EQ(std::stoll(sent[2]), records);

    // UDP: the port closes; the kernel reports it at a later send.
    UdpReceiver gone;
    options.args = {"-u", gone.port_text(), "--rate", "50", "--stats", "-m", "x"};
    BinaryProcess udp(options);
    std::string datagram;
    ASSERT_TRUE(gone.receive(&datagram, 2000));
    ASSERT_TRUE(gone.receive(&datagram, 2000));
    gone.close();
    result = udp.finish();
    EXPECT_EQ(result.exit_code, 110);
    EXPECT_EQ(result.err, "Error: Error writing to socket.\n");
    ASSERT_TRUE(std::regex_match(result.out, sent, std::regex("records sent: ([0-9]+),.*\n")))
        << result.out;
    EXPECT_GE(std::stoll(sent[1]), 2);
}

TEST(ManyRecordsBinary, BadValuesAndConflictsEndBeforeAnySend) {
    struct Row {
        Strings args;
        int code;
        std::string out;
        const char* err;
    };
    const Row rows[] = {
        {{"--count", "0", "-m", "x"}, 130, "", "Error: Invalid record count.\n"},
        {{"--count", "many", "-m", "x"}, 130, "", "Error: Invalid record count.\n"},
        {{"--rate", "-5", "-m", "x"}, 131, "", "Error: Invalid rate.\n"},
        {{"--duration", "1m", "-m", "x"}, 132, "", "Error: Invalid duration.\n"},
        {{"--stats-format", "yaml", "-m", "x"}, 133, "", "Error: Invalid statistics format.\n"},
        {{"--input", "/nonexistent/vesp/input"},
         134,
         "Cannot read input /nonexistent/vesp/input: error 2\n",
         "Error: Error reading input.\n"},
        {{"--input", "/"}, 134, "Cannot read input /: error 21\n", "Error: Error reading input.\n"},
        {{"--input", "-", "-m", "x"}, 136, "", "Error: Conflicting record options.\n"},
        {{"-w", "--count", "3", "-m", "x"}, 136, "", "Error: Conflicting record options.\n"},
        // Marks: the run id, the segment, and what they need.
        {{"--mark", "--run-id", "a b", "-m", "x"}, 180, "", "Error: Invalid run id.\n"},
        {{"--mark", "--run-id", "r", "--segment", "4/4", "-m", "x"},
         181,
         "",
         "Error: Invalid segment.\n"},
        {{"--mark", "--run-id", "r", "--segment", "0/4", "--count", "3", "-m", "x"},
         181,
         "",
         "Error: Invalid segment.\n"},
        {{"--mark", "--segment", "0/4", "-m", "x"},
         182,
         "",
         "Error: Option --segment needs --run-id.\n"},
        {{"--segment", "0/4", "--run-id", "r", "-m", "x"},
         183,
         "",
         "Error: Option needs --mark.\n"},
        {{"--mark", "-w", "-m", "x"}, 136, "", "Error: Conflicting record options.\n"},
        // A bad value is found before the host is looked up.
        {{"--count", "0", "-h", "no.such.host.invalid", "-m", "x"},
         130,
         "",
         "Error: Invalid record count.\n"},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.args = {"-u", receiver.port_text()};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
    std::string datagram;
    EXPECT_FALSE(receiver.receive(&datagram, 100)) << datagram;
}

}  // namespace
}  // namespace vesp

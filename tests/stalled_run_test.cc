// Runs of many records against receivers that refuse, stall or go away, and inputs that do
// not end: the built binary must end at its limits, with its status, and count only what the
// receiver has.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "loopback.h"

namespace vesp {
namespace {

// A loopback UDP port of `family` on which nothing listens.
std::string closed_udp_port(int family) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    socklen_t length;
    if (family == AF_INET6) {
        struct sockaddr_in6* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        struct sockaddr_in* in = reinterpret_cast<struct sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    const uint16_t port = family == AF_INET6
                              ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port)
                              : ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
    close(fd);
    return std::to_string(port);
}

TEST(StalledRun, AUdpRefusalEndsTheRunInTheBatchWhereItComes) {
    struct Row {
        std::vector<std::string> args;
        int family;
    };
    const Row rows[] = {
        {{"--count", "1000"}, AF_INET},
        {{"--count", "1025"}, AF_INET},
        {{"--count", "5000", "--ipv6"}, AF_INET6},
        {{"--duration", "1"}, AF_INET},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = row.args;
        for (const char* word : {"--stats", "-m", "x", "-u"}) {
            options.args.push_back(word);
        }
        options.args.push_back(closed_udp_port(row.family));
        SCOPED_TRACE(options.args[0] + " " + options.args[1]);
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 110);
        // The first datagram goes; the kernel reports its refusal at the second.
        EXPECT_TRUE(std::regex_match(
            result.out, std::regex("records sent: 1, refused: 0, bytes: 5, seconds: [0-9.]+, "
                                   "per second: [0-9.]+\n")))
            << result.out;
        EXPECT_EQ(result.err, "Error: Error writing to socket.\n");
    }
}

// 100 bytes framed: "<14>", 95 characters, the line feed.
const std::string kMessage(95, 'r');
constexpr size_t kFramed = 100;

// The figures of a statistics line with records in doubt.
struct DoubtFigures {
    unsigned long long sent = 0, bytes = 0, doubt = 0, first = 0, last = 0;
};

// Reads `out` as one such line; false when it is none.
bool read_doubt_figures(const std::string& out, DoubtFigures* figures) {
    std::smatch match;
    if (!std::regex_match(
            out, match,
            std::regex("records sent: ([0-9]+), refused: 0, bytes: ([0-9]+), seconds: [0-9.]+, "
                       "per second: [0-9.]+, in doubt: ([0-9]+) \\(records ([0-9]+) to "
                       "([0-9]+)\\)\n"))) {
        return false;
    }
    *figures = {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]),
                std::stoull(match[4]), std::stoull(match[5])};
    return true;
}

// A peer that stops reading and then closes with bytes unread, or resets the connection, throws
// away what its TCP acknowledged and it never read: none of the records of the connection is
// known to be taken, so none counts as sent, and all that went are in doubt.
TEST(StalledRun, AFailedStreamCountsOnlyWhatThePeerAcknowledged) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        StreamPeer peer;
        RunOptions options;
        options.args = {"-t",      "--framing", "lf",        "--count", "200000",
                        "--stats", "-u",        peer.port(), "-m",      kMessage};
        BinaryProcess process(options);
        ASSERT_TRUE(peer.accept_one(5000));
        const size_t read = peer.read(1000000, 5000);
        ASSERT_EQ(read, 1000000u);
        // The window fills up and stays full: what this side's TCP acknowledged is known.
        usleep(300000);
        const size_t acknowledged = read + peer.unread();
        peer.end(reset);
        RunResult result = process.finish();
        EXPECT_EQ(result.exit_code, 110);
        EXPECT_EQ(result.err, "Error: Error writing to socket.\n");
        DoubtFigures figures;
        ASSERT_TRUE(read_doubt_figures(result.out, &figures)) << result.out;
        EXPECT_EQ(figures.sent, 0u);
        EXPECT_EQ(figures.bytes, 0u);
        // Every record its TCP acknowledged, and those after it that went.
        EXPECT_GE(figures.doubt, acknowledged / kFramed) << "acknowledged bytes: " << acknowledged;
        EXPECT_EQ(figures.first, 1u);
        EXPECT_EQ(figures.last, figures.doubt);
    }
}

TEST(StalledRun, AFailedLocalStreamCountsOnlyWhatTheReceiverRead) {
    TempFolder folder("vesp-stream");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/log";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    RunOptions options;
    options.args = {"--socket", path,     "-t",      "--framing", "lf",
                    "--count",  "200000", "--stats", "-m",        kMessage};
    BinaryProcess process(options);
    ASSERT_TRUE(wait_readable(listener, 5000));
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    // Read 1 MB, then go away with the rest unread: the kernel frees it.
    char buffer[65536];
    size_t read = 0;
    while (read < 1000000 && wait_readable(connection, 5000)) {
        ssize_t got = recv(connection, buffer,
                           sizeof buffer < 1000000 - read ? sizeof buffer : 1000000 - read, 0);
        if (got <= 0) {
            break;
        }
        read += static_cast<size_t>(got);
    }
    ASSERT_EQ(read, 1000000u);
    close(connection);
    close(listener);
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 110);
    DoubtFigures figures;
    ASSERT_TRUE(read_doubt_figures(result.out, &figures)) << result.out;
    EXPECT_LE(figures.sent, read / kFramed) << "never more than the receiver read";
    EXPECT_EQ(figures.bytes, figures.sent * kFramed);
    EXPECT_EQ(figures.first, figures.sent + 1);
}

// A datagram socket in a temporary folder that never reads, with its queue soon full.
class StalledLocalReceiver {
  public:
    explicit StalledLocalReceiver(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~StalledLocalReceiver() { close(fd_); }
    StalledLocalReceiver(const StalledLocalReceiver&) = delete;
    StalledLocalReceiver& operator=(const StalledLocalReceiver&) = delete;

  private:
    int fd_ = -1;
};

TEST(StalledRun, AStalledSendEndsAtTheDurationOrAfterOneLimit) {
    TempFolder folder("vesp-stalled");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/log";
    StalledLocalReceiver receiver(path);
    StreamPeer peer;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        double at_least, at_most;  // seconds from start to exit
    };
    const Row rows[] = {
        {"local datagrams, --duration", {"--socket", path, "--duration", "1.5"}, 0, 1.4, 2.5},
        {"TCP, --duration", {"-t", "-u", peer.port(), "--duration", "1.5"}, 0, 1.4, 2.5},
        // Not one limit per system call of the batch: one for the send.
        {"local datagrams, no limit of its own",
         {"--socket", path, "--count", "100000"},
         110,
         9.5,
         12.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.args = row.args;
        for (const char* word : {"--framing", "lf", "-m", "x"}) {
            options.args.push_back(word);
        }
        options.timeout_ms = 25000;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_GE(result.seconds, row.at_least);
        EXPECT_LE(result.seconds, row.at_most);
    }
}

TEST(StalledRun, InputWithoutEndHoldsTheDuration) {
    TempFolder folder("vesp-fifo");
    ASSERT_FALSE(folder.path().empty());
    const std::string fifo = folder.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UdpReceiver receiver;
    struct Row {
        const char* name;
        const char* input;
        int code;
        const char* out;  // the start of standard output
    };
    const Row rows[] = {
        // Refused as soon as it is known to be too long, not once it has ended.
        {"a line that never ends", "/dev/zero", 135,
         "Input line 1 refused: too long for a record\n"},
        {"a FIFO that no writer opens", fifo.c_str(), 0, "records sent: 0,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.args = {"--input", row.input, "--duration",        "1",
                        "--stats", "-u",      receiver.port_text()};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << result.err;
        EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out;
        EXPECT_GE(result.seconds, 0.9);
        EXPECT_LE(result.seconds, 2.0);
    }
}

TEST(StalledRun, AnInputTricklingOneLongLineHoldsTheDuration) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"--input", "-", "--duration", "1", "-u", receiver.port_text()};
    options.stdin_pipe = true;
    BinaryProcess process(options);
    const double started = now_seconds();
    // A byte every 10 ms, never a line feed, for up to 3 s.
    for (int i = 0; i < 300 && process.write_input("y"); ++i) {
        usleep(10000);
        if (now_seconds() - started > 3) {
            break;
        }
    }
    process.close_input();
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_LE(result.seconds, 1.5);
}

TEST(StalledRun, APacedInputEndsRightAfterItsLastRecord) {
    TempFolder folder("vesp-paced");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/two-lines";
    std::ofstream(path) << "one\ntwo\n";
    UdpReceiver receiver;
    struct Row {
        std::vector<std::string> args;
        const char* seconds;  // the figure of the statistics, to the second decimal
        double at_most;       // seconds from start to exit
    };
    const Row rows[] = {
        {{"--input", path, "--rate", "2"}, "0.50", 0.9},
        {{"--count", "2", "--rate", "2", "-m", "x"}, "0.50", 0.9},
        // Records at 0, 0.8 and 1.6 s; the run ends at the duration, its seconds at the send.
        {{"--rate", "1.25", "--duration", "2", "-m", "x"}, "1.60", 2.4},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = row.args;
        for (const char* word : {"--stats", "-u"}) {
            options.args.push_back(word);
        }
        options.args.push_back(receiver.port_text());
        SCOPED_TRACE(options.args[0] + " " + options.args[1]);
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("seconds: ") + row.seconds), std::string::npos)
            << result.out;
        EXPECT_LE(result.seconds, row.at_most);
    }
}

}  // namespace
}  // namespace vesp

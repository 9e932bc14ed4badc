// Many connections of one run, against the built binary and receivers of the test's own on
// 127.0.0.1: the records spread over them, idle ones, refusals, the descriptor limit and
// connections lost and opened again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/result_code.h"
#include "tests/binary_runner.h"
#include "tests/daemon.h"
#include "tests/json_value.h"
#include "tests/loopback.h"
#include "tests/tls_certificates.h"

namespace vesp {
namespace {

// A TCP listener on 127.0.0.1, or a local stream socket at `path`, that takes any number of
// connections and keeps what each one sent, with the peer's port; it may cut one connection
// after some bytes, to be lost. A TCP listener may offer a small window of `receive_buffer`.
class ManyConnectionsReceiver {
  public:
    explicit ManyConnectionsReceiver(size_t cut_after_bytes = 0, const std::string& path = "",
                                     int receive_buffer = 0)
        : cut_after_(cut_after_bytes) {
        // A descriptor for each connection of the sender.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        if (!path.empty()) {
            listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un local{};
            local.sun_family = AF_UNIX;
            std::snprintf(local.sun_path, sizeof local.sun_path, "%s", path.c_str());
            bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
            listen(listener_, 1024);
            thread_ = std::thread([this] { serve(); });
            return;
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (receive_buffer > 0) {
            // Before listen(), so that every accepted connection inherits it.
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        listen(listener_, 1024);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ManyConnectionsReceiver() {
        finish();
        for (Peer& peer : peers_) {
            if (peer.fd >= 0) {
                ::close(peer.fd);
            }
        }
        ::close(listener_);
    }

    std::string port() const { return std::to_string(port_); }
    // Ends the first connection it took this long after taking it.
    void close_first_after(double seconds) { close_first_after_ = seconds; }
    // Reads each connection at no more than this many bytes a second until finish().
    void read_at_most(double bytes_per_second) { read_rate_ = bytes_per_second; }
    // Closes every connection after the first `count` as soon as it takes it, reading
    // nothing, as a receiver does that allows no more connections.
    void keep_at_most(size_t count) { keep_at_most_ = count; }
    // Stops taking bytes and lets the thread end; then the fields below may be read.
    // Waits, bounded, until every connection has ended.
    void finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    struct Peer {
        int fd = -1;
        uint16_t port = 0;
        std::string data;
        bool cut = false;  // this side ended it in the middle of the run
        double taken = 0;  // when it was accepted
    };
    std::vector<Peer> peers_;

  private:
    void serve() {
        // Bounded: the tests' runs last seconds at most.
        const double end = now_seconds() + 60;
        bool cut = false;
        int quiet = 0;  // polls in a row with nothing to do
        while (now_seconds() < end) {
            if (stop_ && quiet >= 10 &&
                std::all_of(peers_.begin(), peers_.end(), [](const Peer& p) { return p.fd < 0; })) {
                break;
            }
            std::vector<pollfd> polls{{listener_, POLLIN, 0}};
            const double now = now_seconds();
            for (const Peer& peer : peers_) {
                polls.push_back(
                    {peer.fd,
                     static_cast<short>(peer.fd >= 0 && allowed(peer, now) > 0 ? POLLIN : 0), 0});
            }
            if (poll(polls.data(), polls.size(), 20) <= 0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            if (polls[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                int fd =
                    accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
                if (fd >= 0 && peers_.size() >= keep_at_most_) {
                    ::close(fd);
                    fd = -1;
                }
                if (fd >= 0 || keep_at_most_ != SIZE_MAX) {
                    peers_.push_back({fd, ntohs(from.sin_port), {}, false, now_seconds()});
                    first_taken_ = peers_.size() == 1 ? now_seconds() : first_taken_;
                }
            }
            if (close_first_after_ >= 0 && !peers_.empty() && peers_[0].fd >= 0 &&
                now_seconds() >= first_taken_ + close_first_after_) {
                ::close(peers_[0].fd);
                peers_[0].fd = -1;
            }
            for (size_t i = 1; i < polls.size(); ++i) {
                Peer& peer = peers_[i - 1];
                if (peer.fd < 0 || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                char buffer[65536];
                ssize_t got = read(peer.fd, buffer, std::min(sizeof buffer, allowed(peer, now)));
                if (got > 0) {
                    peer.data.append(buffer, static_cast<size_t>(got));
                }
                if (got <= 0 || (!cut && cut_after_ > 0 && peer.data.size() >= cut_after_)) {
                    if (got > 0) {
                        cut = true;
                        peer.cut = true;
                        end_reading(peer);
                    }
                    ::close(peer.fd);
                    peer.fd = -1;
                }
            }
        }
    }

    // The bytes that `peer` may be read at `now`.
    size_t allowed(const Peer& peer, double now) const {
        const double rate = read_rate_;
        if (rate <= 0 || stop_) {
            return 65536;
        }
        const double due = rate * (now - peer.taken) - static_cast<double>(peer.data.size());
        return due < 1 ? 0 : static_cast<size_t>(std::min(due, 65536.0));
    }

    // Takes no more bytes on `peer` and reads those its kernel took, so that nothing the
    // sender saw acknowledged is thrown away; the close then resets the connection at once.
    // After a shutdown of both ways the kernel answers a segment with new data with a reset
    // instead of taking it, so the bytes acknowledged are the ones read here.
    static void end_reading(Peer& peer) {
        shutdown(peer.fd, SHUT_RDWR);
        char buffer[65536];
        for (int i = 0; i < 10000; ++i) {
            ssize_t got = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) {
                break;
            }
            peer.data.append(buffer, static_cast<size_t>(got));
        }
        // Not a quiet end: a sender that waits for the window would only hear of it from
        // its probes, which the half-closed connection no longer answers.
        linger abort{1, 0};
        setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    size_t cut_after_;
    std::atomic<bool> stop_{false};
    std::atomic<double> close_first_after_{-1};
    std::atomic<double> read_rate_{0};
    std::atomic<size_t> keep_at_most_{SIZE_MAX};
    double first_taken_ = 0;
    std::thread thread_;
};

// A run over TCP, line-feed framed, to `port` of 127.0.0.1, with `more` arguments.
RunOptions stream_run(const std::string& port, std::vector<std::string> more) {
    RunOptions options;
    options.args = {"-t", "--framing", "lf", "-h", "127.0.0.1", "-u", port};
    options.args.insert(options.args.end(), more.begin(), more.end());
    return options;
}

// The whole lines of `data`: a record cut short at the end of a connection is none.
std::vector<std::string> lines(const std::string& data) {
    std::vector<std::string> result;
    for (size_t start = 0, end; (end = data.find('\n', start)) != std::string::npos;
         start = end + 1) {
        result.push_back(data.substr(start, end - start));
    }
    return result;
}

// The most a TCP socket's send buffer grows to on this host (the default when unknown).
long largest_send_buffer() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    long least = 0, initial = 0, most = 0;
    return limits >> least >> initial >> most ? most : 4 * 1024 * 1024;
}

// The number that --sequence put at the start of a record "<13>N message".
long number_of(const std::string& record) {
    size_t close = record.find('>');
    return close == std::string::npos ? -1 : std::stol(record.substr(close + 1));
}

TEST(Connections, BadValuesHaveCodesOfTheirOwn) {
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const Row rows[] = {
        {{"--connections", "0"}, kBadConnections, "Error: Invalid connection count.\n"},
        {{"--connections", "1001"}, kBadConnections, "Error: Invalid connection count.\n"},
        {{"--connections", "4x"}, kBadConnections, "Error: Invalid connection count.\n"},
        {{"--connections="}, kBadConnections, "Error: Invalid connection count.\n"},
        {{"--idle-connections", "1001"},
         kBadIdleConnections,
         "Error: Invalid idle connection count.\n"},
        {{"--idle-connections", "-1"},
         kBadIdleConnections,
         "Error: Invalid idle connection count.\n"},
        {{"--reconnect"}, kReconnectNeedsStream, "Error: Reconnect needs a stream transport.\n"},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-h", "127.0.0.1", "-m", "x"});
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << row.args[0];
        EXPECT_EQ(result.err, row.out) << row.args[0];
    }
}

// Every record once, record i on connection i mod N, each connection a port of its own.
void expect_spread(const std::vector<ManyConnectionsReceiver::Peer>& peers, size_t connections,
                   long count) {
    ASSERT_EQ(peers.size(), connections);
    std::set<uint16_t> ports;
    std::set<long> seen;
    // The connections in the order they were opened, which is the order of their records.
    for (size_t c = 0; c < peers.size(); ++c) {
        ports.insert(peers[c].port);
        std::vector<std::string> records = lines(peers[c].data);
        const long share = count / static_cast<long>(connections) +
                           (static_cast<long>(c) < count % static_cast<long>(connections));
        EXPECT_EQ(static_cast<long>(records.size()), share) << "connection " << c;
        for (size_t k = 0; k < records.size(); ++k) {
            const long number = number_of(records[k]);
            EXPECT_EQ(number, static_cast<long>(k * connections + c + 1)) << records[k];
            seen.insert(number);
        }
    }
    // A local socket's peers have no port.
    EXPECT_EQ(ports.size(), peers[0].port == 0 ? 1 : connections);
    EXPECT_EQ(static_cast<long>(seen.size()), count);
}

TEST(Connections, RecordsSpreadOverFiftyTcpConnections) {
    ManyConnectionsReceiver receiver;
    RunOptions options =
        stream_run(receiver.port(), {"--connections", "50", "--count", "10007", "--sequence",
                                     "--stats-format", "json", "-m", "x"});
    RunResult result = run_binary(options);
    receiver.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    expect_spread(receiver.peers_, 50, 10007);
    EXPECT_NE(result.out.find("{\"sent\":10007,"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"reconnects\":0,\"resent\":0,\"connections\":[{\"sent\":201,"),
              std::string::npos)
        << result.out;
    size_t entries = 0;
    for (size_t at = result.out.find("{\"sent\":", 1); at != std::string::npos;
         at = result.out.find("{\"sent\":", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 50u);
}

TEST(Connections, RecordsSpreadOverFiftyLocalStreamConnections) {
    TempFolder folder("vesp-local-many");
    const std::string path = folder.path() + "/log";
    ManyConnectionsReceiver receiver(0, path);
    RunOptions options;
    options.args = {"--socket", path,      "-t",   "--framing",  "lf", "--connections",
                    "50",       "--count", "1001", "--sequence", "-m", "x"};
    RunResult result = run_binary(options);
    receiver.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    expect_spread(receiver.peers_, 50, 1001);
}

TEST(Connections, AThousandConnectionsAndIdleOnesBeforeThem) {
    ManyConnectionsReceiver receiver;
    RunOptions options =
        stream_run(receiver.port(), {"--connections", "1000", "--idle-connections", "20", "--count",
                                     "3000", "--sequence", "--stats", "-m", "x"});
    options.timeout_ms = 30000;
    RunResult result = run_binary(options);
    receiver.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    ASSERT_EQ(receiver.peers_.size(), 1020u);
    // The idle ones came first and carried nothing.
    std::vector<ManyConnectionsReceiver::Peer> idle(receiver.peers_.begin(),
                                                    receiver.peers_.begin() + 20);
    for (const auto& peer : idle) {
        EXPECT_EQ(peer.data, "");
        EXPECT_LT(peer.fd, 0) << "closed at the end";
    }
    std::vector<ManyConnectionsReceiver::Peer> active(receiver.peers_.begin() + 20,
                                                      receiver.peers_.end());
    expect_spread(active, 1000, 3000);
    EXPECT_NE(result.out.find("records sent: 3000, refused: 0, bytes: "), std::string::npos);
    EXPECT_NE(result.out.find(", connections: 1000, idle: 20, open seconds: "), std::string::npos)
        << result.out;
}

TEST(Connections, UdpSocketsEachWithItsOwnPort) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"-h", "127.0.0.1", "-u",  receiver.port_text(), "--connections",
                    "50", "--count",   "200", "--sequence",         "-m",
                    "x"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0);
    // The kernel tells no source port to this receiver: the spread is seen by the numbers,
    // which arrive in the order of the sockets of each round.
    std::set<long> seen;
    for (int i = 0; i < 200; ++i) {
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 2000)) << i;
        seen.insert(number_of(datagram));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 200);
}

// A soft limit too low is raised toward the hard one; a hard limit too low ends the run with
// a clear error before any connection is opened.
TEST(Connections, TheDescriptorLimitIsRaisedOrTheRunEndsBeforeAnythingIsSent) {
    struct Row {
        const char* limit;
        size_t connections;
        int code;
        const char* err;
    };
    const Row rows[] = {
        {"--nofile=64:64", 100, kDescriptorLimit,
         "Error: Too many connections for the descriptor limit.\n"},
        {"--nofile=64:4096", 200, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        ManyConnectionsReceiver receiver;
        const std::string connections = std::to_string(row.connections);
        RunOptions options = stream_run(receiver.port(), {"--connections", connections, "--count",
                                                          connections, "--sequence", "-m", "x"});
        options.launcher = {"prlimit", row.limit, "--"};
        RunResult result = run_binary(options);
        receiver.finish();
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.err, row.err);
        if (row.code == 0) {
            expect_spread(receiver.peers_, row.connections, static_cast<long>(row.connections));
        } else {
            EXPECT_TRUE(receiver.peers_.empty());
        }
    }
}

// A TLS receiver that takes ten connections and refuses the eleventh: it stops listening
// while the tenth handshake waits, so the eleventh connect is refused for sure. It writes, per
// connection, "clean" when it ended with close_notify and "cut" otherwise, and the bytes of
// records it got.
constexpr char kTenConnectionPeer[] = R"(
import os, socket, ssl, sys
cert, key, port_file, result_file = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
listener.settimeout(20)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
sessions = []
for i in range(10):
    connection, _ = listener.accept()
    connection.settimeout(20)
    if i == 9:
        listener.close()
    sessions.append(context.wrap_socket(connection, server_side=True, suppress_ragged_eofs=False))
ends = []
for session in sessions:
    data = b""
    try:
        while True:
            chunk = session.recv(65536)
            if not chunk:
                break
            data += chunk
        session.unwrap()
        ends.append("clean %d" % len(data))
    except (ssl.SSLError, OSError):
        ends.append("cut %d" % len(data))
with open(result_file, "w") as f:
    f.write("\n".join(ends) + "\n")
)";

TEST(Connections, TheEleventhConnectionRefusedEndsTheRunAfterTheTenAreClosedCleanly) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    TempFolder folder("vesp-eleventh");
    RunOptions peer_options;
    peer_options.executable = "python3";
    peer_options.args = {"-c",
                         kTenConnectionPeer,
                         files->server_cert,
                         files->server_key,
                         folder.path() + "/port",
                         folder.path() + "/result"};
    peer_options.timeout_ms = 30000;
    BinaryProcess peer(peer_options);
    std::string port;
    ASSERT_TRUE(
        wait_until([&] { return !(port = read_file(folder.path() + "/port")).empty(); }, 10000));
    RunOptions options;
    options.args = {"--tls",         "--ca-file", files->ca, "-h",  "127.0.0.1", "-u", port,
                    "--connections", "20",        "--count", "100", "-m",        "x"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, kOpenFailed) << result.out;
    EXPECT_EQ(result.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port " + port + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");
    EXPECT_LT(result.seconds, 5) << "the closes waited";
    peer.finish();
    std::string ends;
    for (int i = 0; i < 10; ++i) {
        ends += "clean 0\n";
    }
    EXPECT_EQ(read_file(folder.path() + "/result"), ends) << "no record before all were open";
}

// The receiver ends an idle connection in the middle of the run: without --reconnect the run
// ends there with 165, the others closed cleanly; with it the idle connection is opened
// again and counted among the reconnects. Also in a run of a loop per connection, whose
// first loop looks after the idle connections.
TEST(Connections, AnIdleConnectionTheReceiverEndsFailsTheRunOrIsOpenedAgain) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;  // before the statistics
        size_t peers;     // connections the receiver took
        long long reconnects;
    };
    const std::string closed = "The receiver closed idle connection 1 of 3.\n";
    const Row rows[] = {
        {"paced", {"--rate", "100"}, kIdleConnectionClosed, closed, 4, -1},
        {"a loop per connection", {"--connections", "2"}, kIdleConnectionClosed, closed, 5, -1},
        {"paced, reconnect", {"--rate", "100", "--reconnect"}, 0, "", 5, 1},
        {"a loop per connection, reconnect", {"--connections", "2", "--reconnect"}, 0, "", 6, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManyConnectionsReceiver receiver;
        receiver.close_first_after(0.3);
        std::vector<std::string> args = {"--idle-connections", "3",    "--duration", "2.5",
                                         "--stats-format",     "json", "-m",         "x"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunOptions options = stream_run(receiver.port(), args);
        options.timeout_ms = 20000;
        const double start = now_seconds();
        RunResult result = run_binary(options);
        const double seconds = now_seconds() - start;
        receiver.finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_EQ(result.out.substr(0, result.out.find('{')), row.out);
        EXPECT_EQ(json_number(result.out, "reconnects"), row.reconnects < 0 ? 0 : row.reconnects)
            << result.out;
        EXPECT_EQ(receiver.peers_.size(), row.peers);
        if (row.code != 0) {
            EXPECT_EQ(result.err, "Error: The receiver closed an idle connection.\n");
            EXPECT_LT(seconds, 2.2) << "the run went on after the idle connection ended";
        }
    }
}

TEST(Connections, ALostConnectionIsOpenedAgainAndWhatWentWithItIsCounted) {
    // The receiver cuts the first connection after some records, then takes the next ones.
    // Its window is small and each connection's share is more than twice what the sender's
    // kernel holds, so that no connection can have gone in full before the cut.
    const int window = 65536;
    ManyConnectionsReceiver receiver(20000, "", window);
    const long share_bytes = 2 * (largest_send_buffer() + 2 * window + 20000);
    const std::string message(static_cast<size_t>(share_bytes / (200000 / 4) + 1), 'x');
    RunOptions options =
        stream_run(receiver.port(), {"--connections", "4", "--reconnect", "--count", "200000",
                                     "--sequence", "--stats-format", "json", "-m", message});
    options.timeout_ms = 30000;
    RunResult result = run_binary(options);
    usleep(200000);
    receiver.finish();
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == kRecordsInDoubt) << result.out;
    // Every record stored once at most; those stored plus those in doubt are all of them.
    std::map<long, int> stored;
    size_t altered = 0;  // records whose message is not the one sent
    for (const auto& peer : receiver.peers_) {
        for (const std::string& record : lines(peer.data)) {
            ++stored[number_of(record)];
            altered += record.compare(record.find(' ') + 1, std::string::npos, message) != 0;
        }
        // Only the connection cut in the middle may end within a record.
        EXPECT_TRUE(peer.cut || peer.data.empty() || peer.data.back() == '\n') << peer.port;
    }
    EXPECT_EQ(altered, 0u);
    EXPECT_GT(receiver.peers_.size(), 4u);
    const long long sent = json_number(result.out, "sent");
    const long long in_doubt = json_number(result.out, "in_doubt");
    ASSERT_GE(sent, 0) << result.out;
    ASSERT_GE(in_doubt, 0) << result.out;
    EXPECT_GE(json_number(result.out, "reconnects"), 1);
    EXPECT_EQ(sent + in_doubt, 200000) << result.out;
    EXPECT_EQ(result.exit_code == kRecordsInDoubt, in_doubt > 0);
    size_t complete = 0;
    for (const auto& entry : stored) {
        EXPECT_EQ(entry.second, 1) << "record " << entry.first << " stored twice";
        complete += entry.second == 1;
    }
    // What was counted sent is there; what is in doubt may be, in part or not at all.
    EXPECT_GE(static_cast<long long>(complete), sent);
    EXPECT_LE(static_cast<long long>(complete), sent + in_doubt);
}

// A receiver slower than the sender, a run stopped by its duration in the middle of sends: in
// doubt is what the send buffers held, never more, with one connection, with a loop per
// connection and with one loop over several; and what was counted sent arrived.
TEST(Connections, InDoubtAfterASlowReceiverIsWhatTheSendBuffersHeld) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        long connections;
    };
    const Row rows[] = {
        {"one connection", {}, 1},
        {"a loop per connection", {"--connections", "4"}, 4},
        // Paced faster than it can go: one loop hands each connection its share in turn.
        {"one loop over four", {"--connections", "4", "--rate", "100000000"}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManyConnectionsReceiver receiver;
        receiver.read_at_most(1000000);
        // Records of six bytes, "<14>x\n": far more of them than any table of single records
        // in the sender holds fit a send buffer.
        std::vector<std::string> args = {"--duration", "2", "--stats-format", "json", "-m", "x"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunOptions options = stream_run(receiver.port(), args);
        options.timeout_ms = 20000;
        RunResult result = run_binary(options);
        receiver.finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        long long stored = 0;
        for (const auto& peer : receiver.peers_) {
            stored += static_cast<long long>(lines(peer.data).size());
        }
        const long long sent = json_number(result.out, "sent");
        const long long in_doubt = json_number(result.out, "in_doubt");
        ASSERT_GT(sent, 0) << result.out;
        EXPECT_LE(in_doubt * 6, row.connections * largest_send_buffer()) << result.out;
        // Once the sender was gone its kernel delivered the rest.
        EXPECT_EQ(stored, sent + in_doubt) << result.out;
    }
}

// A connection lost in the middle of a marked run leaves records in doubt before the last
// ones, which went on the new session: the last number sent is the run's last, not the count
// of records sent after the first number. Over one connection and over a loop for each of
// four.
TEST(Connections, TheLastSequenceAfterAReconnectIsTheLastNumberSent) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"one connection", {}},
        {"a loop per connection", {"--connections", "4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As above: a small window and shares larger than the kernel holds, so that the cut
        // leaves records in doubt.
        const int window = 65536;
        ManyConnectionsReceiver receiver(20000, "", window);
        const long count = 100000;
        const long share_bytes = 2 * (largest_send_buffer() + 2 * window + 20000);
        const std::string message(static_cast<size_t>(share_bytes / (count / 4) + 1), 'x');
        std::vector<std::string> args = {"--reconnect", "--count", std::to_string(count), "--mark",
                                         "--run-id",    "r4",      "--stats-format",      "json",
                                         "-m",          message};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunOptions options = stream_run(receiver.port(), args);
        options.timeout_ms = 30000;
        RunResult result = run_binary(options);
        usleep(200000);
        receiver.finish();
        EXPECT_EQ(result.exit_code, kRecordsInDoubt) << result.out << result.err;
        const long long in_doubt = json_number(result.out, "in_doubt");
        ASSERT_GT(in_doubt, 0) << result.out;
        EXPECT_LT(json_number(result.out, "last_in_doubt"), count) << result.out;
        EXPECT_EQ(json_number(result.out, "sent") + in_doubt, count) << result.out;
        EXPECT_EQ(json_number(result.out, "first_sequence"), 1) << result.out;
        EXPECT_EQ(json_number(result.out, "last_sequence"), count) << result.out;
        // The record of that number arrived.
        const std::string last_mark = " vesp1.r4." + std::to_string(count) + ".";
        bool found = false;
        for (const auto& peer : receiver.peers_) {
            found = found || peer.data.find(last_mark) != std::string::npos;
        }
        EXPECT_TRUE(found);
    }
}

// A receiver that takes some connections and closes the others as soon as it takes them,
// with records on them or not yet: those records are not counted sent, and the run does not
// end with 0, over one connection, one loop for all connections and a loop for each. Shares
// of 4000 records of 3000 bytes are more than the kernels hold, so a send sees the drop; a
// paced run of three records gives the receiver time to drop before the last one, which the
// end of the run then sees. With --reconnect nothing of a stream goes again: the run ends
// with 164, or with 166 when a connection is dropped again and again.
TEST(Connections, ConnectionsTheReceiverDropsAfterTakingThemAreNotCountedSent) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int connections;
        int kept;
        int code;
    };
    const std::string long_message(3000, 'x');
    const Row rows[] = {
        {"one connection", {"--rate", "10", "--count", "3", "-m", "x"}, 1, 0, kSendFailed},
        {"a loop per connection", {"--count", "16000", "-m", long_message}, 4, 2, kSendFailed},
        {"one loop over four",
         {"--rate", "100000000", "--count", "16000", "-m", long_message},
         4,
         2,
         kSendFailed},
        {"one connection, reconnect",
         {"--reconnect", "--rate", "10", "--count", "3", "-m", "x"},
         1,
         0,
         kRecordsInDoubt},
        {"a loop per connection, reconnect",
         {"--reconnect", "--count", "16000", "-m", long_message},
         4,
         2,
         kNoProgress},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManyConnectionsReceiver receiver;
        receiver.keep_at_most(static_cast<size_t>(row.kept));
        std::vector<std::string> args = {"--connections", std::to_string(row.connections),
                                         "--sequence", "--stats-format", "json"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunOptions options = stream_run(receiver.port(), args);
        options.timeout_ms = 30000;
        RunResult result = run_binary(options);
        receiver.finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        long long stored = 0;
        for (const auto& peer : receiver.peers_) {
            stored += static_cast<long long>(lines(peer.data).size());
        }
        // Nothing counts as sent that did not arrive; what is in doubt may have (the other
        // loops stopped in the middle of their sends when one failed).
        const long long sent = json_number(result.out, "sent");
        const long long in_doubt = json_number(result.out, "in_doubt");
        EXPECT_LE(sent, stored) << result.out;
        EXPECT_LE(stored, sent + in_doubt) << result.out;
        EXPECT_GT(in_doubt, 0) << result.out;
        // No record of a dropped connection counts as sent.
        const std::string before = result.out.substr(0, result.out.find('{'));
        JsonValue stats;
        ASSERT_TRUE(parse_json(result.out.substr(before.size()), &stats)) << result.out;
        for (int c = row.kept; c < row.connections; ++c) {
            EXPECT_EQ(stats["connections"][static_cast<size_t>(c)]["sent"].whole(), 0u)
                << "connection " << c + 1 << ": " << result.out;
        }
        if (row.code == kRecordsInDoubt) {
            EXPECT_EQ(sent + in_doubt, 3) << result.out;
            EXPECT_EQ(before, "");
            continue;
        }
        // Each connection named is one that the receiver dropped (a drop that a send sees
        // fails the run without a line of its own, as a failed send does).
        const std::string total = std::to_string(row.connections);
        const std::regex named(row.code == kSendFailed
                                   ? "The receiver ended connection ([0-9]+) of " + total +
                                         " before it had every record\\."
                                   : "Connection ([0-9]+) of " + total +
                                         " was lost 5 times in a row before the receiver took "
                                         "any of its records\\.");
        size_t count = 0;
        for (const std::string& line : lines(before)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, named)) << result.out;
            EXPECT_GT(std::stoi(match[1]), row.kept);
            ++count;
        }
        EXPECT_GE(count, row.code == kNoProgress ? 1u : 0u);
    }
}

// A TLS receiver that stops reading and resets the connection: what its kernel held unread is
// gone, and nothing counts as sent that it did not read. It writes the lines it read.
constexpr char kTlsResetPeer[] = R"(
import os, socket, ssl, struct, sys
cert, key, port_file, result_file = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(20)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
connection, _ = listener.accept()
session = context.wrap_socket(connection, server_side=True)
session.settimeout(20)
data = b""
while len(data) < 200000:
    chunk = session.recv(65536)
    if not chunk:
        break
    data += chunk
session.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
session.close()
with open(result_file, "w") as f:
    f.write(str(data.count(b"\n")))
)";

TEST(Connections, ATlsConnectionResetInTheMiddleCountsNothingItsReceiverDidNotRead) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    TempFolder folder("vesp-tls-reset");
    RunOptions peer_options;
    peer_options.executable = "python3";
    peer_options.args = {"-c",
                         kTlsResetPeer,
                         files->server_cert,
                         files->server_key,
                         folder.path() + "/port",
                         folder.path() + "/result"};
    peer_options.timeout_ms = 30000;
    BinaryProcess peer(peer_options);
    std::string port;
    ASSERT_TRUE(
        wait_until([&] { return !(port = read_file(folder.path() + "/port")).empty(); }, 10000));
    RunOptions options;
    options.args = {
        "--tls",          "--ca-file", files->ca, "--framing", "lf",        "-h",
        "127.0.0.1",      "-u",        port,      "--count",   "100000000", "--sequence",
        "--stats-format", "json",      "-m",      "x"};
    options.timeout_ms = 20000;
    RunResult result = run_binary(options);
    peer.finish();
    EXPECT_EQ(result.exit_code, kSendFailed) << result.out << result.err;
    const std::string lines_read = read_file(folder.path() + "/result");
    ASSERT_FALSE(lines_read.empty());
    const long long read = std::stoll(lines_read);
    const long long sent = json_number(result.out, "sent");
    const long long in_doubt = json_number(result.out, "in_doubt");
    ASSERT_GE(sent, 0) << result.out;
    EXPECT_LE(sent, read) << result.out;
    EXPECT_GE(sent + in_doubt, read) << result.out;
}

}  // namespace
}  // namespace vesp

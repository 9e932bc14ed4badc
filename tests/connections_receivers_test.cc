// Many connections of one run into a private rsyslogd (imtcp, imtcp over TLS, imrelp) and
// syslog-ng (network() over TCP and TLS): every record stored once, spread over the
// connections as documented, each connection seen by the receiver with its own source port;
// and a receiver restarted during a run with --reconnect.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "json_value.h"
#include "tls_certificates.h"

namespace vesp {
namespace {

enum class Receiver { kRsyslog, kSyslogNg };

void PrintTo(Receiver receiver, std::ostream* out) {
    *out << (receiver == Receiver::kRsyslog ? "Rsyslog" : "SyslogNg");
}

// The message, one record per line.
constexpr char kRsyslogTemplate[] = "%msg%\\n";
constexpr char kSyslogNgTemplate[] = "$MSG\\n";
constexpr int kStartAttempts = 3;
// Records of the restart test that a receiver's socket buffers may hold when it stops.
constexpr long long kReceiveBufferRecords = 64;
constexpr int kReadyTimeoutMs = 8000;

std::string syslog_ng_folder() {
    if (const char* folder = std::getenv("VESP_SYSLOG_NG_DIR")) {
        return folder;
    }
    return VESP_SYSLOG_NG_DIR;
}

bool accepts(uint16_t port) {
    Endpoint endpoint;
    endpoint.type = SOCK_STREAM;
    endpoint.port = port;
    return send_to(endpoint, "");
}

class ConnectionsReceiverTest : public ::testing::TestWithParam<Receiver> {
  protected:
    void SetUp() override {
        files_ = tls_files();
        ASSERT_NE(files_, nullptr);
        ASSERT_FALSE(folder_.path().empty());
        messages_ = folder_.path() + "/messages";
        log_ = folder_.path() + "/daemon.log";
        for (uint16_t* port : {&tcp_port_, &tls_port_, &relp_port_, &limited_port_}) {
            *port = free_port(AF_INET, SOCK_STREAM);
            ASSERT_NE(*port, 0);
        }
        ASSERT_TRUE(start_receiver()) << read_file(log_);
    }
    void TearDown() override { daemon_.stop(); }

    bool rsyslog() const { return GetParam() == Receiver::kRsyslog; }

    bool start_receiver() {
        return start_until_ready(
            daemon_, [this] { start(); },
            // The TLS and RELP inputs are seen listening, not probed: under load, runs failed
            // with a connection reset by rsyslogd right after failed probes of those.
            [this] {
                return listening("/proc/net/tcp", tls_port_) &&
                       (!rsyslog() || listening("/proc/net/tcp", relp_port_)) &&
                       (rsyslog() || listening("/proc/net/tcp", limited_port_)) &&
                       accepts(tcp_port_);
            },
            kStartAttempts, kReadyTimeoutMs);
    }

    // The numbers of the records of `token` stored so far, each as often as it was stored.
    std::multiset<long> stored(const std::string& token) const {
        std::multiset<long> result;
        const std::regex record("^ ?([0-9]+) " + token + "$");
        for (const std::string& line : split(read_file(messages_), '\n')) {
            std::smatch m;
            if (std::regex_match(line, m, record)) {
                result.insert(std::stol(m[1]));
            }
        }
        return result;
    }

    std::multiset<long> wait_for(const std::string& token, size_t count) const {
        wait_until([&] { return stored(token).size() >= count; }, 15000);
        return stored(token);
    }

    // A run during which the receiver is stopped, 1.5 s in, and started again.
    RunResult run_across_a_restart(const RunOptions& options) {
        BinaryProcess sender(options);
        usleep(1500000);
        daemon_.stop();
        EXPECT_TRUE(start_receiver()) << read_file(log_);
        return sender.finish();
    }

    Daemon daemon_;
    uint16_t tcp_port_ = 0;
    uint16_t tls_port_ = 0;
    uint16_t relp_port_ = 0;
    uint16_t limited_port_ = 0;  // syslog-ng only: an input that takes two connections
    const TlsFiles* files_ = nullptr;
    std::string log_;

  private:
    void start() {
        std::string program;
        if (rsyslog()) {
            program = find_program("rsyslogd");
        } else {
            const std::string unpacked = syslog_ng_folder() + "/bin/syslog-ng";
            program = access(unpacked.c_str(), X_OK) == 0 ? unpacked : find_program("syslog-ng");
        }
        ASSERT_FALSE(program.empty()) << "no receiver program";
        const std::string& dir = folder_.path();
        const std::string conf = dir + "/receiver.conf";
        std::ofstream out(conf);
        if (rsyslog()) {
            std::filesystem::create_directories(dir + "/state");
            out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
                << "module(load=\"imtcp\" maxSessions=\"2000\")\n"
                << "module(load=\"imrelp\")\n"
                << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp_port_ << "\")\n"
                << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tls_port_
                << "\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\" "
                << "streamDriver.authMode=\"anon\" streamDriver.CAFile=\"" << files_->ca
                << "\" streamDriver.CertFile=\"" << files_->server_cert
                << "\" streamDriver.KeyFile=\"" << files_->server_key << "\")\n"
                << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << relp_port_
                << "\" maxDataSize=\"8192\")\n"
                << "template(name=\"fields\" type=\"string\" string=\"" << kRsyslogTemplate
                << "\")\n"
                << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"fields\")\n";
        } else {
            out << "@version: current\n"
                << "options { use-dns(no); };\n"
                << "source inputs {\n"
                << "  network(ip(\"127.0.0.1\") port(" << tcp_port_
                << ") transport(\"tcp\") max-connections(2000));\n"
                << "  network(ip(\"127.0.0.1\") port(" << limited_port_
                << ") transport(\"tcp\") max-connections(2));\n"
                << "  network(ip(\"127.0.0.1\") port(" << tls_port_
                << ") transport(\"tls\") max-connections(2000) tls(key-file(\""
                << files_->server_key << "\") cert-file(\"" << files_->server_cert
                << "\") peer-verify(optional-untrusted)));\n"
                << "};\n"
                << "destination messages { file(\"" << messages_ << "\" template(\""
                << kSyslogNgTemplate << "\")); };\n"
                << "log { source(inputs); destination(messages); };\n";
        }
        out.close();
        ASSERT_TRUE(
            daemon_.start(receiver_command(rsyslog(), program, conf, dir), {"TZ=UTC0"}, log_));
    }

    TempFolder folder_{"vesp-connections"};
    std::string messages_;
};

// The socket inodes that process `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
        if (!link_error && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// The connections established to `port` of 127.0.0.1 now, as the kernel lists them: on the
// sender's side, those of process `sender` only (other tests run at the same time and may
// reach the same port number of a receiver of their own); or, with `sender` 0, on the
// receiver's, which also holds the test's readiness probes until it has read their end.
// Each connection counts once: a table read while other tests open and close many
// connections may list a line twice.
size_t established(uint16_t port, pid_t sender) {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    const std::set<std::string> inodes =
        sender > 0 ? socket_inodes(sender) : std::set<std::string>();
    std::set<std::string> seen;  // the other end of each connection
    std::istringstream table(read_file("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues, timer, retransmits, uid, timeouts, inode;
        fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >>
            timeouts >> inode;
        if (state != "01") {
            continue;
        }
        if (sender > 0 ? to == local && inodes.count(inode) > 0 : from == local) {
            seen.insert(sender > 0 ? from : to);
        }
    }
    return seen.size();
}

// 50 connections over each transport: every record stored once, and the receiver holding
// 50 connections from the run at once.
TEST_P(ConnectionsReceiverTest, FiftyConnectionsOverEachTransport) {
    struct Row {
        const char* token;
        std::vector<std::string> args;
        uint16_t port;
        bool rsyslog_only;
    };
    const Row rows[] = {
        {"conn-tcp", {"-t", "--framing", "lf"}, tcp_port_, false},
        {"conn-tls", {"--tls", "--framing", "lf", "--ca-file", files_->ca}, tls_port_, false},
        {"conn-relp", {"--relp"}, relp_port_, true},
    };
    constexpr long kCount = 5000;
    // Paced over about a second, so that the connections are there to be counted; and as
    // fast as it goes, a loop per connection.
    for (const Row& row : rows) {
        for (const bool paced : {true, false}) {
            if (row.rsyslog_only && !rsyslog()) {
                continue;
            }
            const std::string token = std::string(row.token) + (paced ? "" : "-fast");
            SCOPED_TRACE(token);
            RunOptions options;
            options.args = row.args;
            options.args.insert(options.args.end(),
                                {"-h", "127.0.0.1", "-u", std::to_string(row.port), "--connections",
                                 "50", "--count", std::to_string(kCount), "--sequence", "-r",
                                 "loadgen", "--stats", "-m", token});
            if (paced) {
                options.args.insert(options.args.end(), {"--rate", "5000"});
            }
            options.timeout_ms = 30000;
            BinaryProcess sender(options);
            size_t most = 0;
            size_t received = 0;
            if (paced) {
                wait_until(
                    [&] {
                        most = std::max(most, established(row.port, sender.pid()));
                        received = std::max(received, established(row.port, 0));
                        return most >= 50 && received >= 50;
                    },
                    5000);
            }
            RunResult result = sender.finish();
            EXPECT_EQ(result.exit_code, 0) << result.out << result.err << "receiver's log:\n"
                                           << read_file(log_);
            EXPECT_EQ(result.out.rfind("records sent: 5000, ", 0), 0u) << result.out;
            EXPECT_NE(result.out.find(", refused: 0,"), std::string::npos) << result.out;
            if (std::string(row.token) == "conn-relp") {
                EXPECT_NE(result.out.find(", acknowledged: 5000,"), std::string::npos)
                    << result.out;
            }
            if (paced) {
                EXPECT_EQ(most, 50u) << "connections the run held at once";
                EXPECT_GE(received, 50u) << "connections the receiver held at once";
            }
            const std::multiset<long> records = wait_for(token, kCount);
            ASSERT_EQ(records.size(), static_cast<size_t>(kCount));
            EXPECT_EQ(std::set<long>(records.begin(), records.end()).size(), records.size());
            EXPECT_EQ(*records.begin(), 1);
            EXPECT_EQ(*records.rbegin(), kCount);
        }
    }
}

// The receiver is restarted in the middle of a run: the records stored and those counted in
// doubt account for every record. Counted sent means acknowledged by the receiver's kernel: a
// receiver that stops with records in its socket buffer loses them (syslog-ng does, a record
// or so), so those may be missing, but only from right before the loss.
TEST_P(ConnectionsReceiverTest, RestartedDuringARunWithReconnect) {
    RunOptions options;
    options.args = {"-t",
                    "--framing",
                    "lf",
                    "-h",
                    "127.0.0.1",
                    "-u",
                    std::to_string(tcp_port_),
                    "--connections",
                    "4",
                    "--reconnect",
                    "--rate",
                    "4000",
                    "--duration",
                    "4",
                    "--sequence",
                    "-r",
                    "loadgen",
                    "--stats-format",
                    "json",
                    "-m",
                    "restart"};
    options.timeout_ms = 30000;
    RunResult result = run_across_a_restart(options);
    const long long sent = json_number(result.out, "sent");
    const long long in_doubt = json_number(result.out, "in_doubt");
    const long long first_in_doubt = json_number(result.out, "first_in_doubt");
    ASSERT_GE(sent, 0) << result.out;
    EXPECT_GE(json_number(result.out, "reconnects"), 4) << result.out;
    EXPECT_EQ(result.exit_code, in_doubt > 0 ? 164 : 0) << result.out << result.err;
    const std::multiset<long> records = wait_for("restart", sent);
    const std::set<long> numbers(records.begin(), records.end());
    EXPECT_EQ(numbers.size(), records.size()) << "a record stored twice";
    const long long composed = sent + in_doubt;
    EXPECT_LE(static_cast<long long>(numbers.size()), composed) << result.out;
    EXPECT_LE(*numbers.rbegin(), static_cast<long>(composed));
    std::vector<long> missing;
    for (long n = 1; n <= static_cast<long>(composed); ++n) {
        if (numbers.count(n) == 0) {
            missing.push_back(n);
        }
    }
    std::ostringstream text;
    for (long n : missing) {
        text << n << " ";
    }
    std::cout << "restart: " << result.out << "missing: " << text.str() << "\n";
    EXPECT_LE(static_cast<long long>(missing.size()), in_doubt + kReceiveBufferRecords)
        << text.str();
    for (long n : missing) {
        EXPECT_GE(n + kReceiveBufferRecords, first_in_doubt)
            << "record " << n << " was acknowledged long before the loss";
    }
    if (rsyslog()) {
        // rsyslogd reads what it has been sent before it stops.
        EXPECT_GE(static_cast<long long>(numbers.size()), sent) << "missing: " << text.str();
    }
}

// syslog-ng with an input that takes two connections accepts the others and drops them: the
// records on those are not counted sent, and the run does not end with 0; exactly what it
// stored counts as sent. rsyslogd's imtcp has no such limit of its own per input.
TEST_P(ConnectionsReceiverTest, ConnectionsBeyondTheReceiversLimitAreNotCountedSent) {
    if (rsyslog()) {
        GTEST_SKIP() << "an input limit of syslog-ng";
    }
    struct Row {
        const char* token;
        std::vector<std::string> args;
        int code;
    };
    const Row rows[] = {{"limited", {}, 110}, {"limited-reconnect", {"--reconnect"}, 164}};
    constexpr long kCount = 6000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        RunOptions options;
        options.args = {"-t",
                        "--framing",
                        "lf",
                        "-h",
                        "127.0.0.1",
                        "-u",
                        std::to_string(limited_port_),
                        "--connections",
                        "6",
                        "--count",
                        std::to_string(kCount),
                        "--sequence",
                        "-r",
                        "loadgen",
                        "--stats-format",
                        "json",
                        "-m",
                        row.token};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.timeout_ms = 30000;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        const long long sent = json_number(result.out, "sent");
        const long long in_doubt = json_number(result.out, "in_doubt");
        ASSERT_GT(sent, 0) << result.out;
        EXPECT_GT(in_doubt, 0) << result.out;
        if (row.code == 164) {
            EXPECT_EQ(sent + in_doubt, kCount) << result.out;
        }
        wait_for(row.token, static_cast<size_t>(sent));
        // A moment more, so that records stored beyond those counted would be seen.
        usleep(300000);
        const std::multiset<long> records = stored(row.token);
        EXPECT_EQ(static_cast<long long>(records.size()), sent) << result.out;
        EXPECT_EQ(std::set<long>(records.begin(), records.end()).size(), records.size());
    }
    EXPECT_NE(read_file(log_).find("rejecting connection"), std::string::npos) << read_file(log_);
}

// RELP's receiver is restarted in the middle of a run: what the lost sessions took and had
// not answered goes again on the new ones, so every record is stored, some of them twice (a
// receiver may store a record and stop before it answers), and the run ends with 0.
using RelpReceiverTest = ConnectionsReceiverTest;

TEST_P(RelpReceiverTest, RestartedDuringARunWithReconnectLosesNothing) {
    struct Row {
        const char* token;
        std::vector<std::string> shape;
    };
    // One loop for all connections, paced; and a loop per connection, as fast as it goes,
    // for a time so that the restart falls within it however fast the machine.
    const Row rows[] = {{"paced", {"--rate", "4000", "--count", "16000"}},
                        {"unpaced", {"--duration", "5"}}};
    constexpr size_t kConnections = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        RunOptions options;
        options.args = {"--relp",
                        "-h",
                        "127.0.0.1",
                        "-u",
                        std::to_string(relp_port_),
                        "--connections",
                        std::to_string(kConnections),
                        "--reconnect",
                        "--sequence",
                        "-r",
                        "loadgen",
                        "--stats-format",
                        "json",
                        "-m",
                        row.token};
        options.args.insert(options.args.end(), row.shape.begin(), row.shape.end());
        options.timeout_ms = 60000;
        RunResult result = run_across_a_restart(options);
        std::cout << "restart: " << result.out;
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        JsonValue stats;
        ASSERT_TRUE(parse_json(result.out, &stats)) << result.out;
        EXPECT_EQ(stats["acknowledged"].whole(), stats["sent"].whole());
        EXPECT_EQ(stats["in_doubt"].whole(), 0u);
        // A run that the restart did not reach proves nothing.
        EXPECT_GE(stats["reconnects"].whole(), kConnections);
        // Record c + kN of the run went on connection c (from 0): each connection's records
        // are the first of its numbers.
        std::set<long> expected;
        for (size_t c = 0; c < kConnections; ++c) {
            const uint64_t sent = stats["connections"][c]["sent"].whole();
            for (uint64_t k = 0; k < sent; ++k) {
                expected.insert(static_cast<long>(c + 1 + k * kConnections));
            }
        }
        const std::multiset<long> records = wait_for(row.token, expected.size());
        const std::set<long> numbers(records.begin(), records.end());
        std::cout << "stored twice: " << records.size() - numbers.size() << "\n";
        EXPECT_EQ(numbers.size(), expected.size());
        EXPECT_TRUE(numbers == expected) << "stored records are not those sent";
        EXPECT_LE(records.size() - numbers.size(), stats["resent"].whole())
            << "stored twice without being sent again";
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, RelpReceiverTest, ::testing::Values(Receiver::kRsyslog));

INSTANTIATE_TEST_SUITE_P(Receivers, ConnectionsReceiverTest,
                         ::testing::Values(Receiver::kRsyslog, Receiver::kSyslogNg));

}  // namespace
}  // namespace vesp

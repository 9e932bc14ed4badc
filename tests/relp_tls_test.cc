// vesp with --relp --tls against the TLS inputs of a private rsyslogd (imrelp with
// tls="on"), with the certificates the tests make: on 127.0.0.1 and ::1, with and without a
// required client certificate, a wildcard certificate, and a plain RELP input; and against
// peers of the test's own that never answer.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "loopback.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 8000;
constexpr int kLogWaitMs = 5000;

class RelpTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = tls_files();
        ASSERT_NE(files_, nullptr);
        ASSERT_FALSE(folder_.path().empty()) << std::strerror(errno);
        const std::string rsyslogd = find_program("rsyslogd");
        ASSERT_FALSE(rsyslogd.empty())
            << "rsyslogd was not found: install the Debian packages rsyslog and rsyslog-relp";
        messages_ = folder_.path() + "/messages";
        log_ = folder_.path() + "/daemon.log";
        for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(start(rsyslogd));
            wait_until([this] { return !daemon_.running() || ready(); }, kReadyTimeoutMs);
            if (daemon_.running() && ready()) {
                return;
            }
            daemon_.stop();
        }
        FAIL() << "imrelp did not take TLS connections after " << kStartAttempts
               << " attempts; its output:\n"
               << read_file(log_);
    }
    void TearDown() override { daemon_.stop(); }

    // Empty while rsyslogd runs; else a line that says so and its output.
    std::string receiver_gone() {
        return daemon_.running() ? "" : "rsyslogd is gone; its output:\n" + read_file(log_);
    }

    // The lines of the receiver's file that hold `token`.
    std::vector<std::string> carrying(const std::string& token) const {
        std::vector<std::string> result;
        for (const std::string& line : split(read_file(messages_), '\n')) {
            if (line.find(token) != std::string::npos) {
                result.push_back(line);
            }
        }
        return result;
    }

    const TlsFiles* files_ = nullptr;
    uint16_t port4_ = 0;          // the server's certificate only, on 127.0.0.1
    uint16_t port6_ = 0;          // the same on ::1
    uint16_t mutual_port_ = 0;    // a client certificate from the test CA required, 127.0.0.1
    uint16_t wildcard_port_ = 0;  // a certificate for *.example.test, 127.0.0.1
    uint16_t plain_port_ = 0;     // plain RELP, no TLS, 127.0.0.1

  private:
    void start(const std::string& rsyslogd) {
        port4_ = free_port(AF_INET, SOCK_STREAM);
        port6_ = free_port(AF_INET6, SOCK_STREAM);
        mutual_port_ = free_port(AF_INET, SOCK_STREAM);
        wildcard_port_ = free_port(AF_INET, SOCK_STREAM);
        plain_port_ = free_port(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(port4_ != 0 && port6_ != 0 && mutual_port_ != 0 && wildcard_port_ != 0 &&
                    plain_port_ != 0);
        const std::string& dir = folder_.path();
        std::filesystem::create_directories(dir + "/state");
        const std::string conf = dir + "/rsyslog.conf";
        std::ofstream out(conf);
        out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
            << "module(load=\"imrelp\" tls.tlslib=\"openssl\")\n";
        const struct {
            const char* address;
            uint16_t port;
            const std::string& cert;
            const char* more;
        } inputs[] = {
            {"127.0.0.1", port4_, files_->server_cert, ""},
            {"::1", port6_, files_->server_cert, ""},
            {"127.0.0.1", mutual_port_, files_->server_cert, " tls.authmode=\"certvalid\""},
            {"127.0.0.1", wildcard_port_, files_->wildcard_cert, ""}};
        for (const auto& i : inputs) {
            out << "input(type=\"imrelp\" address=\"" << i.address << "\" port=\"" << i.port
                << "\" tls=\"on\" tls.cacert=\"" << files_->ca << "\" tls.mycert=\"" << i.cert
                << "\" tls.myprivkey=\"" << files_->server_key << "\"" << i.more << ")\n";
        }
        out << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << plain_port_ << "\")\n";
        out << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
            << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"raw\")\n";
        out.close();
        std::remove(messages_.c_str());
        ASSERT_TRUE(daemon_.start({rsyslogd, "-n", "-f", conf, "-i", dir + "/rsyslogd.pid"},
                                  {"TZ=UTC0"}, log_));
    }

    // The TLS inputs are seen listening in the kernel's tables rather than probed with bare
    // connections closed before any handshake: on a loaded machine rsyslogd was once gone
    // right after such probes, and the rows then failed for a receiver that was not there.
    bool ready() const {
        return listening("/proc/net/tcp", port4_) && listening("/proc/net/tcp6", port6_) &&
               listening("/proc/net/tcp", mutual_port_) &&
               listening("/proc/net/tcp", wildcard_port_) &&
               send_to({AF_INET, SOCK_STREAM, plain_port_, ""}, "");
    }

    TempFolder folder_{"vesp-relp-tls"};
    std::string messages_;
    std::string log_;
    Daemon daemon_;
};

// Each success is one record logged once, over IPv4 and IPv6, with or without a client
// certificate; each failure has the code and the diagnostic of --tls alone, and nothing
// logged.
TEST_F(RelpTlsTest, EachSendArrivesOnceAndEveryFailureLogsNothing) {
    const TlsFiles& f = *files_;
    const std::string p4 = std::to_string(port4_);
    const std::string p6 = std::to_string(port6_);
    const std::string mutual = std::to_string(mutual_port_);
    const std::string wildcard = std::to_string(wildcard_port_);
    const std::string plain = std::to_string(plain_port_);
    const std::vector<std::string> client = {"--cert", f.client_cert, "--key", f.client_key};
    const std::vector<std::string> ca = {"--ca-file", f.ca};
    struct Row {
        std::string token;
        std::vector<std::string> args;  // after --relp --tls, before -m
        int code;
        // The first line of standard output; for 143, its start.
        std::string diagnostic;
        std::string warning;  // standard error before the error line
    };
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Row> rows = {
        // The server verified, no client certificate: the common setup.
        {"relptls-server-only", with({"-h", "localhost", "-u", p4}, ca), 0, "", ""},
        {"relptls-address", with({"-h", "127.0.0.1", "-u", p4}, ca), 0, "", ""},
        {"relptls-ipv6", with({"-h", "::1", "-u", p6}, ca), 0, "", ""},
        {"relptls-ipv6-named", with({"-h", "::1", "--server-name", "localhost", "-u", p6}, ca), 0,
         "", ""},
        {"relptls-client", with(with({"-h", "localhost", "-u", p4}, ca), client), 0, "", ""},
        {"relptls-mutual", with(with({"-h", "localhost", "-u", mutual}, ca), client), 0, "", ""},
        {"relptls-wildcard",
         with({"-h", "127.0.0.1", "--server-name", "logs.example.test", "-u", wildcard}, ca), 0, "",
         ""},
        {"relptls-wildcard-deeper",
         with({"-h", "127.0.0.1", "--server-name", "a.logs.example.test", "-u", wildcard}, ca), 144,
         "TLS peer not verified: hostname mismatch, the name checked was a.logs.example.test", ""},
        {"relptls-mutual-refused",
         with(with({"-h", "localhost", "-u", mutual}, ca),
              {"--cert", f.other_ca_client, "--key", f.client_key}),
         143, "TLS handshake failed: ", ""},
        {"relptls-mutual-none", with({"-h", "localhost", "-u", mutual}, ca), 143,
         "TLS handshake failed: ", ""},
        {"relptls-other-ca", with({"-h", "localhost", "-u", p4, "--ca-file", f.other_ca}, client),
         144, "TLS peer not verified: self-signed certificate in certificate chain", ""},
        {"relptls-system-store",
         {"-h", "localhost", "-u", p4},
         144,
         "TLS peer not verified: self-signed certificate in certificate chain",
         ""},
        {"relptls-wrong-name",
         with({"-h", "127.0.0.1", "--server-name", "other.example", "-u", p4}, ca), 144,
         "TLS peer not verified: hostname mismatch, the name checked was other.example", ""},
        {"relptls-no-ca-file",
         {"-h", "localhost", "-u", p4, "--ca-file", f.folder + "/none.pem"},
         141,
         "TLS file not loaded: CA file " + f.folder + "/none.pem: No such file or directory",
         ""},
        {"relptls-garbage-ca",
         {"-h", "localhost", "-u", p4, "--ca-file", f.garbage},
         141,
         "TLS file not loaded: CA file " + f.garbage + ": no PEM certificate in it",
         ""},
        {"relptls-encrypted-key",
         with({"-h", "localhost", "-u", p4, "--cert", f.client_cert, "--key", f.encrypted_key}, ca),
         141,
         "TLS file not loaded: key file " + f.encrypted_key +
             ": the key is encrypted, and vesp asks for no passphrase",
         ""},
        // A plain RELP receiver takes the ClientHello for a RELP frame: a failed handshake.
        {"relptls-plain-receiver", with({"-h", "localhost", "-u", plain}, ca), 143,
         "TLS handshake failed: ", ""},
        // Not checked at all, but the name still goes as SNI.
        {"relptls-no-verify",
         {"-h", "127.0.0.1", "--server-name", "other.example", "-u", p4, "--no-verify"},
         0,
         "",
         "Warning: the TLS peer was not verified (--no-verify).\n"},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"--relp", "--tls"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.args.insert(options.args.end(), {"-m", row.token + " said 50%"});
        options.environment = {"TZ=UTC0"};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code)
            << row.token << ": " << result.out << result.err << receiver_gone();
        if (row.code == 0) {
            EXPECT_EQ(result.out, "") << row.token;
            EXPECT_EQ(result.err, row.warning) << row.token;
            wait_until([&] { return !carrying(row.token + " ").empty(); }, kLogWaitMs);
            EXPECT_EQ(carrying(row.token + " "),
                      std::vector<std::string>{"<14>" + row.token + " said 50%"})
                << row.token;
        } else {
            const std::string first = result.out.substr(0, result.out.find('\n'));
            if (row.code == 143) {
                EXPECT_EQ(first.substr(0, row.diagnostic.size()), row.diagnostic) << row.token;
                EXPECT_GT(first.size(), row.diagnostic.size() + 10) << row.token;
            } else {
                EXPECT_EQ(first, row.diagnostic) << row.token;
            }
            EXPECT_EQ(result.err, std::string("Error: ") +
                                      (row.code == 141   ? "Invalid TLS certificate or key file"
                                       : row.code == 143 ? "Error in TLS handshake"
                                                         : "Error verifying the TLS peer") +
                                      ".\n")
                << row.token;
        }
    }
    // Every failure is known by now: the successes were logged after them or before.
    for (const Row& row : rows) {
        if (row.code != 0) {
            EXPECT_TRUE(carrying(row.token + " ").empty()) << row.token;
        }
    }
}

// Many records over TLS, to each input: every one logged exactly once and in order.
TEST_F(RelpTlsTest, ManyRecordsArriveOnceInOrder) {
    const TlsFiles& f = *files_;
    const struct {
        std::string token;
        std::vector<std::string> args;
    } runs[] = {
        {"relptls-many4", {"-h", "localhost", "-u", std::to_string(port4_)}},
        {"relptls-many6", {"-h", "::1", "-u", std::to_string(port6_)}},
        {"relptls-manymutual",
         {"-h", "localhost", "-u", std::to_string(mutual_port_), "--cert", f.client_cert, "--key",
          f.client_key}},
    };
    constexpr int kRecords = 20000;
    for (const auto& run : runs) {
        RunOptions options;
        options.args = {
            "--relp",     "--tls",   "--ca-file", f.ca,     "--count", std::to_string(kRecords),
            "--sequence", "--stats", "-m",        run.token};
        options.args.insert(options.args.end(), run.args.begin(), run.args.end());
        options.timeout_ms = 30000;
        // On a loaded machine imrelp now and then resets a new TLS connection in its
        // handshake, before any record; such a run sent nothing and is made again, at most
        // twice.
        RunResult result = run_binary(options);
        for (int again = 0; again < 2 && result.exit_code == 143; ++again) {
            result = run_binary(options);
        }
        EXPECT_EQ(result.exit_code, 0) << run.token << ": " << result.out << result.err;
        EXPECT_EQ(result.out.substr(0, result.out.find(", bytes")),
                  "records sent: 20000, acknowledged: 20000, refused: 0")
            << run.token;
        wait_until([&] { return carrying(run.token).size() >= kRecords; }, kLogWaitMs);
        const std::vector<std::string> logged = carrying(run.token);
        ASSERT_EQ(logged.size(), static_cast<size_t>(kRecords)) << run.token;
        for (int i = 0; i < kRecords; ++i) {
            ASSERT_EQ(logged[static_cast<size_t>(i)],
                      "<14>" + std::to_string(i + 1) + " " + run.token)
                << run.token;
        }
    }
}

// The name to check goes as SNI, also with --no-verify (where --server-name is not ignored
// but names the server, as for --tls); an address never does. Seen on the wire through a relay
// in front of the TLS input.
TEST_F(RelpTlsTest, TheServerNameGoesAsSni) {
    const TlsFiles& f = *files_;
    const struct {
        std::vector<std::string> args;
        bool named;
    } runs[] = {
        {{"-h", "127.0.0.1", "--server-name", "localhost", "--ca-file", f.ca}, true},
        {{"-h", "127.0.0.1", "--server-name", "localhost", "--no-verify"}, true},
        {{"-h", "127.0.0.1", "--ca-file", f.ca}, false},
    };
    for (const auto& run : runs) {
        WireTap tap(port4_);
        RunOptions options;
        options.args = {"--relp", "--tls", "-u", tap.port_text(), "-m", "relptls-sni"};
        options.args.insert(options.args.end(), run.args.begin(), run.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        const std::string wire = tap.client_bytes();
        EXPECT_EQ(wire.find("localhost") != std::string::npos, run.named)
            << ::testing::PrintToString(run.args);
        // And nothing of the record in clear.
        EXPECT_EQ(wire.find("relptls-sni"), std::string::npos);
    }
}

// The key's passphrase is never asked for: with standard input a pipe, the run ends with 141
// and leaves every byte of it unread.
TEST_F(RelpTlsTest, AnEncryptedKeyNeverReadsStandardInput) {
    const TlsFiles& f = *files_;
    RunOptions options;
    options.launcher = {"/bin/sh", "-c",
                        "printf 'secret\\nrecord-2\\nrecord-3\\n' | "
                        "{ \"$0\" \"$@\"; echo \"status $?\"; cat; }"};
    options.args = {"--relp",    "--tls", "-h",     "localhost",   "-u",    std::to_string(port4_),
                    "--ca-file", f.ca,    "--cert", f.client_cert, "--key", f.encrypted_key,
                    "--input",   "-",     "--stats"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "TLS file not loaded: key file " + f.encrypted_key +
                              ": the key is encrypted, and vesp asks for no passphrase\n"
                              "status 141\nsecret\nrecord-2\nrecord-3\n");
    EXPECT_EQ(result.err, "Error: Invalid TLS certificate or key file.\n");
    EXPECT_TRUE(carrying("record-2").empty());
    EXPECT_EQ(result.out.find(f.passphrase), std::string::npos);
}

// Nothing listening is a failed connect, as for --relp and --tls alone; a peer that accepts
// and never answers fails the handshake after its 10 seconds.
TEST(RelpTlsPeers, NothingListeningAndASilentPeer) {
    const std::string closed = std::to_string(closed_tcp_port());
    RunOptions refused;
    refused.args = {"--relp", "--tls", "--no-verify", "-u", closed, "-m", "x"};
    RunResult result = run_binary(refused);
    EXPECT_EQ(result.exit_code, 100) << result.out << result.err;
    EXPECT_EQ(result.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port " + closed + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");

    // The kernel completes the connection; nobody ever reads or writes on it.
    uint16_t port = 0;
    const int listener = bind_loopback(SOCK_STREAM, &port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 1), 0);
    RunOptions silent;
    silent.args = {"--relp", "--tls", "--no-verify", "-u", std::to_string(port), "-m", "x"};
    silent.timeout_ms = 20000;
    result = run_binary(silent);
    close(listener);
    EXPECT_EQ(result.exit_code, 143) << result.out << result.err;
    EXPECT_EQ(result.out,
              "TLS handshake failed: no answer from the peer within 10 seconds\n"
              "Attempted server 127.0.0.1, port " +
                  std::to_string(port) + ".\n");
    EXPECT_GE(result.seconds, 9.5);
    EXPECT_LT(result.seconds, 12.0);
}

}  // namespace
}  // namespace vesp

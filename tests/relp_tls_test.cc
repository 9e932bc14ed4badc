// vesp with --relp --tls against the TLS inputs of a private rsyslogd (imrelp with
// tls="on", librelp's OpenSSL driver), with the certificates the tests make: on 127.0.0.1
// and ::1, with and without a required client certificate.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "tls_certificates.h"

namespace vesp {
namespace {

// librelp's TLS driver never frees the peer's certificate and its permitted-peer list
// (tests/valgrind.sh suppresses the same). In a sanitizer build the leak check is off for
// these runs of the binary only; every other check of the sanitizers stays on.
std::string without_leak_check() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
           ":detect_leaks=0";
}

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
    uint16_t port4_ = 0;        // the server's certificate only, on 127.0.0.1
    uint16_t port6_ = 0;        // the same on ::1
    uint16_t mutual_port_ = 0;  // a client certificate from the test CA required, 127.0.0.1

  private:
    void start(const std::string& rsyslogd) {
        port4_ = free_port(AF_INET, SOCK_STREAM);
        port6_ = free_port(AF_INET6, SOCK_STREAM);
        mutual_port_ = free_port(AF_INET, SOCK_STREAM);
        ASSERT_TRUE(port4_ != 0 && port6_ != 0 && mutual_port_ != 0);
        const std::string& dir = folder_.path();
        std::filesystem::create_directories(dir + "/state");
        const std::string conf = dir + "/rsyslog.conf";
        std::ofstream out(conf);
        out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
            << "module(load=\"imrelp\" tls.tlslib=\"openssl\")\n";
        const struct {
            const char* address;
            uint16_t port;
            const char* more;
        } inputs[] = {{"127.0.0.1", port4_, ""},
                      {"::1", port6_, ""},
                      {"127.0.0.1", mutual_port_, " tls.authmode=\"certvalid\""}};
        for (const auto& i : inputs) {
            out << "input(type=\"imrelp\" address=\"" << i.address << "\" port=\"" << i.port
                << "\" tls=\"on\" tls.cacert=\"" << files_->ca << "\" tls.mycert=\""
                << files_->server_cert << "\" tls.myprivkey=\"" << files_->server_key << "\""
                << i.more << ")\n";
        }
        out << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
            << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"raw\")\n";
        out.close();
        std::remove(messages_.c_str());
        ASSERT_TRUE(daemon_.start({rsyslogd, "-n", "-f", conf, "-i", dir + "/rsyslogd.pid"},
                                  {"TZ=UTC0"}, log_));
    }

    bool ready() const {
        return send_to({AF_INET, SOCK_STREAM, port4_, ""}, "") &&
               send_to({AF_INET6, SOCK_STREAM, port6_, ""}, "") &&
               send_to({AF_INET, SOCK_STREAM, mutual_port_, ""}, "");
    }

    TempFolder folder_{"vesp-relp-tls"};
    std::string messages_;
    std::string log_;
    Daemon daemon_;
};

// Each success is one record logged once, over IPv4 and IPv6; each failure has its code,
// its diagnostic, and nothing logged.
TEST_F(RelpTlsTest, EachSendArrivesOnceAndEveryFailureLogsNothing) {
    const TlsFiles& f = *files_;
    const std::string p4 = std::to_string(port4_);
    const std::string p6 = std::to_string(port6_);
    const std::string mutual = std::to_string(mutual_port_);
    const std::vector<std::string> client = {"--cert", f.client_cert, "--key", f.client_key};
    const std::vector<std::string> ca = {"--ca-file", f.ca};
    struct Row {
        std::string token;
        std::vector<std::string> args;  // after --relp --tls, before -m
        int code;
        // The first line of standard output; for a refusal of the client, its start: under TLS
        // 1.3 the server's alert may come before or after librelp's first read.
        std::string diagnostic;
        std::string warning;  // standard error before the error line
    };
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Row> rows = {
        {"relptls-ipv4", with(with({"-h", "localhost", "-u", p4}, ca), client), 0, "", ""},
        {"relptls-ipv4-named",
         with(with({"-h", "127.0.0.1", "--server-name", "localhost", "-u", p4}, ca), client), 0, "",
         ""},
        {"relptls-ipv6",
         with(with({"-h", "::1", "--server-name", "localhost", "-u", p6}, ca), client), 0, "", ""},
        {"relptls-mutual", with(with({"-h", "localhost", "-u", mutual}, ca), client), 0, "", ""},
        {"relptls-mutual-refused",
         with(with({"-h", "localhost", "-u", mutual}, ca),
              {"--cert", f.other_ca_client, "--key", f.client_key}),
         143, "TLS handshake failed: ", ""},
        {"relptls-mutual-none", with({"-h", "localhost", "-u", mutual, "--no-verify"}, ca), 143,
         "TLS handshake failed: ", ""},
        {"relptls-other-ca", with({"-h", "localhost", "-u", p4, "--ca-file", f.other_ca}, client),
         144, "TLS peer not verified: self-signed certificate in certificate chain.", ""},
        {"relptls-system-store", with({"-h", "localhost", "-u", p4}, client), 144,
         "TLS peer not verified: self-signed certificate in certificate chain.", ""},
        {"relptls-wrong-name",
         with(with({"-h", "127.0.0.1", "--server-name", "other.example", "-u", p4}, ca), client),
         144, "TLS peer not verified: the name is not among the certificate's (localhost).", ""},
        {"relptls-no-ca-file",
         with({"-h", "localhost", "-u", p4, "--ca-file", f.folder + "/none.pem"}, client), 141,
         "TLS file not loaded: " + f.folder + "/none.pem: No such file or directory.", ""},
        {"relptls-garbage-ca", with({"-h", "localhost", "-u", p4, "--ca-file", f.garbage}, client),
         141,
         "TLS file not loaded: Error, CA certificate could not be accessed. Is the file at the "
         "right path? And do we have the permissions?.",
         ""},
        // The name is not checked; librelp still verifies the chain against the CA file.
        {"relptls-no-verify",
         with({"-h", "127.0.0.1", "--server-name", "other.example", "-u", p4, "--no-verify"}, ca),
         0, "", "Warning: the TLS peer was not verified (--no-verify).\n"},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"--relp", "--tls"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.args.insert(options.args.end(), {"-m", row.token + " said 50%"});
        options.environment = {"TZ=UTC0", without_leak_check()};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << row.token << ": " << result.out << result.err;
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
        }
    }
    // Every failure is known by now: the successes were logged after them or before.
    for (const Row& row : rows) {
        if (row.code != 0) {
            EXPECT_TRUE(carrying(row.token + " ").empty()) << row.token;
        }
    }
}

}  // namespace
}  // namespace vesp

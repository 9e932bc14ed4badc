// vesp over TLS against the TLS listeners of a private rsyslogd (imtcp with the ossl driver,
// from rsyslog-openssl) and a private syslog-ng (syslog() with transport("tls")), with the
// certificates the tests make: on 127.0.0.1 and ::1, with and without a client certificate.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "tls_certificates.h"

namespace vesp {
namespace {

enum class Receiver { kRsyslog, kSyslogNg };

void PrintTo(Receiver receiver, std::ostream* out) {
    *out << (receiver == Receiver::kRsyslog ? "Rsyslog" : "SyslogNg");
}

// The TLS inputs of a receiver.
enum class Input {
    kServerOnly4,  // the server's certificate only, on 127.0.0.1
    kServerOnly6,  // the same on ::1
    kMutual,       // a client certificate from the test CA required, on 127.0.0.1
};

struct TlsInput {
    Input input;
    int family;
    bool mutual;
    uint16_t port = 0;
};

// One message as the receiver's template writes it.
struct Logged {
    std::string pri;
    std::string host;
    std::string program;
    std::string msg;
};

constexpr char kRsyslogTemplate[] = "%pri%|%hostname%|%programname%|%msg%\\n";
constexpr char kSyslogNgTemplate[] = "$PRI|$HOST|$PROGRAM|$MSG\\n";
constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 8000;

// True when something accepts TCP connections on `port` of the loopback of `family`.
bool accepts(int family, uint16_t port) {
    Endpoint endpoint;
    endpoint.family = family;
    endpoint.type = SOCK_STREAM;
    endpoint.port = port;
    return send_to(endpoint, "");
}

class TlsInteropTest : public ::testing::TestWithParam<Receiver> {
  protected:
    void SetUp() override {
        files_ = tls_files();
        ASSERT_NE(files_, nullptr);
        ASSERT_FALSE(folder_.path().empty()) << std::strerror(errno);
        messages_ = folder_.path() + "/messages";
        log_ = folder_.path() + "/daemon.log";
        if (start_until_ready(
                daemon_, [this] { start(); }, [this] { return ready(); }, kStartAttempts,
                kReadyTimeoutMs)) {
            return;
        }
        if (HasFatalFailure()) {
            return;
        }
        FAIL() << "the receiver's TLS inputs did not take connections after " << kStartAttempts
               << " attempts; its output:\n"
               << read_file(log_);
    }
    void TearDown() override { daemon_.stop(); }

    bool rsyslog() const { return GetParam() == Receiver::kRsyslog; }

    uint16_t port_of(Input input) const {
        for (const TlsInput& i : inputs_) {
            if (i.input == input) {
                return i.port;
            }
        }
        return 0;
    }

    std::vector<Logged> carrying(const std::string& token) const {
        std::vector<Logged> result;
        for (const std::string& line : split(read_file(messages_), '\n')) {
            std::vector<std::string> f = split(line, '|');
            if (f.size() == 4 && line.find(token) != std::string::npos) {
                result.push_back({f[0], f[1], f[2], f[3]});
            }
        }
        return result;
    }

    std::string dump() const { return "messages written:\n" + read_file(messages_); }

    const TlsFiles* files_ = nullptr;

  private:
    void start() {
        std::string program;
        if (rsyslog()) {
            program = find_program("rsyslogd");
            ASSERT_FALSE(program.empty()) << "rsyslogd was not found: install the Debian "
                                             "packages rsyslog and rsyslog-openssl";
        } else {
            const std::string unpacked = syslog_ng_folder() + "/bin/syslog-ng";
            program = access(unpacked.c_str(), X_OK) == 0 ? unpacked : find_program("syslog-ng");
            ASSERT_FALSE(program.empty())
                << "syslog-ng was not found in " << syslog_ng_folder()
                << "/bin, PATH, /usr/sbin or /sbin; run scripts/unpack-syslog-ng.sh "
                << syslog_ng_folder() << " (scripts/run-tests.sh does)";
        }
        inputs_ = {{Input::kServerOnly4, AF_INET, false},
                   {Input::kServerOnly6, AF_INET6, false},
                   {Input::kMutual, AF_INET, true}};
        for (TlsInput& input : inputs_) {
            input.port = free_port(input.family, SOCK_STREAM);
            ASSERT_NE(input.port, 0);
        }
        std::remove(messages_.c_str());
        const std::string& dir = folder_.path();
        const std::string conf = dir + "/receiver.conf";
        std::ofstream out(conf);
        if (rsyslog()) {
            write_rsyslog_configuration(out);
        } else {
            write_syslog_ng_configuration(out);
        }
        out.close();
        const std::vector<std::string> argv = receiver_command(rsyslog(), program, conf, dir);
        ASSERT_TRUE(daemon_.start(argv, {"TZ=UTC0"}, log_));
    }

    // x509/certvalid: a client certificate that chains to the CA file is required.
    void write_rsyslog_configuration(std::ofstream& out) const {
        const std::string& dir = folder_.path();
        std::filesystem::create_directories(dir + "/state");
        out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
            << "module(load=\"imtcp\")\n";
        for (const TlsInput& i : inputs_) {
            out << "input(type=\"imtcp\" address=\"" << loopback_text(i.family) << "\" port=\""
                << i.port << "\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\" "
                << "streamDriver.authMode=\"" << (i.mutual ? "x509/certvalid" : "anon")
                << "\" streamDriver.CAFile=\"" << files_->ca << "\" streamDriver.CertFile=\""
                << files_->server_cert << "\" streamDriver.KeyFile=\"" << files_->server_key
                << "\")\n";
        }
        out << "template(name=\"fields\" type=\"string\" string=\"" << kRsyslogTemplate << "\")\n"
            << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"fields\")\n";
    }

    // syslog() reads RFC 5425: octet-counted records over TLS. keep-hostname(yes): the host
    // name is the record's, as in rsyslog.
    void write_syslog_ng_configuration(std::ofstream& out) const {
        out << "@version: current\n"
            << "options { keep-hostname(yes); use-dns(no); };\n"
            << "source inputs {\n";
        for (const TlsInput& i : inputs_) {
            out << "  syslog(ip(\"" << loopback_text(i.family) << "\") ip-protocol("
                << (i.family == AF_INET6 ? 6 : 4) << ") port(" << i.port
                << ") transport(\"tls\") max-connections(100) tls(key-file(\"" << files_->server_key
                << "\") cert-file(\"" << files_->server_cert << "\") ca-file(\"" << files_->ca
                << "\") peer-verify(" << (i.mutual ? "required-trusted" : "optional-untrusted")
                << ")));\n";
        }
        out << "};\n"
            << "destination messages { file(\"" << messages_ << "\" template(\""
            << kSyslogNgTemplate << "\")); };\n"
            << "log { source(inputs); destination(messages); };\n";
    }

    bool ready() const {
        for (const TlsInput& i : inputs_) {
            if (!accepts(i.family, i.port)) {
                return false;
            }
        }
        return true;
    }

    TempFolder folder_{"vesp-tls-interop"};
    std::string messages_;
    std::string log_;
    Daemon daemon_;
    std::vector<TlsInput> inputs_;
};

// Each send is one message on every input; a refused client and a server that fails
// verification log nothing.
TEST_P(TlsInteropTest, EachSendIsOneMessageAndEveryFailureLogsNothing) {
    const TlsFiles& f = *files_;
    const std::vector<std::string> client = {"--cert", f.client_cert, "--key", f.client_key};
    // syslog-ng keeps the space after the header's tag out of the message; rsyslog keeps it.
    const std::string space = rsyslog() ? " " : "";
    struct Row {
        std::string token;
        Input input;
        std::vector<std::string> args;  // after --tls, --ca-file, -u and the port, before -m
        int code;
        std::string diagnostic;  // the first line, for a failure
        Logged expected;         // for a success, with the message said in front
    };
    const std::string host = local_host_name();
    const std::vector<Row> rows = {
        {"tls-ipv4",
         Input::kServerOnly4,
         {"-r", "myapp", "-p", "165"},
         0,
         "",
         {"165", host, "myapp", space + "tls-ipv4 said 50%"}},
        {"tls-ipv6",
         Input::kServerOnly6,
         {"-h", "::1", "--rfc5424", "-r", "myapp", "--msgid", "ID47"},
         0,
         "",
         {"14", host, "myapp", "tls-ipv6 said 50%"}},
        {"tls-by-name",
         Input::kServerOnly4,
         {"-h", "127.0.0.1", "--server-name", "localhost", "-r", "myapp"},
         0,
         "",
         {"14", host, "myapp", space + "tls-by-name said 50%"}},
        {"tls-mutual",
         Input::kMutual,
         {"-r", "myapp"},
         0,
         "",
         {"14", host, "myapp", space + "tls-mutual said 50%"}},
        {"tls-refused",
         Input::kMutual,
         {"-r", "myapp"},
         143,
         "TLS handshake failed: tlsv13 alert certificate required",
         {}},
        {"tls-other-ca-client",
         Input::kMutual,
         {"--cert", f.other_ca_client, "--key", f.client_key, "-r", "myapp"},
         143,
         "TLS handshake failed: tlsv1 alert unknown ca",
         {}},
        {"tls-wrong-name",
         Input::kServerOnly4,
         {"--server-name", "other.example"},
         144,
         "TLS peer not verified: hostname mismatch, the name checked was other.example",
         {}},
    };
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"--tls", "--ca-file", f.ca, "-u", std::to_string(port_of(row.input))};
        if (row.token == "tls-mutual") {
            options.args.insert(options.args.end(), client.begin(), client.end());
        }
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.args.insert(options.args.end(), {"-m", row.token + " said 50%"});
        options.environment = {"TZ=UTC0"};
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.exit_code, rows[i].code)
            << rows[i].token << ": " << result.out << result.err;
        if (rows[i].code != 0) {
            EXPECT_EQ(result.out.substr(0, result.out.find('\n')), rows[i].diagnostic)
                << rows[i].token;
        }
    }
    wait_until(
        [&] {
            for (const Row& row : rows) {
                if (row.code == 0 && carrying(row.token).empty()) {
                    return false;
                }
            }
            return true;
        },
        5000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token + "\n" + dump());
        const std::vector<Logged> found = carrying(row.token);
        if (row.code != 0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // The octet count is framing: it shows in no field.
        EXPECT_EQ(found[0].pri, row.expected.pri);
        EXPECT_EQ(found[0].host, row.expected.host);
        EXPECT_EQ(found[0].program, row.expected.program);
        EXPECT_EQ(found[0].msg, row.expected.msg);
    }
}

// Octet counting ends each record, so in repeat mode every send is a message of its own as
// it arrives.
TEST_P(TlsInteropTest, RepeatIsAMessagePerSendWhileItRuns) {
    RunOptions options;
    options.args = {"-w",        "--tls",
                    "--ca-file", files_->ca,
                    "--cert",    files_->client_cert,
                    "--key",     files_->client_key,
                    "-u",        std::to_string(port_of(Input::kMutual)),
                    "-r",        "ticker",
                    "-m",        "tls-tick"};
    BinaryProcess sender(options);
    const bool three = wait_until([&] { return carrying("tls-tick").size() >= 3; }, 6000);
    sender.signal(SIGTERM);
    RunResult result = sender.finish();
    ASSERT_TRUE(three) << dump();
    EXPECT_EQ(result.term_signal, SIGTERM);
    for (const Logged& m : carrying("tls-tick")) {
        EXPECT_EQ(m.program, "ticker");
        EXPECT_EQ(m.msg, rsyslog() ? " tls-tick" : "tls-tick");
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, TlsInteropTest,
                         ::testing::Values(Receiver::kRsyslog, Receiver::kSyslogNg),
                         [](const ::testing::TestParamInfo<Receiver>& info) {
                             return std::string(info.param == Receiver::kRsyslog ? "Rsyslog"
                                                                                 : "SyslogNg");
                         });

}  // namespace
}  // namespace vesp

// The built binary over TLS against `openssl s_server` and plain sockets on loopback, with
// certificates the tests make: what arrives, and what every failure prints, returns and
// leaves on the wire.
#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

constexpr int kServerEndMs = 5000;

// The record as RFC 5425 frames it.
std::string octet_framed(const std::string& record) {
    return std::to_string(record.size()) + " " + record;
}

std::string joined(const Strings& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

Strings plus(Strings first, const Strings& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Strings server_with(const std::string& cert, const std::string& key, const Strings& more = {}) {
    return plus({"-cert", cert, "-key", key}, more);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TlsBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = tls_files();
        ASSERT_NE(files_, nullptr);
    }
    const TlsFiles* files_ = nullptr;
};

// Every row is one run; the server prints exactly what it received, and whether the run
// ended with close_notify.
TEST_F(TlsBinaryTest, RecordArrivesExactlyOnceOverIpv4AndIpv6) {
    const TlsFiles& f = *files_;
    const Strings mutual = {"-CAfile", f.ca, "-Verify", "1", "-verify_return_error"};
    const Strings client = {"--ca-file", f.ca, "--cert", f.client_cert, "--key", f.client_key};
    const std::string warning = "Warning: the TLS peer was not verified (--no-verify).\n";
    struct Row {
        const char* name;  // also the message
        const char* address;
        const std::string* cert;
        Strings server;         // after -cert and -key
        Strings args;           // after --tls, -u and the port
        const char* framed_as;  // "octet", "lf" or "none"
        std::string err;
    };
    const Row rows[] = {
        {"tls-by-address",
         "127.0.0.1",
         &f.server_cert,
         {},
         {"--ca-file", f.ca, "-h", "127.0.0.1"},
         "octet",
         ""},
        {"tls-default-host", "127.0.0.1", &f.server_cert, {}, {"--ca-file", f.ca}, "octet", ""},
        // An address in the short form the resolver reads is checked as the address it is.
        {"tls-short-address",
         "127.0.0.1",
         &f.server_cert,
         {},
         {"--ca-file", f.ca, "-h", "127.1"},
         "octet",
         ""},
        {"tls-ipv6", "::1", &f.server_cert, {}, {"--ca-file", f.ca, "-h", "::1"}, "octet", ""},
        {"tls-dns-name",
         "127.0.0.1",
         &f.server_cert,
         {},
         {"--ca-file", f.ca, "-h", "127.0.0.1", "--server-name", "localhost"},
         "octet",
         ""},
        {"tls-1.2-only",
         "127.0.0.1",
         &f.server_cert,
         {"-tls1_2"},
         {"--ca-file", f.ca},
         "octet",
         ""},
        {"tls-1.3-only",
         "127.0.0.1",
         &f.server_cert,
         {"-tls1_3"},
         {"--ca-file", f.ca},
         "octet",
         ""},
        {"tls-line-feed",
         "127.0.0.1",
         &f.server_cert,
         {},
         {"--ca-file", f.ca, "--framing", "lf"},
         "lf",
         ""},
        {"tls-unframed",
         "127.0.0.1",
         &f.server_cert,
         {},
         {"--ca-file", f.ca, "--framing=none"},
         "none",
         ""},
        {"tls-mutual-1.3", "127.0.0.1", &f.server_cert, mutual, client, "octet", ""},
        {"tls-mutual-1.2", "127.0.0.1", &f.server_cert, plus(mutual, {"-tls1_2"}), client, "octet",
         ""},
        {"tls-mutual-ipv6", "::1", &f.server_cert, mutual, plus(client, {"-h", "::1"}), "octet",
         ""},
        {"tls-mutual-combined",
         "127.0.0.1",
         &f.server_cert,
         mutual,
         {"--ca-file", f.ca, "--cert", f.combined, "--key", f.combined},
         "octet",
         ""},
        // A certificate that nothing here trusts passes only without verification.
        {"tls-no-verify", "127.0.0.1", &f.other_ca_server, {}, {"--no-verify"}, "octet", warning},
    };
    // vesp waits a second after its send, so all rows run at once.
    std::vector<std::unique_ptr<TlsServer>> servers;
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        servers.push_back(std::make_unique<TlsServer>(
            plus({"-cert", *row.cert, "-key", f.server_key}, row.server), row.address));
        ASSERT_NE(servers.back()->port(), 0);
        RunOptions options;
        options.args =
            plus(plus({"--tls", "-u", servers.back()->port_text()}, row.args), {"-m", row.name});
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        RunResult result = senders[i]->finish();
        TlsServer& server = *servers[i];
        server.finish(kServerEndMs);
        SCOPED_TRACE(std::string(row.name) + ": vesp --tls " + joined(row.args) + "\nserver:\n" +
                     server.transcript());
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
        const std::string record = std::string("<14>") + row.name;
        const std::string framing = row.framed_as;
        const std::string framed = framing == "octet" ? octet_framed(record)
                                   : framing == "lf"  ? record + "\n"
                                                      : record;
        EXPECT_EQ(server.data(), framed);
        EXPECT_TRUE(server.clean_close()) << "no close_notify";
    }
}

// The header form and RFC 5424 go over TLS as they go over TCP, framed.
TEST_F(TlsBinaryTest, EveryRecordFormArrivesWhole) {
    const TlsFiles& f = *files_;
    struct Row {
        Strings args;
        const char* pattern;  // of the record, after its octet count
    };
    const Row rows[] = {
        {{"-r", "app", "-m", "tls-header"},
         R"(<14>[A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \S+ app tls-header)"},
        {{"--rfc5424", "-r", "app", "--msgid", "ID7", "-m", "tls-5424"},
         R"(<14>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d \S+ app - ID7 - tls-5424)"},
    };
    for (const Row& row : rows) {
        TlsServer server(server_with(f.server_cert, f.server_key));
        ASSERT_NE(server.port(), 0);
        RunOptions options;
        options.args = {"--tls", "--ca-file", f.ca, "-u", server.port_text()};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        server.finish(kServerEndMs);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        const std::string data = server.data();
        const size_t space = data.find(' ');
        ASSERT_NE(space, std::string::npos) << data;
        EXPECT_EQ(data.substr(0, space), std::to_string(data.size() - space - 1));
        EXPECT_TRUE(std::regex_match(data.substr(space + 1), std::regex(row.pattern))) << data;
    }
}

// Repeat mode sends one record per second on the one session.
TEST_F(TlsBinaryTest, RepeatSendsEachRecordOnTheSession) {
    const TlsFiles& f = *files_;
    TlsServer server(server_with(f.server_cert, f.server_key));
    ASSERT_NE(server.port(), 0);
    RunOptions options;
    options.args = {"-w", "--tls", "--ca-file", f.ca, "-u", server.port_text(), "-m", "tick"};
    BinaryProcess sender(options);
    const std::string framed = octet_framed("<14>tick");
    ASSERT_TRUE(server.wait_for_data(3 * framed.size(), 5000)) << server.transcript();
    sender.signal(SIGTERM);
    RunResult result = sender.finish();
    EXPECT_EQ(result.term_signal, SIGTERM);
    server.finish(kServerEndMs);
    EXPECT_EQ(server.data(), framed + framed + framed);
}

// Many records go through the one session, each octet-counted, and the run ends with
// close_notify.
TEST_F(TlsBinaryTest, ManyRecordsGoThroughOneSession) {
    const TlsFiles& f = *files_;
    TlsServer server(server_with(f.server_cert, f.server_key));
    ASSERT_NE(server.port(), 0);
    RunOptions options;
    options.args = {"--tls",   "--ca-file", f.ca,         "-u", server.port_text(),
                    "--count", "3",         "--sequence", "-m", "many"};
    RunResult result = run_binary(options);
    server.finish(kServerEndMs);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(server.data(),
              octet_framed("<14>1 many") + octet_framed("<14>2 many") + octet_framed("<14>3 many"));
    EXPECT_TRUE(server.clean_close());
}

// A receiver that stops taking records (s_server blocks on its output, which nobody reads
// yet): the run ends at its duration, not after the send's 10 seconds, and counts as sent only
// the records that the receiver's TCP acknowledged, which all arrive.
TEST_F(TlsBinaryTest, AStalledReceiverEndsTheRunAtItsDurationWithTheRestInDoubt) {
    const TlsFiles& f = *files_;
    TlsServer server(server_with(f.server_cert, f.server_key));
    ASSERT_NE(server.port(), 0);
    RunOptions options;
    // 100 bytes framed: "<14>", 95 characters, the line feed.
    options.args = {
        "--tls",      "--ca-file", f.ca,      "-u", server.port_text(),  "--framing", "lf",
        "--duration", "1.5",       "--stats", "-m", std::string(95, 't')};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_LT(result.seconds, 3.0);
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(
        result.out, figures,
        std::regex("records sent: ([0-9]+), refused: 0, bytes: ([0-9]+), seconds: [0-9.]+, "
                   "per second: [0-9.]+, in doubt: ([0-9]+) \\(records ([0-9]+) to ([0-9]+)\\)\n")))
        << result.out;
    const unsigned long long sent = std::stoull(figures[1]);
    EXPECT_EQ(std::stoull(figures[2]), sent * 100);
    const unsigned long long doubt = std::stoull(figures[3]);
    EXPECT_GT(doubt, 0u);
    EXPECT_EQ(std::stoull(figures[4]), sent + 1);
    EXPECT_EQ(std::stoull(figures[5]), sent + doubt);
    // Now the receiver reads on: every record counted as sent reaches it.
    server.wait_for_data(sent * 100, 5000);
    server.finish(kServerEndMs);
    EXPECT_GE(server.data().size(), sent * 100);
}

// Each failure after the TCP connect: its code, its diagnostic, and nothing of the record on
// the wire. The record is larger than the whole handshake, so the bytes that the relay saw
// the client send show that none of it went out.
TEST_F(TlsBinaryTest, FailuresAfterTheConnectSendNoByteOfTheRecord) {
    const TlsFiles& f = *files_;
    const Strings mutual = {"-CAfile", f.ca, "-Verify", "1", "-verify_return_error"};
    const std::string missing = f.folder + "/missing.pem";
    struct Row {
        const char* name;
        Strings server;  // after -cert and -key
        const std::string* server_cert;
        Strings args;  // after --tls, -u and the port
        int code;
        std::string diagnostic;  // the first line
        bool handshake;          // the client started one; else not a byte went out
    };
    const std::vector<Row> rows = {
        {"untrusted by the system",
         {},
         &f.server_cert,
         {},
         144,
         "TLS peer not verified: unable to get local issuer certificate",
         true},
        {"from another CA",
         {},
         &f.other_ca_server,
         {"--ca-file", f.ca},
         144,
         "TLS peer not verified: unable to get local issuer certificate",
         true},
        {"expired",
         {},
         &f.expired_cert,
         {"--ca-file", f.ca},
         144,
         "TLS peer not verified: certificate has expired",
         true},
        {"another DNS name",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--server-name", "other.example"},
         144,
         "TLS peer not verified: hostname mismatch, the name checked was other.example",
         true},
        // RFC 6125: the common name counts only where no subject alternative name is; here
        // none is, and it does not count either.
        {"the name only as the common name",
         {},
         &f.common_name_only_cert,
         {"--ca-file", f.ca, "-h", "localhost"},
         144,
         "TLS peer not verified: hostname mismatch, the name checked was localhost",
         true},
        {"not for the address",
         {},
         &f.other_name_cert,
         {"--ca-file", f.ca},
         144,
         "TLS peer not verified: IP address mismatch, the name checked was 127.0.0.1",
         true},
        {"no client certificate, TLS 1.3",
         mutual,
         &f.server_cert,
         {"--ca-file", f.ca},
         143,
         "TLS handshake failed: tlsv13 alert certificate required",
         true},
        {"no client certificate, TLS 1.2",
         {"-CAfile", f.ca, "-Verify", "1", "-verify_return_error", "-tls1_2"},
         &f.server_cert,
         {"--ca-file", f.ca},
         143,
         "TLS handshake failed: sslv3 alert handshake failure",
         true},
        {"client certificate from another CA",
         mutual,
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.other_ca_client, "--key", f.client_key},
         143,
         "TLS handshake failed: tlsv1 alert unknown ca",
         true},
        {"server of TLS 1.1 only",
         {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
         &f.server_cert,
         {"--ca-file", f.ca},
         143,
         "TLS handshake failed: tlsv1 alert protocol version",
         true},
        {"missing CA file",
         {},
         &f.server_cert,
         {"--ca-file", missing},
         141,
         "TLS file not loaded: CA file " + missing + ": No such file or directory",
         false},
        {"CA file of no PEM",
         {},
         &f.server_cert,
         {"--ca-file", f.garbage},
         141,
         "TLS file not loaded: CA file " + f.garbage + ": no PEM certificate in it",
         false},
        {"CA file a folder",
         {},
         &f.server_cert,
         {"--ca-file", f.folder},
         141,
         "TLS file not loaded: CA file " + f.folder + ": Is a directory",
         false},
        {"CA file a key",
         {},
         &f.server_cert,
         {"--ca-file", f.client_key},
         141,
         "TLS file not loaded: CA file " + f.client_key + ": no PEM certificate in it",
         false},
        {"certificate of no PEM",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.garbage, "--key", f.client_key},
         141,
         "TLS file not loaded: certificate file " + f.garbage + ": no PEM certificate in it",
         false},
        {"missing key",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.client_cert, "--key", missing},
         141,
         "TLS file not loaded: key file " + missing + ": No such file or directory",
         false},
        {"key of no PEM",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.client_cert, "--key", f.client_cert},
         141,
         "TLS file not loaded: key file " + f.client_cert + ": no PEM private key in it",
         false},
        {"encrypted key",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.client_cert, "--key", f.encrypted_key},
         141,
         "TLS file not loaded: key file " + f.encrypted_key +
             ": the key is encrypted, and vesp asks for no passphrase",
         false},
        {"key of another certificate",
         {},
         &f.server_cert,
         {"--ca-file", f.ca, "--cert", f.client_cert, "--key", f.server_key},
         142,
         "TLS key does not match its certificate: " + f.server_key + " is not the key of " +
             f.client_cert,
         false},
    };
    const char* const kErrors[] = {"Error: Invalid TLS certificate or key file.\n",
                                   "Error: TLS key does not match the certificate.\n",
                                   "Error: Error in TLS handshake.\n",
                                   "Error: Error verifying the TLS peer.\n"};
    const std::string message(2000, 'R');
    for (const Row& row : rows) {
        TlsServer server(server_with(*row.server_cert, f.server_key, row.server));
        ASSERT_NE(server.port(), 0);
        WireTap tap(server.port());
        RunOptions options;
        options.args = {"--tls", "-u", tap.port_text()};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.args.insert(options.args.end(), {"-m", message});
        RunResult result = run_binary(options);
        const std::string sent = tap.client_bytes();
        server.finish(kServerEndMs);
        SCOPED_TRACE(std::string(row.name) + ": vesp --tls " + joined(row.args) + "\nserver:\n" +
                     server.transcript());
        EXPECT_EQ(result.exit_code, row.code);
        const std::string attempted =
            row.code >= 143 ? "Attempted server 127.0.0.1, port " + tap.port_text() + ".\n" : "";
        EXPECT_EQ(result.out, row.diagnostic + "\n" + attempted);
        EXPECT_EQ(result.err, kErrors[row.code - 141]);
        EXPECT_EQ(server.data(), "");
        if (row.handshake) {
            EXPECT_LT(sent.size(), message.size()) << "more than a handshake went out";
        } else {
            EXPECT_EQ(sent, "") << "a byte went out before the handshake";
        }
        for (const std::string& secret : {f.passphrase, std::string("PRIVATE KEY")}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos);
            EXPECT_EQ(result.err.find(secret), std::string::npos);
        }
    }
}

// A server that refuses the client after the wait for its verdict (a slow network here) is
// still found out: the run fails at the close, and says that the record went out.
TEST_F(TlsBinaryTest, ARefusalThatComesLateFailsTheRun) {
    const TlsFiles& f = *files_;
    TlsServer server(server_with(
        f.server_cert, f.server_key,
        {"-tls1_3", "-num_tickets", "0", "-CAfile", f.ca, "-Verify", "1", "-verify_return_error"}));
    ASSERT_NE(server.port(), 0);
    WireTap tap(server.port(), 1500);
    RunOptions options;
    options.args = {"--tls", "--ca-file", f.ca, "-u", tap.port_text(), "-m", "late"};
    RunResult result = run_binary(options);
    tap.client_bytes();
    server.finish(kServerEndMs);
    EXPECT_EQ(result.exit_code, 143) << server.transcript();
    EXPECT_EQ(result.out,
              "TLS handshake failed: tlsv13 alert certificate required, after the record was "
              "sent\nAttempted server 127.0.0.1, port " +
                  tap.port_text() + ".\n");
    EXPECT_EQ(result.err, "Error: Error in TLS handshake.\n");
    EXPECT_EQ(server.data(), "");
}

// Peers that are not TLS servers: one that answers in clear, one that hangs up, and one that
// accepts and never answers, which must not hold the tool.
TEST_F(TlsBinaryTest, PeersThatDoNotSpeakTlsFailTheHandshake) {
    struct Row {
        const char* name;
        const char* answer;  // written after the first bytes came; nullptr: none
        bool hang_up;        // close at once
        std::string diagnostic;
    };
    const Row rows[] = {
        {"answers in clear", "HTTP/1.0 400 Bad Request\r\n\r\n", false,
         "TLS handshake failed: wrong version number"},
        {"hangs up", nullptr, true, "TLS handshake failed: unexpected eof while reading"},
        {"never answers", nullptr, false,
         "TLS handshake failed: no answer from the peer within 10 seconds"},
    };
    const std::string message(2000, 'R');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TcpReceiver receiver;
        RunOptions options;
        options.args = {"--tls", "-u", receiver.port_text(), "-m", message};
        options.timeout_ms = 20000;
        BinaryProcess sender(options);
        ASSERT_TRUE(receiver.accept_connection(5000));
        std::string hello;
        receiver.read_stream(&hello, 1, 5000);
        if (row.answer != nullptr) {
            send(receiver.connection(), row.answer, std::strlen(row.answer), MSG_NOSIGNAL);
        }
        if (row.hang_up) {
            receiver.close_connection();
        }
        RunResult result = sender.finish();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 143);
        EXPECT_EQ(result.out, row.diagnostic + "\nAttempted server 127.0.0.1, port " +
                                  receiver.port_text() + ".\n");
        EXPECT_EQ(result.err, "Error: Error in TLS handshake.\n");
        if (!row.hang_up) {
            receiver.read_stream(&hello, SIZE_MAX, 2000);
            // A ClientHello (a TLS handshake record), and no more than a handshake.
            ASSERT_GE(hello.size(), 3u);
            EXPECT_EQ(hello.substr(0, 2), "\x16\x03");
            EXPECT_LT(hello.size(), message.size());
        }
    }
}

// The path the dynamic loader found `library` at, "" when it is not there.
std::string library_path(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return "";
    }
    struct link_map* map = nullptr;
    std::string path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        char real[PATH_MAX];
        if (realpath(map->l_name, real) != nullptr) {
            path = real;
        }
    }
    dlclose(handle);
    return path;
}

// A library that cannot be loaded: a private mount namespace puts an empty file over it,
// for that run only.
TEST_F(TlsBinaryTest, LibraryThatCannotBeLoadedIs140) {
    RunOptions probe;
    probe.executable = "unshare";
    probe.args = {"--mount", "--propagation", "private", "true"};
    if (run_binary(probe).exit_code != 0) {
        GTEST_SKIP() << "no private mount namespace here (needs root): the check of a missing "
                        "TLS library is not run";
    }
    for (const char* library : {"libssl.so.3", "libcrypto.so.3"}) {
        SCOPED_TRACE(library);
        const std::string path = library_path(library);
        ASSERT_NE(path, "") << library << " is not installed";
        TcpReceiver receiver;
        RunOptions options;
        options.executable = "unshare";
        options.args = {
            "--mount",   "--propagation",
            "private",   "sh",
            "-c",        "mount --bind /dev/null \"$1\" && exec \"$2\" --tls -u \"$3\" -m x",
            "sh",        path,
            VESP_BINARY, receiver.port_text()};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 140) << result.out << result.err;
        EXPECT_EQ(result.out.rfind("TLS library not loaded: ", 0), 0u) << result.out;
        EXPECT_NE(result.out.find(library), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "Error: Error loading the TLS library.\n");
    }
}

// Options that make no sense are refused before anything is looked up or connected.
TEST_F(TlsBinaryTest, OptionsThatDoNotGoTogetherConnectNowhere) {
    const TlsFiles& f = *files_;
    struct Row {
        Strings args;
        int code;
        const char* out;
        const char* err;
    };
    const Row rows[] = {
        {{"--cert", f.client_cert, "--key", f.client_key},
         145,
         "Option --cert needs --tls\n",
         "Error: Invalid TLS options.\n"},
        {{"-t", "--no-verify"},
         145,
         "Option --no-verify needs --tls\n",
         "Error: Invalid TLS options.\n"},
        {{"-t", "--ca-file", f.ca},
         145,
         "Option --ca-file needs --tls\n",
         "Error: Invalid TLS options.\n"},
        {{"--tls", "--cert", f.client_cert},
         145,
         "Option --cert needs --key\n",
         "Error: Invalid TLS options.\n"},
        {{"--tls", "--no-verify", "--ca-file", f.ca},
         145,
         "Options --no-verify and --ca-file contradict each other\n",
         "Error: Invalid TLS options.\n"},
        {{"--tls", "--socket", f.folder + "/log.sock"},
         121,
         "",
         "Error: Conflicting destination options.\n"},
    };
    for (const Row& row : rows) {
        TcpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text(), "-m", "x"});
        RunResult result = run_binary(options);
        SCOPED_TRACE(joined(row.args));
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_FALSE(receiver.accept_connection(100)) << "it connected";
    }

    RunOptions refused;
    const uint16_t port = closed_tcp_port();
    refused.args = {"--tls", "--ca-file", f.ca, "-u", std::to_string(port), "-m", "x"};
    RunResult result = run_binary(refused);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out, "Connect() failed: error 111\nAttempted server 127.0.0.1, port " +
                              std::to_string(port) + ".\n");
}

bool maps_tls_library(pid_t pid) {
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    return maps.find("libssl.so") != std::string::npos ||
           maps.find("libcrypto.so") != std::string::npos;
}

// A run without --tls never maps the library; a TLS run does, once it is asked for.
TEST_F(TlsBinaryTest, OnlyATlsRunMapsTheLibrary) {
    UdpReceiver udp;
    RunOptions plain;
    plain.args = {"-u", udp.port_text(), "-m", "plain"};
    BinaryProcess plain_run(plain);
    std::string datagram;
    ASSERT_TRUE(udp.receive(&datagram, 5000));
    // vesp now sleeps a second after its send.
    EXPECT_FALSE(maps_tls_library(plain_run.pid()));
    EXPECT_EQ(plain_run.finish().exit_code, 0);

    TlsServer server(server_with(files_->server_cert, files_->server_key));
    ASSERT_NE(server.port(), 0);
    RunOptions tls;
    tls.args = {"--tls", "--ca-file", files_->ca, "-u", server.port_text(), "-m", "mapped"};
    BinaryProcess tls_run(tls);
    ASSERT_TRUE(server.wait_for_data(octet_framed("<14>mapped").size(), 5000));
    EXPECT_TRUE(maps_tls_library(tls_run.pid()));
    EXPECT_EQ(tls_run.finish().exit_code, 0);
}

}  // namespace
}  // namespace vesp

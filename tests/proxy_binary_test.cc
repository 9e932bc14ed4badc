// --proxy-protocol as the built binary sends it: the header bytes of both versions against
// the protocol's definition at loopback listeners (IPv4 and IPv6, the connection's own
// addresses and a stated source), before the TLS handshake, through a private syslog-ng's
// proxied-tcp transport, and the refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "loopback.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// The PROXY protocol's version 2 signature, "\r\n\r\n\0\r\nQUIT\n".
const std::string kSignature("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);

std::string big_endian16(unsigned value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// The version 2 header of the protocol's definition for TCP: version 2 and PROXY (0x21),
// then 0x11 for IPv4 or 0x21 for IPv6, the length of the address block, the source and
// destination addresses, the source and destination ports.
std::string version2(int family, const std::string& source, const std::string& destination,
                     unsigned source_port, unsigned destination_port) {
    const size_t size = family == AF_INET ? 4 : 16;
    unsigned char from[16], to[16];
    EXPECT_EQ(inet_pton(family, source.c_str(), from), 1);
    EXPECT_EQ(inet_pton(family, destination.c_str(), to), 1);
    return kSignature + "\x21" + (family == AF_INET ? "\x11" : "\x21") +
           big_endian16(static_cast<unsigned>(2 * size + 4)) +
           std::string(reinterpret_cast<char*>(from), size) +
           std::string(reinterpret_cast<char*>(to), size) + big_endian16(source_port) +
           big_endian16(destination_port);
}

// A TCP listener on the loopback address of `family`, for one connection.
class Listener {
  public:
    explicit Listener(int family) : family_(family) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_storage address = {};
        socklen_t size = fill(&address, 0);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~Listener() {
        close(fd_);
        if (connection_ >= 0) {
            close(connection_);
        }
    }
    unsigned port() const { return port_; }
    // Everything the one connection carried, and the port it came from.
    std::string read_all(unsigned* peer_port) {
        if (!wait_readable(fd_, 3000)) {
            return "";
        }
        struct sockaddr_storage peer = {};
        socklen_t size = sizeof peer;
        connection_ = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        *peer_port = ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in*>(&peer)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        std::string data;
        char buffer[4096];
        for (int reads = 0; reads < 1000 && wait_readable(connection_, 3000); ++reads) {
            ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }

  private:
    socklen_t fill(sockaddr_storage* address, unsigned port) const {
        if (family_ == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            in->sin_port = htons(static_cast<uint16_t>(port));
            return sizeof *in;
        }
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof *in6;
    }

    int family_;
    int fd_ = -1;
    int connection_ = -1;
    unsigned port_ = 0;
};

TEST(ProxyBinary, HeadersOfBothVersionsAreThoseOfTheProtocol) {
    struct Row {
        int family;
        Strings args;
        // The header expected; "SPORT" and "DPORT" stand for the connection's own ports.
        std::string (*header)(unsigned source_port, unsigned destination_port);
    };
    const Row rows[] = {
        {AF_INET,
         {"--proxy-protocol", "v1"},
         [](unsigned s, unsigned d) {
             return "PROXY TCP4 127.0.0.1 127.0.0.1 " + std::to_string(s) + " " +
                    std::to_string(d) + "\r\n";
         }},
        {AF_INET,
         {"--proxy-protocol", "v1", "--proxy-source", "192.0.2.7:4242"},
         [](unsigned, unsigned d) {
             return "PROXY TCP4 192.0.2.7 127.0.0.1 4242 " + std::to_string(d) + "\r\n";
         }},
        // Each part is decimal: never octal, never the resolver's 255.255.255.255 for a part
        // it cannot read.
        {AF_INET,
         {"--proxy-protocol", "v1", "--proxy-source", "010.0.0.1:5"},
         [](unsigned, unsigned d) {
             return "PROXY TCP4 10.0.0.1 127.0.0.1 5 " + std::to_string(d) + "\r\n";
         }},
        {AF_INET,
         {"--proxy-protocol", "v2", "--proxy-source", "09.0.0.1:5"},
         [](unsigned, unsigned d) { return version2(AF_INET, "9.0.0.1", "127.0.0.1", 5, d); }},
        {AF_INET6,
         {"--proxy-protocol", "v1", "-h", "::1"},
         [](unsigned s, unsigned d) {
             return "PROXY TCP6 ::1 ::1 " + std::to_string(s) + " " + std::to_string(d) + "\r\n";
         }},
        {AF_INET6,
         {"--proxy-protocol=v1", "-h", "::1", "--proxy-source", "[2001:db8::12:1]:65535"},
         [](unsigned, unsigned d) {
             return "PROXY TCP6 2001:db8::12:1 ::1 65535 " + std::to_string(d) + "\r\n";
         }},
        {AF_INET,
         {"--proxy-protocol", "v2"},
         [](unsigned s, unsigned d) { return version2(AF_INET, "127.0.0.1", "127.0.0.1", s, d); }},
        {AF_INET,
         {"--proxy-protocol", "v2", "--proxy-source", "203.0.113.250:1"},
         [](unsigned, unsigned d) {
             return version2(AF_INET, "203.0.113.250", "127.0.0.1", 1, d);
         }},
        {AF_INET6,
         {"--proxy-protocol", "v2", "-h", "::1"},
         [](unsigned s, unsigned d) { return version2(AF_INET6, "::1", "::1", s, d); }},
        {AF_INET6,
         {"--proxy-protocol", "v2", "-h", "::1", "--proxy-source", "[2001:db8::7]:514"},
         [](unsigned, unsigned d) { return version2(AF_INET6, "2001:db8::7", "::1", 514, d); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        Listener listener(row.family);
        RunOptions options;
        options.args = {
            "-t", "--framing", "lf", "--count", "2", "-u", std::to_string(listener.port()),
            "-m", "behind"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        BinaryProcess process(options);
        unsigned peer_port = 0;
        const std::string data = listener.read_all(&peer_port);
        RunResult result = process.finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(data, row.header(peer_port, listener.port()) + "<14>behind\n<14>behind\n");
    }
}

TEST(ProxyBinary, TheHeaderGoesBeforeTheTlsHandshake) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    for (const char* version : {"v1", "v2"}) {
        SCOPED_TRACE(version);
        TlsServer server({"-cert", files->server_cert, "-key", files->server_key});
        ASSERT_NE(server.port(), 0);
        WireTap tap(server.port(), 0, true);
        RunOptions options;
        options.args = {"--tls", "--ca-file",      files->ca,
                        "-u",    tap.port_text(),  "--proxy-protocol",
                        version, "--proxy-source", "198.51.100.3:7000",
                        "-m",    "sealed"};
        RunResult result = run_binary(options);
        server.finish(5000);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(server.data(), "10 <14>sealed");
        const std::string header =
            std::string(version) == "v1"
                ? "PROXY TCP4 198.51.100.3 127.0.0.1 7000 " + tap.port_text() + "\r\n"
                : version2(AF_INET, "198.51.100.3", "127.0.0.1", 7000, tap.port());
        const std::string bytes = tap.client_bytes();
        ASSERT_GT(bytes.size(), header.size() + 2);
        EXPECT_EQ(bytes.substr(0, header.size()), header);
        // Then the TLS handshake record that carries the ClientHello.
        EXPECT_EQ(bytes[header.size()], '\x16');
        EXPECT_EQ(bytes[header.size() + 1], '\x03');
    }
}

TEST(ProxyBinary, RefusedWhereNoStreamCarriesItAndForBadValues) {
    struct Row {
        Strings args;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {{"--proxy-protocol", "v3", "-t"}, 173, "Invalid PROXY protocol version"},
        {{"--proxy-protocol", "V1", "-t"}, 173, "Invalid PROXY protocol version"},
        {{"--proxy-protocol", "", "-t"}, 173, "Invalid PROXY protocol version"},
        {{"-t", "--proxy-protocol"}, 173, "Invalid PROXY protocol version"},
        {{"--proxy-source", "192.0.2.1:5", "-t"}, 174, "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "192.0.2.1"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "192.0.2:5"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "192.0.2.256:5"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "192.0.2.1:0"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "192.0.2.1:65536"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "::1:5"}, 174, "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "[::1%1]:5"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "localhost:5"},
         174,
         "Invalid PROXY source"},
        // Neither version can state a source of another family than the connection's.
        {{"--proxy-protocol", "v1", "-t", "--proxy-source", "[2001:db8::1]:5"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v2", "-t", "-h", "::1", "--proxy-source", "192.0.2.1:5"},
         174,
         "Invalid PROXY source"},
        {{"--proxy-protocol", "v1"}, 175, "PROXY header needs TCP or TLS"},
        {{"--proxy-protocol", "v2", "--socket", "/nonexistent/log"},
         175,
         "PROXY header needs TCP or TLS"},
        {{"--proxy-protocol", "v1", "--relp"}, 175, "PROXY header needs TCP or TLS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        TcpReceiver receiver;
        RunOptions options;
        options.args = {"-m", "x"};
        bool port_given = false;
        for (const std::string& arg : row.args) {
            port_given = port_given || arg == "--socket" || arg == "-h";
        }
        if (!port_given) {
            options.args.insert(options.args.end(), {"-u", receiver.port_text()});
        }
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("Error: ") + row.message + ".\n");
        EXPECT_FALSE(receiver.accept_connection(50));
    }
}

// syslog-ng 3.38 reads version 1 headers on proxied-tcp and keeps the stated addresses in
// its PROXIED_ macros; it refuses version 2 there, and its proxied-tls reads the header
// inside the TLS session, where the protocol puts it before the handshake.
TEST(ProxyBinary, SyslogNgKeepsTheStatedSourceOfARecord) {
    const std::string program = syslog_ng_program();
    ASSERT_FALSE(program.empty()) << "no syslog-ng; run scripts/unpack-syslog-ng.sh";
    TempFolder folder("vesp-proxy");
    ASSERT_FALSE(folder.path().empty());
    const std::string messages = folder.path() + "/messages";
    const std::string conf = folder.path() + "/receiver.conf";
    uint16_t port = 0;
    Daemon daemon;
    auto start = [&] {
        port = free_port(AF_INET, SOCK_STREAM);
        std::ofstream out(conf);
        out << "@version: current\n"
            << "options { keep-hostname(yes); use-dns(no); };\n"
            << "source proxied { network(ip(\"127.0.0.1\") port(" << port
            << ") transport(\"proxied-tcp\") flags(no-parse)); };\n"
            << "destination messages { file(\"" << messages
            << "\" template(\"${PROXIED_SRCIP} ${PROXIED_SRCPORT} ${PROXIED_DSTIP} "
               "${PROXIED_DSTPORT} ${MSG}\\n\")); };\n"
            << "log { source(proxied); destination(messages); };\n";
        out.close();
        daemon.start(receiver_command(false, program, conf, folder.path()), {"TZ=UTC0"},
                     folder.path() + "/daemon.log");
    };
    auto ready = [&] {
        Endpoint endpoint;
        endpoint.type = SOCK_STREAM;
        endpoint.port = port;
        send_to(endpoint, "PROXY TCP4 192.0.2.1 192.0.2.2 1 2\r\n<14>probe\n");
        return read_file(messages).find("probe") != std::string::npos;
    };
    ASSERT_TRUE(start_until_ready(daemon, start, ready, 3, 5000))
        << read_file(folder.path() + "/daemon.log");

    struct Row {
        Strings args;
        const char* line;  // a pattern of the stored line; "PORT" is the receiver's port
    };
    const Row rows[] = {
        {{"--proxy-source", "203.0.113.9:4711", "-m", "stated"},
         "203\\.0\\.113\\.9 4711 127\\.0\\.0\\.1 PORT <14>stated"},
        {{"-m", "own"}, "127\\.0\\.0\\.1 [1-9][0-9]* 127\\.0\\.0\\.1 PORT <14>own"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.args = {"-t",      "--framing", "lf", "--proxy-protocol",  "v1",
                        "--count", "1",         "-u", std::to_string(port)};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        const std::string pattern =
            std::regex_replace(std::string(row.line), std::regex("PORT"), std::to_string(port));
        EXPECT_TRUE(wait_until(
            [&] {
                for (const std::string& line : split(read_file(messages), '\n')) {
                    if (std::regex_match(line, std::regex(pattern))) {
                        return true;
                    }
                }
                return false;
            },
            5000))
            << read_file(messages);
    }
}

}  // namespace
}  // namespace vesp

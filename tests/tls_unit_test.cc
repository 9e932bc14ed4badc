// The TLS options, their defaults and the TLS transport, over the fake platform.
#include <gtest/gtest.h>

#include "cli/run_sender.h"
#include "cli/scan_arguments.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "net/transport.h"
#include "run/send_loop.h"
#include "settings/validate.h"
#include "test_args.h"

namespace vesp {
namespace {

using Calls = std::vector<std::string>;

// A scanned and validated command line; the settings refer to the arguments it keeps.
struct Validated {
    Validated(std::vector<std::string> arguments, FakePlatform& platform)
        : args(std::move(arguments)) {
        scan_arguments(args.count(), args.vector(), &settings, platform);
        code = validate_settings(settings, platform);
    }
    Args args;
    SendSettings settings;
    int code = -1;
};

int validate_code(std::vector<std::string> arguments, FakePlatform& platform) {
    return Validated(std::move(arguments), platform).code;
}

TEST(TlsOptions, NoneIsIgnoredAndBadCombinationsAreRefusedBeforeAnyLookup) {
    struct Row {
        std::vector<std::string> args;  // "-m x" is added
        int code;
        std::string out;
    };
    const std::string longest(253, 'n');
    const Row rows[] = {
        {{"--tls"}, 0, ""},
        {{"--tls", "-t"}, 0, ""},
        {{"--tls", "--ca-file", "ca.pem"}, 0, ""},
        {{"--tls", "--ca-file=ca.pem", "--cert=c.pem", "--key=k.pem"}, 0, ""},
        {{"--tls", "--server-name", "logs.example"}, 0, ""},
        {{"--tls", "--server-name", longest}, 0, ""},
        // Without verification the name is still sent as SNI.
        {{"--tls", "--no-verify", "--server-name", "lab"}, 0, ""},
        {{"--tls", "--no-verify"}, 0, ""},
        // Each TLS option alone would be ignored, and the record go out in clear.
        {{"--ca-file", "ca.pem"}, 145, "Option --ca-file needs --tls\n"},
        {{"--cert", "c.pem", "--key", "k.pem"}, 145, "Option --cert needs --tls\n"},
        {{"--key", "k.pem"}, 145, "Option --key needs --tls\n"},
        {{"--server-name", "logs.example"}, 145, "Option --server-name needs --tls\n"},
        {{"--no-verify"}, 145, "Option --no-verify needs --tls\n"},
        {{"-t", "--no-verify"}, 145, "Option --no-verify needs --tls\n"},
        {{"--tls", "--ca-file="}, 145, "Option --ca-file needs a file name\n"},
        {{"--tls", "--cert", "", "--key", "k.pem"}, 145, "Option --cert needs a file name\n"},
        {{"--tls", "--server-name="}, 145, "Option --server-name needs a name\n"},
        {{"--tls", "--cert", "c.pem"}, 145, "Option --cert needs --key\n"},
        {{"--tls", "--key", "k.pem"}, 145, "Option --key needs --cert\n"},
        {{"--tls", "--no-verify", "--ca-file", "ca.pem"},
         145,
         "Options --no-verify and --ca-file contradict each other\n"},
        {{"--tls", "--server-name", "a b"},
         145,
         "Option --server-name needs 1 to 253 printable characters without spaces\n"},
        {{"--tls", "--server-name", longest + "n"},
         145,
         "Option --server-name needs 1 to 253 printable characters without spaces\n"},
        // Not echoed: a terminal would act on the escape sequence.
        {{"--tls", "--server-name", "\x1b[2J"},
         145,
         "Option --server-name needs 1 to 253 printable characters without spaces\n"},
        // RELP over TLS checks the server as --tls does: with or without a client
        // certificate, an address or a wildcard's name; --no-verify means the same.
        {{"--tls", "--relp", "-h", "::1"}, 0, ""},
        {{"--tls", "--relp", "--server-name", "logs.example.org"}, 0, ""},
        {{"--tls", "--relp", "--cert", "c.pem", "--key", "k.pem"}, 0, ""},
        {{"--tls", "--relp", "--no-verify", "--server-name", "logs.example.org"}, 0, ""},
        {{"--tls", "--relp", "--no-verify", "--ca-file", "ca.pem"},
         145,
         "Options --no-verify and --ca-file contradict each other\n"},
        // TLS runs over TCP, never over the local socket.
        {{"--tls", "--socket", "/tmp/log.sock"}, 121, ""},
        {{"--tls", "--socket", "/tmp/log.sock", "--cert", "c.pem"}, 121, ""},
        {{"--cert", "c.pem", "--bogus"}, 120, "Unknown option --bogus\n"},
        // Before the port, the host and everything else.
        {{"--cert", "c.pem", "-u", "0", "-h", "nosuchhost", "-l", "9"},
         145,
         "Option --cert needs --tls\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-m", "x"});
        EXPECT_EQ(validate_code(args, platform), row.code) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.out, row.out) << ::testing::PrintToString(row.args);
        if (row.code != 0) {
            EXPECT_TRUE(platform.calls.empty()) << ::testing::PrintToString(platform.calls);
        }
    }
}

TEST(TlsOptions, AMissingLastValueIsAnEmptyOne) {
    FakePlatform platform;
    EXPECT_EQ(validate_code({"-m", "x", "--tls", "--ca-file"}, platform), kTlsBadOptions);
    EXPECT_EQ(platform.out, "Option --ca-file needs a file name\n");
}

TEST(TlsDefaults, OctetFramingUnlessFramingIsGiven) {
    struct Row {
        std::vector<std::string> args;
        Framing framing;
    };
    const Row rows[] = {
        {{"--tls"}, Framing::kOctetCount},
        {{"--tls", "--framing", "none"}, Framing::kNone},
        {{"--tls", "--framing", "lf"}, Framing::kLineFeed},
        {{"-t"}, Framing::kNone},
        {{}, Framing::kNone},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        std::vector<std::string> arguments = row.args;
        arguments.insert(arguments.end(), {"-m", "x"});
        Validated outcome(arguments, platform);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.settings.framing, row.framing) << ::testing::PrintToString(row.args);
    }
}

TEST(TlsDefaults, PortIsTheSyslogTlsServiceElse6514) {
    struct Row {
        std::vector<std::string> args;
        bool has_service;
        uint16_t service_port;
        int code;
        uint16_t port;
        Calls lookups;  // the services lookups, in order
    };
    const Row rows[] = {
        {{"--tls"}, true, 16514, 0, 16514, {"service syslog-tls/tcp"}},
        {{"--tls"}, false, 0, 0, 6514, {"service syslog-tls/tcp"}},
        {{"--tls"}, true, 0, kBadPort, 0, {"service syslog-tls/tcp"}},
        {{"--tls", "-u", "7000"}, true, 16514, 0, 7000, {}},
        {{"-t"}, true, 5514, 0, 5514, {"service syslog/udp"}},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.has_service = row.has_service;
        platform.service_port_host_order = row.service_port;
        std::vector<std::string> arguments = row.args;
        arguments.insert(arguments.end(), {"-m", "x"});
        Validated outcome(arguments, platform);
        EXPECT_EQ(outcome.code, row.code) << ::testing::PrintToString(row.args);
        if (row.code == 0) {
            EXPECT_EQ(outcome.settings.destination.port, row.port);
        }
        Calls lookups;
        for (const std::string& call : platform.calls) {
            if (call.rfind("service ", 0) == 0) {
                lookups.push_back(call);
            }
        }
        EXPECT_EQ(lookups, row.lookups) << ::testing::PrintToString(row.args);
    }
}

// A whole run: TCP connect, the handshake, the octet-framed record, close_notify, close.
TEST(TlsRun, ConnectsHandshakesSendsAndClosesInThatOrder) {
    FakePlatform platform;
    platform.has_service = false;
    EXPECT_EQ(run({"--tls", "-h", "127.0.0.1", "-m", "hello"}, platform), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>({"9 <14>hello"}));
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
    EXPECT_EQ(platform.calls,
              Calls({"start_sockets", "keyboard_begin", "service syslog-tls/tcp", "parse 127.0.0.1",
                     "socket tcp", "connect 3 127.0.0.1:6514",
                     // The name to check read by the resolver's own rule: an address.
                     "parse 127.0.0.1", "tls_start 3 127.0.0.1", "tls_send", "sleep 1000",
                     "tls_close 3", "close 3", "stop_sockets", "keyboard_end"}));
}

TEST(TlsRun, RepeatSendsEachRecordThroughTheSession) {
    FakePlatform platform;
    platform.keys_after_send = 3;
    EXPECT_EQ(run({"--tls", "-w", "--framing", "lf", "-m", "tick"}, platform), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>(3, "<14>tick\n"));
    for (const std::string& call : platform.calls) {
        EXPECT_NE(call, "send") << "a record went around the session";
    }
}

TEST(TlsRun, OptionsReachTheSessionAsGiven) {
    struct Row {
        std::vector<std::string> args;
        const char* name;  // the name to check, and send as SNI when it is no address
        bool address;
        bool verify;
    };
    const Row rows[] = {
        {{"--tls"}, "127.0.0.1", true, true},
        {{"--tls", "--ipv6"}, "::1", true, true},
        {{"--tls", "-h", "::1"}, "::1", true, true},
        // The zone is the sender's own: the certificate is checked for the address alone.
        {{"--tls", "-h", "::1%2"}, "::1", true, true},
        {{"--tls", "-h", "loghost"}, "loghost", false, true},
        {{"--tls", "-h", "loghost", "--server-name", "logs.example"}, "logs.example", false, true},
        {{"--tls", "--server-name", "::1"}, "::1", true, true},
        {{"--tls", "--server-name", "logs.example", "--no-verify"}, "logs.example", false, false},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        FakeTls tls(platform);
        platform.hosts["loghost"] = FakePlatform::address_of(127, 0, 0, 9);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-m", "x"});
        EXPECT_EQ(run(args, platform, tls), 0) << platform.out << platform.err;
        EXPECT_EQ(tls.server_name, row.name);
        EXPECT_EQ(tls.name_is_address, row.address);
        EXPECT_EQ(tls.verify, row.verify);
        EXPECT_EQ(tls.ca_file, "-");
        EXPECT_EQ(tls.cert_file, "-");
        EXPECT_EQ(tls.key_file, "-");
        EXPECT_EQ(platform.err,
                  row.verify ? "" : "Warning: the TLS peer was not verified (--no-verify).\n");
    }

    FakePlatform platform;
    FakeTls tls(platform);
    EXPECT_EQ(run({"--tls", "--ca-file", "ca.pem", "--cert", "c.pem", "--key=k.pem", "-m", "x"},
                  platform, tls),
              0);
    EXPECT_EQ(tls.ca_file, "ca.pem");
    EXPECT_EQ(tls.cert_file, "c.pem");
    EXPECT_EQ(tls.key_file, "k.pem");
}

TEST(TlsRun, EachFailureHasItsCodeDiagnosticAndNoRecord) {
    struct Row {
        TlsFailure failure;
        const char* reason;
        int code;
        const char* out;
        const char* err;
    };
    const Row rows[] = {
        {TlsFailure::kNoLibrary, "libssl.so.3: cannot open shared object file", 140,
         "TLS library not loaded: libssl.so.3: cannot open shared object file\n",
         "Error: Error loading the TLS library.\n"},
        {TlsFailure::kBadFile, "CA file ca.pem: No such file or directory", 141,
         "TLS file not loaded: CA file ca.pem: No such file or directory\n",
         "Error: Invalid TLS certificate or key file.\n"},
        {TlsFailure::kKeyMismatch, "k.pem is not the key of c.pem", 142,
         "TLS key does not match its certificate: k.pem is not the key of c.pem\n",
         "Error: TLS key does not match the certificate.\n"},
        {TlsFailure::kHandshake, "wrong version number", 143,
         "TLS handshake failed: wrong version number\n"
         "Attempted server 127.0.0.1, port 6514.\n",
         "Error: Error in TLS handshake.\n"},
        {TlsFailure::kNotVerified, "certificate has expired", 144,
         "TLS peer not verified: certificate has expired\n"
         "Attempted server 127.0.0.1, port 6514.\n",
         "Error: Error verifying the TLS peer.\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        FakeTls tls(platform);
        platform.has_service = false;
        tls.failure = row.failure;
        tls.reason = row.reason;
        EXPECT_EQ(run({"--tls", "-m", "x"}, platform, tls), row.code);
        EXPECT_EQ(platform.out, row.out);
        EXPECT_EQ(platform.out_before_err, row.out) << "diagnostics come before the error line";
        EXPECT_EQ(platform.err, row.err);
        EXPECT_TRUE(platform.sent.empty());
        // The socket is closed, and nothing is composed or sent.
        const Calls tail(platform.calls.end() - 4, platform.calls.end());
        EXPECT_EQ(tail, Calls({"tls_start 3 127.0.0.1", "close 3", "flush_out", "keyboard_end"}));
        EXPECT_EQ(tls.sessions_alive, 0);
    }
}

TEST(TlsRun, ConnectFailureIsReportedAsForTcp) {
    FakePlatform platform;
    platform.connect_works = false;
    EXPECT_EQ(run({"--tls", "--ca-file", "missing.pem", "-m", "x"}, platform), kOpenFailed);
    EXPECT_EQ(platform.out, "Connect() failed: error 111\nAttempted server 127.0.0.1, port 514.\n");
    for (const std::string& call : platform.calls) {
        EXPECT_NE(call.rfind("tls_", 0), 0u) << call;
    }
}

TEST(TlsRun, ARefusalFoundAtTheCloseIs143) {
    FakePlatform platform;
    FakeTls tls(platform);
    platform.has_service = false;
    tls.close_refusal = "tlsv13 alert certificate required";
    EXPECT_EQ(run({"--tls", "-m", "x"}, platform, tls), kTlsHandshakeFailed);
    EXPECT_EQ(platform.sent, std::vector<std::string>({"5 <14>x"}));
    EXPECT_EQ(platform.out,
              "TLS handshake failed: tlsv13 alert certificate required, after the record was "
              "sent\nAttempted server 127.0.0.1, port 6514.\n");
    EXPECT_EQ(platform.err, "Error: Error in TLS handshake.\n");
}

TEST(TlsRun, FailedSendIs110) {
    FakePlatform platform;
    FakeTls tls(platform);
    platform.sends_before_failure = 1;
    EXPECT_EQ(run({"--tls", "-w", "-m", "x"}, platform, tls), kSendFailed);
    EXPECT_EQ(platform.sent.size(), 1u);
    EXPECT_EQ(platform.err, "Error: Error writing to socket.\n");
    // The session is let go without close_notify, and so is its socket.
    EXPECT_EQ(platform.calls.back(), "keyboard_end");
    EXPECT_EQ(platform.calls[platform.calls.size() - 2], "close 3");
    EXPECT_EQ(tls.sessions_alive, 0);
}

}  // namespace
}  // namespace vesp

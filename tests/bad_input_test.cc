// Hostile command lines: bytes outside ASCII and control characters in every text option,
// empty values, huge arguments and argument counts, numbers past 32 bits, signs and white
// space in front of values, and messages at the record limit. Each row states its code and
// its exact record; the fake-platform rows run in-process, a few run through the binary.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "cli/run_sender.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "loopback.h"
#include "private_resolver.h"
#include "record/record.h"
#include "test_args.h"

namespace vesp {
namespace {

// The fake's clock and host name, as they appear in the header form.
const std::string kHeader = "Dec 06 06:13:04 alpha ";
const std::string kMiB(1 << 20, 'a');

std::vector<std::string> repeated(std::vector<std::string> unit, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every byte from 0x01 to 0xFF once: everything an argument can hold.
std::string every_byte() {
    std::string bytes;
    for (int c = 1; c <= 0xFF; ++c) {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

struct Row {
    std::vector<std::string> args;
    int code;
    std::string record;  // what each send carries; empty when nothing may be sent
    std::string destination = "127.0.0.1:514";
};

TEST(BadInput, FakePlatformRowsEndWithTheirCodeAndExactRecord) {
    // The limit is 3,075 bytes of record: "<14>" leaves 3,071 for the message, and the
    // header form also holds the fake's clock and host name and the process name "p".
    const size_t plain_room = kRecordSize - 1 - std::string("<14>").size();
    const size_t header_room = kRecordSize - 1 - std::string("<14>" + kHeader + "p ").size();
    const std::string at_limit(plain_room, 'a');
    const std::string header_at_limit(header_room, 'b');
    const std::string zeros(1 << 20, '0');
    const std::string blanks(1 << 20, ' ');

    const std::vector<Row> rows = {
        // Bytes 0x80-0xFF and control characters in each text option.
        {{"-h", "\x80\xff\x01", "-m", "x"}, 20, ""},
        {{"-h", "\t\n", "-m", "x"}, 20, ""},
        {{"-h", "h\x80st", "-m", "x"}, 0, "<14>x", "10.0.0.1:514"},
        {{"-h", "255.255.255.255", "-m", "x"}, 0, "<14>x", "255.255.255.255:514"},
        {{"-u", "\x80", "-m", "x"}, 10, ""},
        {{"-u", "\x1b[514", "-m", "x"}, 10, ""},
        {{"-u", "600\x80\xff", "-m", "x"}, 0, "<14>x", "127.0.0.1:600"},
        {{"-u", "600\n\r", "-m", "x"}, 0, "<14>x", "127.0.0.1:600"},
        {{"-p", "\xff", "-m", "x"}, 0, "<0>x"},
        {{"-p",
          "\x7f"
          "13",
          "-m", "x"},
         0,
         "<0>x"},
        {{"-p", "13\x80", "-m", "x"}, 0, "<13>x"},
        {{"-l", "\x80", "-m", "x"}, 0, "<8>x"},
        {{"-l",
          "\x01"
          "7",
          "-m", "x"},
         0,
         "<8>x"},
        {{"-f", "\xff", "-m", "x"}, 0, "<6>x"},
        {{"-f", "23\x1b", "-m", "x"}, 0, "<190>x"},
        {{"-L", "\x80", "-m", "x"}, 50, ""},
        {{"-L", "info\x80", "-m", "x"}, 50, ""},
        {{"-L", "\xc9rror", "-m", "x"}, 50, ""},
        {{"-L", "err\t", "-m", "x"}, 50, ""},
        {{"-F", "\xff", "-m", "x"}, 60, ""},
        {{"-F", "local0\n", "-m", "x"}, 60, ""},
        {{"-F", "LOCAL\xb0", "-m", "x"}, 60, ""},
        {{"-r", "\x80\xff", "-m", "x"}, 0, "<14>" + kHeader + "\x80\xff x"},
        {{"-r", "a\tb\nc\x1b\x7f", "-m", "x"}, 0, "<14>" + kHeader + "a\tb\nc\x1b\x7f x"},
        {{"-r", "a\x80 b", "-m", "x"}, 80, ""},
        {{"-m", "\x80\xff\x01\x7f"}, 0, "<14>\x80\xff\x01\x7f"},
        {{"-m", "\r\n\t\x1b[31m\x07\b"}, 0, "<14>\r\n\t\x1b[31m\x07\b"},
        {{"-m", every_byte()}, 0, "<14>" + every_byte()},
        {{"-r", "p", "-m", every_byte()}, 0, "<14>" + kHeader + "p " + every_byte()},
        // An empty value is an option not given.
        {{"-m", "x", "-h", ""}, 0, "<14>x"},
        {{"-m", "x", "-u", ""}, 0, "<14>x"},
        {{"-m", "x", "-p", ""}, 0, "<14>x"},
        {{"-m", "x", "-l", ""}, 0, "<14>x"},
        {{"-m", "x", "-f", ""}, 0, "<14>x"},
        {{"-m", "x", "-L", ""}, 0, "<14>x"},
        {{"-m", "x", "-F", ""}, 0, "<14>x"},
        {{"-m", "x", "-r", ""}, 80, ""},
        {{"-m", ""}, 90, ""},
        {{""}, 90, ""},
        // Arguments of 1 MiB.
        {{"-m", kMiB}, 90, ""},
        {{"-h", kMiB, "-m", "x"}, 20, ""},
        {{"-u", zeros + "600", "-m", "x"}, 0, "<14>x", "127.0.0.1:600"},
        {{"-p", blanks + "13", "-m", "x"}, 0, "<13>x"},
        {{"-l", zeros + "7", "-m", "x"}, 0, "<15>x"},
        {{"-f", zeros + "23", "-m", "x"}, 0, "<190>x"},
        {{"-L", kMiB, "-m", "x"}, 50, ""},
        {{"-F", kMiB, "-m", "x"}, 60, ""},
        {{"-r", kMiB, "-m", "x"}, 80, ""},
        {{kMiB, "-m", "x"}, 0, "<14>x"},
        // 10,000 arguments.
        {plus(repeated({"-x"}, 9998), {"-m", "hi"}), 0, "<14>hi"},
        {repeated({"-m"}, 10000), 90, ""},
        {plus(repeated({"-u", "600"}, 4999), {"-m", "x"}), 0, "<14>x", "127.0.0.1:600"},
        {plus(repeated({"-u", "0"}, 4999), {"-m", "x"}), 10, ""},
        // Numbers past 32 bits wrap around.
        {{"-u", "4294967297", "-m", "x"}, 0, "<14>x", "127.0.0.1:1"},
        {{"-u", "4294967296", "-m", "x"}, 10, ""},
        {{"-u", "-4294966782", "-m", "x"}, 0, "<14>x", "127.0.0.1:514"},
        {{"-u", "4295032832", "-m", "x"}, 10, ""},  // 2^32 + 65536
        {{"-p", "4294967309", "-m", "x"}, 0, "<13>x"},
        {{"-p", "-4294967105", "-m", "x"}, 0, "<191>x"},
        {{"-p", "2147483648", "-m", "x"}, 70, ""},
        {{"-p", "4294967295", "-m", "x"}, 70, ""},
        {{"-p", "99999999999999999999", "-m", "x"}, 70, ""},
        {{"-l", "4294967303", "-m", "x"}, 0, "<15>x"},
        {{"-l", "4294967304", "-m", "x"}, 30, ""},
        {{"-f", "4294967319", "-m", "x"}, 0, "<190>x"},
        {{"-f", "4294967320", "-m", "x"}, 40, ""},
        // Signs and white space in front of values.
        {{"-p", "-3", "-m", "x"}, 70, ""},
        {{"-p", "-0", "-m", "x"}, 0, "<0>x"},
        {{"-p", "+13", "-m", "x"}, 0, "<13>x"},
        {{"-p", "++13", "-m", "x"}, 0, "<0>x"},
        {{"-p", "+-13", "-m", "x"}, 0, "<0>x"},
        {{"-p", " \t\n\v\f\r13", "-m", "x"}, 0, "<13>x"},
        {{"-p", " -13", "-m", "x"}, 70, ""},
        {{"-u", "+600", "-m", "x"}, 0, "<14>x", "127.0.0.1:600"},
        {{"-u", "\t600", "-m", "x"}, 0, "<14>x", "127.0.0.1:600"},
        {{"-u", "-514", "-m", "x"}, 10, ""},
        {{"-l", "-0", "-m", "x"}, 0, "<8>x"},
        {{"-l", "+7", "-m", "x"}, 0, "<15>x"},
        {{"-l", " -1", "-m", "x"}, 30, ""},
        {{"-f", "+23", "-m", "x"}, 0, "<190>x"},
        {{"-f", "-1", "-m", "x"}, 40, ""},
        {{"-L", " info", "-m", "x"}, 50, ""},
        {{"-L", "+info", "-m", "x"}, 50, ""},
        {{"-F", "-user", "-m", "x"}, 60, ""},
        {{"-m", " leading"}, 0, "<14> leading"},
        {{"-m", "+x"}, 0, "<14>+x"},
        // A value that is an option name is taken as the value and then acts as the option.
        {{"-m", "-h"}, 0, "<14>-h"},
        {{"-r", "-m", "x"}, 0, "<14>" + kHeader + "-m x"},
        {{"-m", "-r"}, 80, ""},
        // The record limit, in both forms.
        {{"-m", at_limit}, 0, "<14>" + at_limit},
        {{"-m", at_limit + "a"}, 90, ""},
        {{"-p", "0", "-m", at_limit + "a"}, 0, "<0>" + at_limit + "a"},
        {{"-p", "191", "-m", at_limit}, 90, ""},
        {{"-r", "p", "-m", header_at_limit}, 0, "<14>" + kHeader + "p " + header_at_limit},
        {{"-r", "p", "-m", header_at_limit + "b"}, 90, ""},
    };
    for (const Row& row : rows) {
        const std::string shown = ::testing::PrintToString(row.args).substr(0, 120);
        SCOPED_TRACE(shown);
        FakePlatform platform;
        platform.hosts["h\x80st"] = FakePlatform::address_of(10, 0, 0, 1);
        platform.hosts["255.255.255.255"] = FakePlatform::address_of(255, 255, 255, 255);
        platform.keys_after_send = 3;  // ends any repeat run
        Args args(row.args);
        FakeTls tls(platform);
        EXPECT_EQ(run_sender(args.count(), args.vector(), platform, tls), row.code);
        EXPECT_EQ(platform.out, "");
        EXPECT_EQ(platform.err,
                  row.code == 0 ? "" : "Error: " + std::string(result_message(row.code)) + ".\n");
        if (row.record.empty()) {
            EXPECT_TRUE(platform.sent.empty());
            for (const std::string& call : platform.calls) {
                EXPECT_NE(call.rfind("socket", 0), 0u) << "refused before any socket";
            }
        } else {
            ASSERT_EQ(platform.sent.size(), 1u);
            EXPECT_TRUE(platform.sent[0] == row.record)
                << "sent " << platform.sent[0].size() << " bytes, expected " << row.record.size();
            EXPECT_NE(std::find(platform.calls.begin(), platform.calls.end(),
                                "connect 3 " + row.destination),
                      platform.calls.end());
        }
    }
}

// The local host name as the tool gets it: 64 bytes at most, else the fallback.
std::string tool_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || std::string(name).size() >= 64) {
        return "inconnu";
    }
    return name;
}

TEST(BadInput, BinaryRowsReachALoopbackReceiverUnchangedOrNotAtAll) {
    UdpReceiver receiver;
    const std::string port = receiver.port_text();
    // "<14>" + "Mmm dd hh:mm:ss" + " host" + " p" + " ".
    const size_t header_room = kRecordSize - 1 - (4 + 15 + 1 + tool_host_name().size() + 3);
    const std::string plain_at_limit(kRecordSize - 1 - 4, 'a');
    const std::string header_at_limit(header_room, 'b');
    // One argument may hold at most 128 KiB on Linux (MAX_ARG_STRLEN), so the 1 MiB rows
    // above stay in-process and this one takes nearly the largest an exec allows.
    const std::string zeros((1 << 17) - 16, '0');

    const std::vector<Row> rows = {
        {{"-m", "\x80\xff\x01\x7f\r\n\t\x1b[31m"}, 0, "<14>\x80\xff\x01\x7f\r\n\t\x1b[31m"},
        {{"-m", every_byte()}, 0, "<14>" + every_byte()},
        {{"-p", " +13", "-m", "x"}, 0, "<13>x"},
        {{"-p", "4294967309", "-l", "\x80", "-m", "x"}, 0, "<13>x"},
        // 2^32 plus the receiver's port wraps around to that port.
        {{"-m", "wrapped", "-u", std::to_string((1LL << 32) + receiver.port())}, 0, "<14>wrapped"},
        {{"-m", "zeros", "-u", zeros + port}, 0, "<14>zeros"},
        {plus(repeated({"-x"}, 9998), {"-m", "hi"}), 0, "<14>hi"},
        {{"-m", plain_at_limit}, 0, "<14>" + plain_at_limit},
        {{"-m", plain_at_limit + "a"}, 90, ""},
        {{"-L", "info\x80", "-m", "x"}, 50, ""},
        {{"-m", "x", "-r", ""}, 80, ""},
        // Host names that the hosts file of the run does not hold, and one it does.
        {{"-h", "\x80\xff\x01", "-m", "x"}, 20, ""},
        {{"-h", "\t\n", "-m", "x"}, 20, ""},
        {{"-h", std::string(100000, 'h'), "-m", "x"}, 20, ""},
        {{"-h", "h\x80st", "-m", "x"}, 0, "<14>x"},
    };
    const std::vector<Row> header_rows = {
        {{"-r", "p", "-m", header_at_limit}, 0, "p " + header_at_limit},
        {{"-r", "p", "-m", header_at_limit + "b"}, 90, ""},
    };
    std::vector<Row> all = rows;
    all.insert(all.end(), header_rows.begin(), header_rows.end());
    // Every name is looked up in this file alone: no lookup leaves the machine.
    const PrivateResolver resolver = PrivateResolver::hosts_file("127.0.0.1 h\x80st\n");
    for (const Row& row : all) {
        SCOPED_TRACE(::testing::PrintToString(row.args).substr(0, 120));
        RunOptions options;
        options.resolver = &resolver;
        // The receiver's port first: a later -u in the row replaces it.
        options.args = plus({"-u", port}, row.args);
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  row.code == 0 ? "" : "Error: " + std::string(result_message(row.code)) + ".\n");
        std::string datagram;
        if (row.record.empty()) {
            EXPECT_FALSE(receiver.receive(&datagram, 50)) << datagram.substr(0, 80);
            continue;
        }
        ASSERT_TRUE(receiver.receive(&datagram, 2000));
        if (row.args[0] == "-r") {
            // The header's clock varies; its length does not, and the rest is exact.
            EXPECT_EQ(datagram.size(), kRecordSize - 1);
            const std::string tail = " " + tool_host_name() + " " + row.record;
            ASSERT_GE(datagram.size(), tail.size());
            EXPECT_TRUE(datagram.compare(datagram.size() - tail.size(), tail.size(), tail) == 0);
            EXPECT_EQ(datagram.substr(0, 4), "<14>");
        } else {
            EXPECT_TRUE(datagram == row.record)
                << "got " << datagram.size() << " bytes, expected " << row.record.size() << ": "
                << ::testing::PrintToString(datagram.substr(0, 80));
        }
        EXPECT_FALSE(receiver.receive(&datagram, 20)) << "one datagram only";
    }
}

TEST(BadInput, HostileTimeZonesKeepTheHeaderShape) {
    // TZ is input too: files that are no zone data, a huge rule, offsets past a day.
    const std::string zones[] = {":/dev/zero", ":/proc/self/mem", std::string(100000, 'A'),
                                 "XXX-99999", "<+1234567>-167"};
    const std::regex shape("<14>[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
                           tool_host_name() + " p m");
    UdpReceiver receiver;
    for (const std::string& zone : zones) {
        SCOPED_TRACE(zone.substr(0, 20));
        RunOptions options;
        options.args = {"-u", receiver.port_text(), "-r", "p", "-m", "m"};
        options.environment = {"TZ=" + zone};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 2000));
        EXPECT_TRUE(std::regex_match(datagram, shape)) << datagram;
    }
}

}  // namespace
}  // namespace vesp

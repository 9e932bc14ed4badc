// --size and --seed as the built binary sends them: exact lengths at loopback receivers over
// every transport, the same bytes for the same seed, and the refusals.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"
#include "record/mark.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

constexpr size_t kLargest = 65507;

// Runs vesp with `args` and the receiver's port, reading the datagrams while it runs.
Strings run_to(UdpReceiver& receiver, Strings args, size_t expected) {
    RunOptions options;
    options.args = args;
    options.args.insert(options.args.end(), {"-u", receiver.port_text()});
    BinaryProcess process(options);
    Strings got = datagrams(receiver, expected + 1, 500);
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return got;
}

// The records of an octet-counted stream; stops at the first frame that is not one.
Strings octet_frames(const std::string& stream) {
    Strings frames;
    size_t at = 0;
    while (at < stream.size()) {
        size_t space = stream.find(' ', at);
        if (space == std::string::npos) {
            break;
        }
        size_t length = std::strtoul(stream.c_str() + at, nullptr, 10);
        if (length == 0 || space + 1 + length > stream.size()) {
            break;
        }
        frames.push_back(stream.substr(space + 1, length));
        at = space + 1 + length;
    }
    EXPECT_EQ(at, stream.size()) << "the stream does not end with a whole frame";
    return frames;
}

// What a sized record of "<14>" and `message` holds: the message, then a space and the
// digits 0123456789 over and over, cut at `size`.
std::string padded(const std::string& message, size_t size) {
    std::string record = "<14>" + message;
    if (record.size() < size) {
        record += ' ';
    }
    for (int digit = 0; record.size() < size; digit = (digit + 1) % 10) {
        record += static_cast<char>('0' + digit);
    }
    return record.substr(0, size);
}

// Every record holds the message and its padding, and its size is in the range.
void expect_sized(const Strings& records, const std::string& message, size_t min, size_t max) {
    for (const std::string& record : records) {
        ASSERT_GE(record.size(), min);
        ASSERT_LE(record.size(), max);
        ASSERT_EQ(record, padded(message, record.size()));
    }
}

TEST(RecordSizeBinary, EachRecordIsPaddedToItsSizeByteForByte) {
    struct Row {
        Strings args;
        std::string record;
    };
    const Row rows[] = {
        {{"-m", "hi", "--size", "20"}, "<14>hi 0123456789012"},
        {{"-m", "hi", "--size", "6"}, "<14>hi"},
        {{"-m", "hello world", "--size", "8"}, "<14>hell"},
        {{"-m", "hi", "--size", "4"}, "<14>"},
        {{"-m", "x", "--size", "65507"}, padded("x", kLargest)},
        {{"--count", "1", "-m", "x", "--size", "9-9"}, "<14>x 012"},
        // A message beyond the 3,075 bytes of the original options is cut to the size.
        {{"-m", std::string(5000, 'm'), "--size", "4000"}, "<14>" + std::string(3996, 'm')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        UdpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), {"-u", receiver.port_text()});
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(datagrams(receiver, 2, 300), Strings{row.record});
    }
}

TEST(RecordSizeBinary, ExactSizesOverUdpTcpTheLocalSocketAndTls) {
    // Paced, so that a loopback receiver that reads as they come loses none.
    const Strings many = {"--count", "300", "--rate", "3000", "--size", "4-8000", "-m", "load"};
    {
        UdpReceiver receiver;
        Strings got = run_to(receiver, many, 300);
        EXPECT_EQ(got.size(), 300u);
        expect_sized(got, "load", 4, 8000);
    }
    {
        TcpReceiver receiver;
        RunOptions options;
        options.args = many;
        options.args.insert(options.args.end(),
                            {"-t", "--framing", "octet", "-u", receiver.port_text()});
        BinaryProcess process(options);
        ASSERT_TRUE(receiver.accept_connection(2000));
        std::string stream;
        EXPECT_TRUE(receiver.read_stream(&stream, 8 << 20, 5000));
        EXPECT_EQ(process.finish().exit_code, 0);
        Strings got = octet_frames(stream);
        EXPECT_EQ(got.size(), 300u);
        expect_sized(got, "load", 4, 8000);
    }
    {
        char folder[] = "/tmp/vesp-size-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/log.sock";
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int buffer = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        RunOptions options;
        options.args = {"--socket", path, "--count", "20", "--size", "60000-65507", "-m", "big"};
        BinaryProcess process(options);
        Strings got;
        static char datagram[70000];
        while (got.size() < 21 && wait_readable(fd, 300)) {
            ssize_t n = recv(fd, datagram, sizeof datagram, 0);
            ASSERT_GT(n, 0);
            got.emplace_back(datagram, static_cast<size_t>(n));
        }
        EXPECT_EQ(process.finish().exit_code, 0);
        close(fd);
        unlink(path.c_str());
        rmdir(folder);
        EXPECT_EQ(got.size(), 20u);
        expect_sized(got, "big", 60000, kLargest);
    }
    {
        const TlsFiles* files = tls_files();
        ASSERT_NE(files, nullptr);
        TlsServer server({"-cert", files->server_cert, "-key", files->server_key});
        ASSERT_NE(server.port(), 0);
        RunOptions options;
        options.args = {"--tls", "--ca-file", files->ca, "-u",  server.port_text(),
                        "-m",    "tls",       "--size",  "3000"};
        RunResult result = run_binary(options);
        server.finish(5000);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(server.data(), "3000 " + padded("tls", 3000));
    }
}

TEST(RecordSizeBinary, TheSameSeedSendsTheSameBytes) {
    auto run = [](const std::string& seed) {
        UdpReceiver receiver;
        Strings args = {"--count", "200",        "--rate", "4000", "--size",
                        "5-1500",  "--sequence", "-m",     "s"};
        if (!seed.empty()) {
            args.insert(args.end(), {"--seed", seed});
        }
        return run_to(receiver, args, 200);
    };
    const Strings first = run("42");
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(run("42"), first);
    EXPECT_NE(run("43"), first);
    // Without --seed each run draws its own sizes.
    EXPECT_NE(run(""), run(""));
    size_t shortest = kLargest, longest = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i], padded(std::to_string(i + 1) + " s", first[i].size()));
        shortest = std::min(shortest, first[i].size());
        longest = std::max(longest, first[i].size());
    }
    // 200 draws from 5 to 1500 spread over most of the range.
    EXPECT_LT(shortest, 200u);
    EXPECT_GT(longest, 1300u);
}

TEST(RecordSizeBinary, AMarkEndsEachSizedRecordWhole) {
    UdpReceiver receiver;
    const Strings records =
        run_to(receiver,
               {"--size", "70-300", "--seed", "3", "--mark", "--run-id", "r1", "--count", "20",
                "-m", "a message longer than the smallest size can hold, so it is cut"},
               20);
    ASSERT_EQ(records.size(), 20u);
    uint64_t expected_sequence = 1;
    for (const std::string& record : records) {
        EXPECT_GE(record.size(), 70u);
        EXPECT_LE(record.size(), 300u);
        Mark mark;
        ASSERT_EQ(find_mark(record.data(), record.size(), &mark), MarkScan::kFound) << record;
        EXPECT_EQ(mark.sequence, expected_sequence++);
        // The mark is the record's last word, after the padded or cut message.
        const size_t space = record.rfind(' ');
        ASSERT_NE(space, std::string::npos);
        EXPECT_EQ(record.compare(space + 1, 9, "vesp1.r1."), 0) << record;
        const std::string body = record.substr(4, space - 4);
        const std::string message =
            "a message longer than the smallest size can hold, so it is cut";
        EXPECT_EQ(body, padded(message, space).substr(4)) << record;
    }
}

TEST(RecordSizeBinary, BadSizesSeedsAndHeadersEndBeforeAnySend) {
    struct Row {
        Strings args;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {{"--size", "0"}, 170, "Invalid record size"},
        {{"--size", "65508"}, 170, "Invalid record size"},
        {{"--size", "5-4"}, 170, "Invalid record size"},
        {{"--size", "10-"}, 170, "Invalid record size"},
        {{"--size", "-10"}, 170, "Invalid record size"},
        {{"--size", "1-2-3"}, 170, "Invalid record size"},
        {{"--size", "+10"}, 170, "Invalid record size"},
        {{"--size", " 10"}, 170, "Invalid record size"},
        {{"--size", "0010000000"}, 170, "Invalid record size"},
        {{"--size", ""}, 170, "Invalid record size"},
        {{"--size"}, 170, "Invalid record size"},
        {{"--seed", "1"}, 171, "Invalid seed"},
        {{"--size", "10", "--seed", "x"}, 171, "Invalid seed"},
        {{"--size", "10", "--seed", "18446744073709551616"}, 171, "Invalid seed"},
        {{"--size", "10", "--seed", ""}, 171, "Invalid seed"},
        // With --mark the smallest size holds the longest mark of the run's id too.
        {{"--size", "60", "--mark", "--run-id", "r1"}, 172, "Record header longer than --size"},
        {{"--size", "3"}, 172, "Record header longer than --size"},
        {{"--size", "3-100"}, 172, "Record header longer than --size"},
        {{"-r", "proc", "--size", "20"}, 172, "Record header longer than --size"},
        {{"--rfc5424", "--size", "40"}, 172, "Record header longer than --size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        UdpReceiver receiver;
        RunOptions options;
        options.args = {"-m", "hi", "-u", receiver.port_text()};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("Error: ") + row.message + ".\n");
        EXPECT_EQ(datagrams(receiver, 1, 100), Strings{});
    }
}

}  // namespace
}  // namespace vesp

// Values at the edges, as the built binary meets them: odd time zones, the longest host
// names, structured data, the order of the checks, pacing bounds and the input's texts.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"
#include "loopback.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// Runs the binary with `args` and the port of `receiver` after them.
RunResult run_to(UdpReceiver& receiver, Strings args, const Strings& environment = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.args.push_back("-u");
    options.args.push_back(receiver.port_text());
    options.environment = environment;
    return run_binary(options);
}

// Seconds since the epoch of an RFC 3339 stamp "YYYY-MM-DDThh:mm:ss.ffffff" and its zone,
// "Z" or "+hh:mm"; -1 when it is none.
long long stamp_seconds(const std::string& stamp) {
    std::smatch parts;
    if (!std::regex_match(
            stamp, parts,
            std::regex("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-"
                       "9]{2})\\.[0-9]{6}(Z|([+-])([01][0-9]|2[0-3]):([0-5][0-9]))"))) {
        return -1;
    }
    struct tm fields = {};
    fields.tm_year = std::stoi(parts[1]) - 1900;
    fields.tm_mon = std::stoi(parts[2]) - 1;
    fields.tm_mday = std::stoi(parts[3]);
    fields.tm_hour = std::stoi(parts[4]);
    fields.tm_min = std::stoi(parts[5]);
    fields.tm_sec = std::stoi(parts[6]);
    long long seconds = timegm(&fields);
    if (parts[7] != "Z") {
        long long offset = std::stoll(parts[9]) * 3600 + std::stoll(parts[10]) * 60;
        seconds -= parts[8] == "+" ? offset : -offset;
    }
    return seconds;
}

TEST(OddValues, TheRfc5424StampIsValidAndTrueInEveryZone) {
    struct Row {
        const char* zone;
        const char* ending;  // of the stamp
    };
    const Row rows[] = {
        {"XST-5:30", "+05:30"}, {"XYZ-1:00:30", "Z"},  // not whole minutes
        {"ABC-24", "Z"},                               // out of RFC 3339's hours
        {"ABC+24", "Z"},        {"UTC0", "+00:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        UdpReceiver receiver;
        const long long before = static_cast<long long>(std::time(nullptr));
        RunResult result = run_to(receiver, {"--rfc5424", "--count", "1", "-m", "x"},
                                  {std::string("TZ=") + row.zone});
        const long long after = static_cast<long long>(std::time(nullptr));
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 2000));
        const std::vector<std::string> fields = split(datagram, ' ');
        ASSERT_GE(fields.size(), 2u) << datagram;
        const std::string& stamp = fields[1];
        EXPECT_EQ(stamp.substr(stamp.size() - std::string(row.ending).size()), row.ending) << stamp;
        // A second of slack each way: time() may read a coarser clock than the stamp's, and
        // the faults this catches are 30 seconds or hours off.
        const long long when = stamp_seconds(stamp);
        EXPECT_GE(when, before - 1) << stamp;
        EXPECT_LE(when, after + 1) << stamp;
    }
}

TEST(OddValues, TheLongestHostNamesOfLinux) {
    const std::string name63(63, 'h');
    const std::string name64(64, 'h');
    struct Row {
        std::string host;
        Strings args;
        std::string expected;  // the start of the datagram, after the priority
    };
    const std::vector<Row> rows = {
        {name64, {"--rfc5424"}, "<14>1 "},
        {name63, {"-r", "p"}, ""},
        // The header form keeps its room of 63 characters.
        {name64, {"-r", "p"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.host.size()) + " " + row.args[0]);
        UdpReceiver receiver;
        RunOptions options;
        options.args = row.args;
        for (const char* word : {"--count", "1", "-m", "x", "-u"}) {
            options.args.push_back(word);
        }
        options.args.push_back(receiver.port_text());
        options.host_name = row.host;
        RunResult result = run_binary(options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 2000));
        const std::vector<std::string> fields = split(datagram, ' ');
        ASSERT_GE(fields.size(), 4u) << datagram;
        // RFC 5424: HOSTNAME is the third field; the header form: the fourth.
        if (row.args[0] == "--rfc5424") {
            EXPECT_EQ(fields[2], row.host);
        } else {
            EXPECT_EQ(fields[3], row.host.size() <= 63 ? row.host : "inconnu");
        }
    }
}

TEST(OddValues, StructuredDataIsUtf8AndAsManySdIdsAsFit) {
    std::string many;
    for (int i = 0; i < 515; ++i) {
        many += "[i" + std::to_string(i) + "]";
    }
    struct Row {
        std::string sd;
        int code;
    };
    const std::vector<Row> rows = {
        {"[a k=\"caf\xc3\xa9\"]", 0},
        {"[a k=\"\xf0\x9f\x93\x9c\"]", 0},
        {"[a k=\"caf\xe9\"]", 127},           // Latin-1, not UTF-8
        {"[a k=\"\xc0\xaf\"]", 127},          // an overlong form
        {"[a k=\"\xed\xa0\x80\"]", 127},      // a surrogate
        {"[a k=\"\xf4\x90\x80\x80\"]", 127},  // above U+10FFFF
        {"[a k=\"\xe2\x82\"]", 127},          // cut short
        {many, 0},                            // 515 distinct SD-IDs that fit the record
        {many + "[i7]", 127},                 // and one twice
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sd.substr(0, 20));
        UdpReceiver receiver;
        RunResult result =
            run_to(receiver, {"--rfc5424", "--count", "1", "--sd", row.sd, "-m", "x"});
        EXPECT_EQ(result.exit_code, row.code) << result.err;
        std::string datagram;
        if (row.code == 0) {
            ASSERT_TRUE(receiver.receive(&datagram, 2000));
            EXPECT_NE(datagram.find(" - - " + row.sd + " x"), std::string::npos) << datagram;
        } else {
            EXPECT_EQ(result.err, "Error: Invalid structured data.\n");
            EXPECT_FALSE(receiver.receive(&datagram, 200));
        }
    }
}

TEST(OddValues, EveryCodeKnownBeforeALookupComesBeforeIt) {
    TempFolder folder("vesp-order");
    ASSERT_FALSE(folder.path().empty());
    const std::string missing = folder.path() + "/missing";
    struct Row {
        Strings args;
        int code;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"--framing", "bogus", "--ca-file", "x", "-m", "x"}, 123, ""},
        {{"--count", "0", "--ca-file", "x", "-m", "x"}, 130, ""},
        {{"--rfc5424", "-r", std::string(49, 'a'), "-l", "9", "-m", "x"}, 124, ""},
        {{"--input", missing, "-l", "9"}, 134, "Cannot read input " + missing + ": error 2\n"},
        {{"--input", folder.path()}, 134, "Cannot read input " + folder.path() + ": error 21\n"},
        {{"--input", ""}, 134, "Cannot read input : error 2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.args = row.args;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
    }
}

TEST(OddValues, PacingThatCannotBeHeldIsRefused) {
    struct Row {
        Strings args;
        int code;
        const char* err;
    };
    const std::vector<Row> rows = {
        {{"--rate", "0.00000000001", "--count", "100000"}, 131, "Error: Invalid rate.\n"},
        {{"--rate", "0.0000009"}, 131, "Error: Invalid rate.\n"},
        {{"--duration", "0.000000001", "--count", "1"}, 132, "Error: Invalid duration.\n"},
        {{"--duration", "0.0009"}, 132, "Error: Invalid duration.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        UdpReceiver receiver;
        Strings args = row.args;
        args.push_back("-m");
        args.push_back("x");
        RunResult result = run_to(receiver, args);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.err, row.err);
        std::string datagram;
        EXPECT_FALSE(receiver.receive(&datagram, 100));
    }
}

TEST(OddValues, TheShortestDurationBoundsItsBatch) {
    UdpReceiver receiver;
    RunResult result = run_to(receiver, {"--duration", "0.001", "--stats", "-m", "x"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(result.out, figures,
                                  std::regex("records sent: ([0-9]+), .* seconds: ([0-9.]+),")))
        << result.out;
    EXPECT_GE(std::stoull(figures[1]), 1u);
    // Batches of one system call's worth under a duration, not a whole batch of 1024 records
    // composed before the clock is read again (a loopback datagram costs microseconds).
    EXPECT_LT(std::stoull(figures[1]), 1024u) << result.out;
    EXPECT_LT(std::stod(figures[2]), 0.05) << result.out;
}

TEST(OddValues, InputTextsAndClosedStandardInput) {
    TempFolder folder("vesp-input");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/lines";
    std::ofstream(path, std::ios::binary) << "a\nb" << '\0' << "c\n"
                                          << std::string(4000, 'l') << "\nd\n";
    UdpReceiver receiver;
    RunResult result = run_to(receiver, {"--input", path});
    EXPECT_EQ(result.exit_code, 135);
    EXPECT_EQ(result.out,
              "Input line 2 refused: holds a NUL byte\n"
              "Input line 3 refused: too long for a record\n");
    std::string datagram;
    ASSERT_TRUE(receiver.receive(&datagram, 2000));
    EXPECT_EQ(datagram, "<14>a");
    ASSERT_TRUE(receiver.receive(&datagram, 2000));
    EXPECT_EQ(datagram, "<14>d");

    // Standard input closed is no input at all, not an empty one.
    RunOptions closed;
    closed.args = {"--input", "-", "-u", receiver.port_text()};
    closed.launcher = {"sh", "-c", "exec \"$0\" \"$@\" <&-"};
    RunResult none = run_binary(closed);
    EXPECT_EQ(none.exit_code, 134) << none.err;
    EXPECT_EQ(none.out, "Cannot read input -: error 9\n");
    EXPECT_EQ(none.err, "Error: Error reading input.\n");
}

TEST(OddValues, LongOptionValuesAreLowerCaseOnly) {
    for (const Strings& args : {Strings{"--framing", "LF"}, Strings{"--stats-format", "JSON"}}) {
        SCOPED_TRACE(args[1]);
        UdpReceiver receiver;
        Strings all = args;
        for (const char* word : {"--count", "1", "-m", "x"}) {
            all.push_back(word);
        }
        RunResult result = run_to(receiver, all);
        EXPECT_EQ(result.exit_code, args[0] == "--framing" ? 123 : 133);
    }
}

}  // namespace
}  // namespace vesp

// --replay as the built binary sends it: stored lines at their gaps at a loopback receiver
// (bounds for correctness, not speed: a loaded machine still holds them), the forms, the
// statistics and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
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

// The lines of a stored log, as they are sent.
Strings stored(const std::string& lines) {
    return split(lines.substr(0, lines.size() - 1), '\n');
}

struct Arrival {
    double at;  // seconds after the first
    std::string datagram;
};

// Runs vesp on `lines` with `args`, taking the datagrams as they come.
std::vector<Arrival> replay(const std::string& lines, const Strings& args, RunResult* result) {
    const size_t expected = stored(lines).size();
    TempFolder folder("vesp-replay");
    const std::string path = folder.path() + "/stored.log";
    std::ofstream(path, std::ios::binary) << lines;
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"--replay", path, "--stats", "-u", receiver.port_text()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    BinaryProcess process(options);
    std::vector<Arrival> arrivals;
    std::string datagram;
    double first = 0;
    while (arrivals.size() < expected && receiver.receive(&datagram, 3000)) {
        const double now = now_seconds();
        first = arrivals.empty() ? now : first;
        arrivals.push_back({now - first, datagram});
    }
    *result = process.finish();
    return arrivals;
}

// Gaps of 0, 300, 300, 0 and 600 ms, in the three kinds of stamp; the fourth line has none.
const char kIsoLines[] =
    "2026-12-25T07:01:29.000000+00:00 host app[1]: one\n"
    "2026-12-25T07:01:29.300000+00:00 host app[1]: two\n"
    "2026-12-25T08:01:29.600+01:00 host app[1]: three\n"
    "a line without a time\n"
    "2026-12-25T07:01:30.200000Z host app[1]: five\n";
const char kRfc3164Lines[] =
    "<13>Dec 25 07:01:29 host app: one\n"
    "Dec 25 07:01:29 host app: two\n"
    "Dec 25 07:01:30 host app: three\n"
    "Dec 25 07:01:31 host app: four\n";
const char kRfc5424Lines[] =
    "<14>1 2026-12-25T07:01:29.000000+00:00 host app - - - one\n"
    "<14>1 2026-12-25T07:01:29.400000+00:00 host app - - - two\n";

Strings datagrams_of(const std::vector<Arrival>& arrivals) {
    Strings datagrams;
    for (const Arrival& arrival : arrivals) {
        datagrams.push_back(arrival.datagram);
    }
    return datagrams;
}

// `at` seconds after the first record, within what the pacing and a loaded machine allow.
void expect_at(const std::vector<Arrival>& arrivals, size_t index, double at) {
    ASSERT_LT(index, arrivals.size());
    EXPECT_GE(arrivals[index].at, at - 0.05) << "record " << index;
    EXPECT_LE(arrivals[index].at, at + 0.3) << "record " << index;
}

const char kStatsReplay[] =
    "records sent: %d, refused: 0, bytes: [0-9]+, seconds: [0-9.]+, per second: [0-9.]+, "
    "untimed: %d, largest lateness: ([0-9.]+)\n";

// The largest lateness that the statistics give, after checking the counts.
double lateness(const RunResult& result, int sent, int untimed) {
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, kStatsReplay, sent, untimed);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(result.out, match, std::regex(pattern))) << result.out;
    return match.size() == 2 ? std::stod(match[1]) : -1;
}

TEST(ReplayBinary, StoredLinesGoAsStoredAtTheirOriginalGaps) {
    RunResult result;
    std::vector<Arrival> got = replay(kIsoLines, {}, &result);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(datagrams_of(got), stored(kIsoLines));
    expect_at(got, 1, 0.3);
    expect_at(got, 2, 0.6);
    expect_at(got, 3, 0.6);  // no time: right after the one before
    expect_at(got, 4, 1.2);
    const double late = lateness(result, 5, 1);
    EXPECT_GE(late, 0);
    EXPECT_LT(late, 0.25);

    got = replay(kRfc3164Lines, {"--speed", "2"}, &result);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(datagrams_of(got), stored(kRfc3164Lines));
    expect_at(got, 1, 0);
    expect_at(got, 2, 0.5);
    expect_at(got, 3, 1.0);
    lateness(result, 4, 0);

    got = replay(kRfc5424Lines, {"--speed", "0.5"}, &result);
    EXPECT_EQ(datagrams_of(got), stored(kRfc5424Lines));
    expect_at(got, 1, 0.8);

    got = replay(kIsoLines, {"--speed", "max"}, &result);
    EXPECT_EQ(datagrams_of(got), stored(kIsoLines));
    EXPECT_LT(got.back().at, 0.2);
    EXPECT_LT(result.seconds, 0.5);
}

TEST(ReplayBinary, AFormIsAskedForByItsOptions) {
    struct Row {
        Strings args;
        const char* first;  // the pattern of the first record
    };
    const Row rows[] = {
        {{"-p", "13"}, "<13>2026-12-25T07:01:29\\.000000\\+00:00 host app\\[1\\]: one"},
        {{"-F", "local0"}, "<134>2026-12-25T07:01:29\\.000000\\+00:00 host app\\[1\\]: one"},
        {{"-r", "rp"},
         "<14>[A-Z][a-z]{2} \\d{2} \\d\\d:\\d\\d:\\d\\d \\S+ rp "
         "2026-12-25T07:01:29\\.000000\\+00:00 "
         "host app\\[1\\]: one"},
        {{"--rfc5424", "-r", "rp"},
         "<14>1 \\d{4}-\\d\\d-\\d\\dT\\S+ \\S+ rp - - - 2026-12-25T07:01:29\\.000000\\+00:00 "
         "host app\\[1\\]: one"},
        {{"--sequence"}, "1 2026-12-25T07:01:29\\.000000\\+00:00 host app\\[1\\]: one"},
        {{"--size", "40"}, "2026-12-25T07:01:29\\.000000\\+00:00 host ap"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        Strings args = row.args;
        args.insert(args.end(), {"--speed", "max"});
        RunResult result;
        std::vector<Arrival> got = replay(kIsoLines, args, &result);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        ASSERT_EQ(got.size(), 5u);
        EXPECT_TRUE(std::regex_match(got[0].datagram, std::regex(row.first))) << got[0].datagram;
    }
}

TEST(ReplayBinary, BadFilesSpeedsAndConflictsEndBeforeAnySend) {
    struct Row {
        Strings args;
        int code;
        const char* out;
        const char* message;
    };
    const Row rows[] = {
        {{"--replay", "/nonexistent/stored.log"},
         176,
         "Cannot read replay file /nonexistent/stored.log: error 2\n",
         "Error reading replay file"},
        {{"--replay", ""}, 176, "Cannot read replay file : error 2\n", "Error reading replay file"},
        {{"--replay", "FILE", "--speed", "0"}, 177, "", "Invalid speed"},
        {{"--replay", "FILE", "--speed", "fast"}, 177, "", "Invalid speed"},
        {{"--replay", "FILE", "--speed", "MAX"}, 177, "", "Invalid speed"},
        {{"--replay", "FILE", "--speed", "-2"}, 177, "", "Invalid speed"},
        {{"--replay", "FILE", "--speed", ""}, 177, "", "Invalid speed"},
        // Below 10^9: at most nine digits before the point.
        {{"--replay", "FILE", "--speed", "1000000000"}, 177, "", "Invalid speed"},
        {{"--speed", "2", "-m", "x"}, 177, "", "Invalid speed"},
        {{"--replay", "FILE", "-m", "x"}, 136, "", "Conflicting record options"},
        {{"--replay", "FILE", "--input", "FILE"}, 136, "", "Conflicting record options"},
        {{"--replay", "FILE", "--rate", "10"}, 136, "", "Conflicting record options"},
        {{"--replay", "FILE", "-w"}, 136, "", "Conflicting record options"},
    };
    TempFolder folder("vesp-replay");
    const std::string path = folder.path() + "/stored.log";
    std::ofstream(path) << kIsoLines;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        UdpReceiver receiver;
        RunOptions options;
        options.args = {"-u", receiver.port_text()};
        for (const std::string& arg : row.args) {
            options.args.push_back(arg == "FILE" ? path : arg);
        }
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, std::string("Error: ") + row.message + ".\n");
        std::string datagram;
        EXPECT_FALSE(receiver.receive(&datagram, 50));
    }
}

// A speed so small that a gap divided by it is beyond the clock's range: the line waits (here
// until the duration ends the run) instead of going at once.
TEST(ReplayBinary, AGapBeyondTheClocksRangeNeverFallsDue) {
    TempFolder folder("vesp-replay");
    const std::string path = folder.path() + "/stored.log";
    std::ofstream(path, std::ios::binary) << kRfc5424Lines;
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"--replay", path,      "--speed", "0.000000000000000001", "--duration",
                    "1",        "--stats", "-u",      receiver.port_text()};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_GE(result.seconds, 0.9);
    lateness(result, 1, 0);
    std::string datagram;
    ASSERT_TRUE(receiver.receive(&datagram, 1000));
    EXPECT_EQ(datagram, stored(kRfc5424Lines)[0]);
    EXPECT_FALSE(receiver.receive(&datagram, 50)) << datagram;
}

// Under --speed max no line has a time to be late for: a line that comes 0.4 s after the
// start from a pipe is not late.
TEST(ReplayBinary, SpeedMaxHasNoLateness) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"--replay", "-", "--speed", "max", "--stats", "-u", receiver.port_text()};
    options.stdin_pipe = true;
    BinaryProcess process(options);
    const std::string lines = kIsoLines;
    const size_t first_end = lines.find('\n') + 1;
    ASSERT_TRUE(process.write_input(lines.substr(0, first_end)));
    std::string datagram;
    ASSERT_TRUE(receiver.receive(&datagram, 3000));
    usleep(400000);
    ASSERT_TRUE(process.write_input(lines.substr(first_end)));
    process.close_input();
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(lateness(result, 5, 1), 0);
}

}  // namespace
}  // namespace vesp

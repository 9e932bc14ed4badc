// vesp's statistics beyond the line on standard output: --stats-file, which holds the final
// JSON object apart from the diagnostics, and the JSON lines of --stats-interval.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "loopback.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

Strings lines_of(const std::string& text) {
    Strings lines;
    size_t start = 0;
    for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
        lines.push_back(text.substr(start, feed - start));
    }
    return lines;
}

class StatsFile : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    TempFolder folder_{"vesp-stats"};
};

// A refused input line and the statistics both go to standard output; the file holds the
// statistics alone, the same object, and vesp-check reads it as what was sent.
TEST_F(StatsFile, HoldsTheFinalObjectApartFromARefusedLine) {
    UdpReceiver receiver;
    const std::string input = write("input", "one\n" + std::string(4000, 'x') + "\ntwo\nthree\n");
    RunOptions options;
    options.args = {"-u",     receiver.port_text(), "--input",        input,
                    "--mark", "--run-id",           "stats1",         "--stats-format",
                    "json",   "--stats-file",       path("sent.json")};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 135) << result.err;
    const Strings out = lines_of(result.out);
    ASSERT_EQ(out.size(), 2u) << result.out;
    EXPECT_EQ(out[0], "Input line 2 refused: too long for a record");
    EXPECT_EQ(read_file(path("sent.json")), out[1] + "\n");
    JsonValue stats;
    ASSERT_TRUE(parse_json(read_file(path("sent.json")), &stats));
    EXPECT_EQ(stats["sent"].whole(), 3u);
    EXPECT_EQ(stats["refused"].whole(), 1u);
    EXPECT_EQ(stats["last_sequence"].whole(), 3u);

    std::string stored;
    for (const std::string& datagram : datagrams(receiver, 4, 500)) {
        stored += datagram + "\n";
    }
    RunOptions check;
    check.executable = VESP_CHECK_BINARY;
    check.args = {"--sent", path("sent.json"), "--format", "json", write("stored", stored)};
    RunResult checked = run_binary(check);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    JsonValue report;
    ASSERT_TRUE(parse_json(checked.out, &report)) << checked.out;
    EXPECT_EQ(report["runs"][0]["expected"].whole(), 3u);
    EXPECT_EQ(report["runs"][0]["received"].whole(), 3u);
}

// Without --stats the file alone has the statistics; the reconnects' diagnostics stay on
// standard output.
TEST_F(StatsFile, TheReconnectsDiagnosticsStayOnStandardOutput) {
    auto receiver = std::make_unique<TcpReceiver>();
    RunOptions options;
    options.args = {"-t",     "--framing", "lf",         "-u",           receiver->port_text(),
                    "--rate", "200",       "--duration", "1.5",          "--reconnect",
                    "--mark", "-m",        "x",          "--stats-file", path("sent.json")};
    BinaryProcess process(options);
    ASSERT_TRUE(receiver->accept_connection(3000));
    std::string stream;
    receiver->read_stream(&stream, 200, 3000);
    // The port is closed from now on: each reconnect is refused.
    receiver.reset();
    RunResult result = process.finish();
    EXPECT_NE(result.out.find("Connect() failed: error 111\n"), std::string::npos) << result.out;
    const std::string file = read_file(path("sent.json"));
    ASSERT_EQ(lines_of(file).size(), 1u) << file;
    JsonValue stats;
    ASSERT_TRUE(parse_json(file, &stats)) << file;
    EXPECT_GE(stats["sent"].whole(), 1u);
    EXPECT_EQ(stats["reconnects"].kind, JsonValue::Kind::kNumber);
    EXPECT_EQ(file.find("Connect"), std::string::npos);
}

// A bad interval, or a file that cannot be written, ends the run before it connects: the
// local socket named does not exist, so a run that went on would end with 100.
TEST_F(StatsFile, BadValuesEndTheRunBeforeItConnects) {
    struct Row {
        Strings args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string folder = folder_.path();
    const Row rows[] = {
        {{"--stats-interval", "0"}, 190, "", "Error: Invalid statistics interval.\n"},
        {{"--stats-interval", "0.001"}, 190, "", "Error: Invalid statistics interval.\n"},
        {{"--stats-interval", "86401"}, 190, "", "Error: Invalid statistics interval.\n"},
        {{"--stats-interval", "1s"}, 190, "", "Error: Invalid statistics interval.\n"},
        {{"--stats-interval="}, 190, "", "Error: Invalid statistics interval.\n"},
        {{"--stats-file", folder + "/no/such/folder"},
         191,
         "Cannot write statistics file " + folder + "/no/such/folder: error 2\n",
         "Error: Error writing the statistics file.\n"},
        {{"--stats-file", folder},
         191,
         "Cannot write statistics file " + folder + ": error 21\n",
         "Error: Error writing the statistics file.\n"},
        {{"--stats-file="},
         191,
         "Cannot write statistics file : error 2\n",
         "Error: Error writing the statistics file.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.args = {"--socket", folder + "/absent.sock", "--count", "5", "-m", "x"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
    // A file that can be written is emptied at once, so a run that never sent leaves no
    // statistics of an earlier one behind.
    const std::string stale = write("stale.json", "{\"sent\":7}\n");
    RunOptions options;
    options.args = {"--socket", folder + "/absent.sock", "--count", "5", "-m",
                    "x",        "--stats-file",          stale};
    EXPECT_EQ(run_binary(options).exit_code, 100);
    EXPECT_EQ(read_file(stale), "");
}

// A statistics file that is the file of --input or --replay, by its path or through a link,
// is refused before anything is emptied: the records stay as they were. The local socket named
// does not exist, so a run that went on would end with 100.
TEST_F(StatsFile, TheInputItselfIsRefusedAndKept) {
    struct Row {
        const char* option;
        const char* input;  // the name given to the option
        const char* stats;  // the name given to --stats-file
    };
    const std::string records = "<13>Mar  5 10:00:00 host a\n<13>Mar  5 10:00:01 host b\n";
    const std::string stored = write("records.log", records);
    ASSERT_EQ(symlink(stored.c_str(), path("symlink.log").c_str()), 0);
    ASSERT_EQ(link(stored.c_str(), path("hardlink.log").c_str()), 0);
    const Row rows[] = {
        {"--input", "records.log", "records.log"},  {"--input", "records.log", "symlink.log"},
        {"--input", "symlink.log", "records.log"},  {"--input", "records.log", "hardlink.log"},
        {"--replay", "records.log", "records.log"}, {"--replay", "hardlink.log", "symlink.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " " + row.input + " --stats-file " + row.stats);
        RunOptions options;
        options.args = {"--socket",      path("absent.sock"), row.option,
                        path(row.input), "--stats-file",      path(row.stats)};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 191);
        EXPECT_EQ(result.out, "Cannot write statistics file " + path(row.stats) +
                                  ": it is the file of " + row.option + "\n");
        EXPECT_EQ(result.err, "Error: Error writing the statistics file.\n");
        EXPECT_EQ(read_file(stored), records);
    }
}

// One line per interval while the run goes, with the counts so far; with a loop per
// connection the counts are those of all the loops together.
TEST_F(StatsFile, IntervalLinesCountTheRunSoFar) {
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"-u",
                    receiver.port_text(),
                    "--rate",
                    "400",
                    "--count",
                    "400",
                    "--stats-interval",
                    "0.25",
                    "--stats-file",
                    path("paced.json"),
                    "-m",
                    "x"};
    RunResult result = run_binary(options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Strings out = lines_of(result.out);
    ASSERT_GE(out.size(), 3u) << result.out;
    ASSERT_LE(out.size(), 4u) << result.out;
    uint64_t sent_before = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(out[i]);
        JsonValue line;
        ASSERT_TRUE(parse_json(out[i], &line));
        EXPECT_EQ(line["interval"].whole(), i + 1);
        const double seconds = std::stod(line["seconds"].text);
        EXPECT_GE(seconds, 0.25 * static_cast<double>(i + 1));
        // Paced at 400 a second: the records due by then, give or take a batch's reading.
        const uint64_t sent = line["sent"].whole();
        EXPECT_NEAR(static_cast<double>(sent), seconds * 400, 25);
        EXPECT_EQ(line["interval_sent"].whole(), sent - sent_before);
        EXPECT_EQ(line["bytes"].whole(), sent * 5);
        sent_before = sent;
    }
    // Each line was printed as its interval ended, not at the end of the run.
    ASSERT_FALSE(result.out_chunks.empty());
    EXPECT_LT(result.out_chunks.front().first, 0.75);
    JsonValue final_stats;
    ASSERT_TRUE(parse_json(read_file(path("paced.json")), &final_stats));
    EXPECT_EQ(final_stats["sent"].whole(), 400u);

    // Two connections, a loop each, for a second.
    ListeningCheck check(folder_, {"-l", "tcp:127.0.0.1:0", "-i", "1"}, 1);
    options.args = {"-t",
                    "--framing",
                    "lf",
                    "-u",
                    check.port(0),
                    "--connections",
                    "2",
                    "--duration",
                    "1",
                    "--stats-interval",
                    "0.3",
                    "--stats-file",
                    path("together.json"),
                    "-m",
                    "x"};
    result = run_binary(options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    check.finish();
    const Strings together = lines_of(result.out);
    ASSERT_GE(together.size(), 2u) << result.out;
    JsonValue last;
    ASSERT_TRUE(parse_json(together.back(), &last)) << together.back();
    ASSERT_TRUE(parse_json(read_file(path("together.json")), &final_stats));
    const uint64_t first_loop = final_stats["connections"][0]["sent"].whole();
    // Past the middle of the run the two loops together had sent more than the first one
    // sent in all, and never more than the run sent.
    EXPECT_GT(last["sent"].whole(), first_loop) << together.back();
    EXPECT_LE(last["sent"].whole(), final_stats["sent"].whole());
}

}  // namespace
}  // namespace vesp

// vesp-check's figures over time and its HTML page: the intervals of a tally, the lines
// written while a check runs, and the page as headless Chromium shows it.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "record/mark.h"
#include "tally/report.h"
#include "tally/tally.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

constexpr uint64_t kSecond = 1000000000u;
// A whole second on the real-time clock, where the intervals of the planted runs begin.
constexpr uint64_t kStart = 1700000000 * kSecond;

// Adds the record `sequence` of `run_id`, sent and arrived at these times.
void add(Tally* tally, const char* run_id, uint64_t sequence, uint64_t sent_ns,
         uint64_t arrival_ns) {
    char mark[kMaxMarkLength];
    const size_t length = format_mark(run_id, std::strlen(run_id), sequence, sent_ns, mark);
    const std::string line = "Dec 25 07:00:00 host app[1]: text " + std::string(mark, length);
    tally->add_line(line.data(), line.size(), arrival_ns);
}

template <typename Field>
std::vector<uint64_t> column(const RunReport& run, Field field) {
    std::vector<uint64_t> out;
    for (const IntervalReport& interval : run.intervals) {
        out.push_back(field(interval));
    }
    return out;
}

TEST(TallySeries, FiguresPerIntervalWithTheLossBetweenTheSendTimesOfItsNeighbours) {
    TallyRules rules;
    rules.run_id = "t";
    rules.expect_given = true;
    rules.expect_count = 27;
    rules.interval_ns = kSecond;
    Tally tally(rules);
    const uint64_t ms = 1000000;
    for (uint64_t n = 1; n <= 10; ++n) {
        add(&tally, "t", n, kStart + 100 * ms, kStart + 200 * ms);
    }
    // 11 to 20 never come; 21 to 25 are sent three seconds later.
    for (uint64_t n = 21; n <= 25; ++n) {
        add(&tally, "t", n, kStart + 3100 * ms, kStart + 3150 * ms);
    }
    add(&tally, "t", 3, kStart + 100 * ms, kStart + 3200 * ms);  // again
    add(&tally, "t", 27, kStart + 4000 * ms, kStart + 4100 * ms);
    add(&tally, "t", 26, kStart + 4000 * ms, kStart + 4200 * ms);  // out of order
    add(&tally, "t", 99, kStart + 4000 * ms, kStart + 4200 * ms);  // unexpected: no figure

    ReportOptions options;
    options.series = true;
    const Report report = make_report(tally, options);
    ASSERT_EQ(report.runs.size(), 1u);
    const RunReport& run = report.runs[0];
    EXPECT_EQ(run.interval_ns, kSecond);
    ASSERT_EQ(run.intervals.size(), 5u);
    for (size_t i = 0; i < run.intervals.size(); ++i) {
        EXPECT_EQ(run.intervals[i].start_ns, kStart + i * kSecond) << i;
    }
    using Column = std::vector<uint64_t>;
    EXPECT_EQ(column(run, [](const IntervalReport& i) { return i.arrived; }),
              (Column{10, 0, 0, 6, 2}));
    EXPECT_EQ(column(run, [](const IntervalReport& i) { return i.sent; }),
              (Column{10, 0, 0, 5, 2}));
    // 10 sent in the first interval and 21 in the fourth: the 10 between over those four.
    EXPECT_EQ(column(run, [](const IntervalReport& i) { return i.lost; }), (Column{3, 3, 2, 2, 0}));
    EXPECT_EQ(column(run, [](const IntervalReport& i) { return i.duplicated; }),
              (Column{0, 0, 0, 1, 0}));
    EXPECT_EQ(column(run, [](const IntervalReport& i) { return i.reordered; }),
              (Column{0, 0, 0, 0, 1}));
    ASSERT_EQ(run.missing_spans.size(), 1u);
    EXPECT_EQ(run.missing_spans[0].start_ns, kStart);
    EXPECT_EQ(run.missing_spans[0].end_ns, kStart + 4 * kSecond);
    // Delays of the records that arrived in each interval.
    EXPECT_FALSE(run.intervals[1].has_delays);
    EXPECT_EQ(run.intervals[0].delays.count, 10u);
    EXPECT_EQ(run.intervals[0].delays.percentiles[0], 100 * ms);
    EXPECT_EQ(run.intervals[3].delays.count, 5u);  // the one again has none
    EXPECT_EQ(run.intervals[3].delays.percentiles[3], 50 * ms);
    EXPECT_EQ(run.intervals[4].delays.min, 100 * ms);
    EXPECT_EQ(run.intervals[4].delays.max, 200 * ms);
    // The whole run's histogram holds every delay.
    uint64_t counted = 0;
    for (const HistogramBar& bar : run.histogram) {
        EXPECT_LE(bar.low_ns, bar.high_ns);
        counted += bar.count;
    }
    EXPECT_EQ(counted, run.delays.count);

    // Without an interval the tally keeps no series and the report is as before.
    rules.interval_ns = 0;
    Tally plain(rules);
    add(&plain, "t", 1, kStart, kStart + ms);
    EXPECT_EQ(plain.runs().at("t").series(), nullptr);
    const std::string json = json_report(make_report(plain, ReportOptions()));
    EXPECT_EQ(json.find("interval"), std::string::npos) << json;
}

TEST(TallySeries, ALongRunMergesNeighboursIntoWiderIntervalsAndKeepsEveryCount) {
    SeriesBudget budget;
    RunSeries series(kSecond, &budget);
    const uint64_t seconds = 2000;
    for (uint64_t n = 1; n <= seconds; ++n) {
        const uint64_t sent = kStart + (n - 1) * kSecond + kSecond / 2;
        series.add(n % 100 == 0 ? Arrival::kReordered : Arrival::kNew, n, sent, sent + n * 1000);
        if (n % 10 == 0) {
            series.add(Arrival::kDuplicate, n, sent, sent + 5000);
        }
    }
    // 2000 seconds in at most 512 intervals: the width doubled twice.
    EXPECT_EQ(series.width_ns(), 4 * kSecond);
    EXPECT_EQ(series.intervals().size(), 500u);
    EXPECT_EQ(series.origin_ns(), kStart);
    uint64_t sent = 0, arrived = 0, duplicated = 0, reordered = 0, delays = 0;
    for (const Interval& interval : series.intervals()) {
        EXPECT_EQ(interval.sent, 4u);
        sent += interval.sent;
        arrived += interval.arrived;
        duplicated += interval.duplicated;
        reordered += interval.reordered;
        delays += interval.delay_count;
        EXPECT_LE(RunSeries::percentile(interval, 0.5), interval.delay_max);
        EXPECT_GE(RunSeries::percentile(interval, 0.5), interval.delay_min);
    }
    EXPECT_EQ(sent, seconds);
    EXPECT_EQ(arrived, seconds + seconds / 10);
    EXPECT_EQ(duplicated, seconds / 10);
    EXPECT_EQ(reordered, seconds / 100);
    EXPECT_EQ(delays, seconds);
    // The last interval: numbers 1997 to 2000 with delays of 1.997 to 2 us.
    const Interval& last = series.intervals().back();
    EXPECT_EQ(last.lowest_sent, 1997u);
    EXPECT_EQ(last.highest_sent, 2000u);
    EXPECT_EQ(last.delay_min, 1997000u);
    EXPECT_EQ(last.delay_max, 2000000u);
}

TEST(TallySeries, TheDelayCellsOfAllRunsStayWithinTheirBudget) {
    // Each second a delay in one of four powers of two: a cell of its own per interval,
    // 40 in all when there is room, and merged intervals share their cells when not.
    for (const uint64_t limit : {kSeriesCells, uint64_t{8}}) {
        SeriesBudget budget{limit};
        RunSeries series(kSecond, &budget);
        for (uint64_t n = 1; n <= 40; ++n) {
            const uint64_t sent = kStart + n * kSecond;
            series.add(Arrival::kNew, n, sent, sent + (uint64_t{1000} << (n % 4)));
        }
        uint64_t cells = 0;
        uint64_t delays = 0;
        for (const Interval& interval : series.intervals()) {
            cells += interval.delays.size();
            delays += interval.delay_count;
        }
        EXPECT_EQ(cells, budget.used);
        EXPECT_EQ(delays, 40u);
        if (limit == kSeriesCells) {
            EXPECT_EQ(series.width_ns(), kSecond);
            EXPECT_EQ(cells, 40u);
        } else {
            // Within the budget and the one cell the last record needed past it.
            EXPECT_GT(series.width_ns(), kSecond);
            EXPECT_LE(cells, limit + 1);
        }
    }
}

// The built binaries: the lines while a check runs and the page.

RunOptions check_options(const Strings& args) {
    RunOptions options;
    options.executable = VESP_CHECK_BINARY;
    options.args = args;
    return options;
}

JsonValue parsed(const std::string& text) {
    JsonValue value;
    EXPECT_TRUE(parse_json(text, &value)) << text;
    return value;
}

std::vector<JsonValue> json_lines(const std::string& text) {
    std::vector<JsonValue> out;
    for (const std::string& line : split(text, '\n')) {
        if (!line.empty() && line[0] == '{') {
            out.push_back(parsed(line));
        }
    }
    return out;
}

class CheckReports : public ::testing::Test {
  protected:
    RunResult send(const Strings& args) {
        RunOptions options;
        options.args = args;
        return run_binary(options);
    }
    TempFolder folder_{"vesp-check-report"};
};

TEST_F(CheckReports, OptionsOfTheFiguresOverTimeAndFilesThatCannotBeWritten) {
    const std::string input = folder_.path() + "/in";
    std::ofstream(input) << "no mark\n";
    const std::string nowhere = folder_.path() + "/no/such/folder/page.html";
    const struct {
        Strings args;
        int status;
        std::string err;
    } rows[] = {
        {{"--interval", "0", input},
         64,
         "vesp-check: bad option: --interval '0': not a number of seconds from 0.001 to 86400\n"},
        {{"--interval", "86401", input},
         64,
         "vesp-check: bad option: --interval '86401': not a number of seconds from 0.001 to "
         "86400\n"},
        {{"--html=", input}, 64, "vesp-check: bad option: --html: an empty file name\n"},
        {{"--html", nowhere, input},
         73,
         "vesp-check: cannot write: --html '" + nowhere + "': No such file or directory\n"},
        {{"--interval-output", nowhere, input},
         73,
         "vesp-check: cannot write: --interval-output '" + nowhere +
             "': No such file or directory\n"},
        {{"--interval", "0.001", "--html", folder_.path() + "/page.html", input}, 4, ""},
    };
    for (const auto& row : rows) {
        const RunResult result = run_binary(check_options(row.args));
        EXPECT_EQ(result.exit_code, row.status) << row.args[0] << " " << result.err;
        EXPECT_EQ(result.err, row.err) << row.args[0];
    }
}

TEST_F(CheckReports, AFileThatFailsAtTheEndIsTheResultOfTheReport) {
    const std::string input = folder_.path() + "/in";
    write_file(input, marked_lines("w", numbers_from(1, 3)));
    const struct {
        Strings args;
        std::string result;
        std::string err;
    } rows[] = {
        {{"--interval-output", "/dev/full", input},
         "result        cannot write (exit status 73)\n",
         "vesp-check: cannot write: --interval-output '/dev/full': No space left on device\n"},
        {{"--format", "json", "--interval-output", "/dev/full", input},
         "\"result\":\"cannot write\",\"exit_status\":73}\n",
         "vesp-check: cannot write: --interval-output '/dev/full': No space left on device\n"},
        {{"--html", "/dev/full", input},
         "result        cannot write (exit status 73)\n",
         "vesp-check: cannot write: --html '/dev/full': No space left on device\n"},
    };
    for (const auto& row : rows) {
        const RunResult result = run_check(row.args);
        EXPECT_EQ(result.exit_code, 73) << row.args[1];
        EXPECT_NE(result.out.find(row.result), std::string::npos) << result.out;
        for (const char* passed : {"passed (exit status 0)", "\"result\":\"passed\""}) {
            EXPECT_EQ(result.out.find(passed), std::string::npos) << result.out;
        }
        EXPECT_EQ(result.err, row.err);
    }
}

TEST_F(CheckReports, AFailedCheckLeavesNoEmptyFileOfItsOwn) {
    const std::string page = folder_.path() + "/page.html";
    const std::string lines = folder_.path() + "/lines";
    const std::string socket_file = folder_.path() + "/occupied";
    write_file(socket_file, "keep me\n");
    const std::string nowhere = folder_.path() + "/no/such/folder/lines";
    const struct {
        Strings args;
        int status;
    } rows[] = {
        {{"--html", page, folder_.path() + "/nosuch.log"}, 65},
        {{"--interval-output", lines, folder_.path() + "/nosuch.log"}, 65},
        {{"--html", page, "-l", "unix:" + socket_file}, 69},
        {{"--interval-output", lines, "-l", "unix:" + socket_file}, 69},
        {{"--html", page, "--interval-output", nowhere, socket_file}, 73},
    };
    for (const auto& row : rows) {
        const RunResult result = run_check(row.args);
        EXPECT_EQ(result.exit_code, row.status) << result.err;
        EXPECT_NE(access(page.c_str(), F_OK), 0) << row.args[1] << " " << row.args.back();
        EXPECT_NE(access(lines.c_str(), F_OK), 0) << row.args[1] << " " << row.args.back();
    }
    // A file that was there before stays, emptied as the check began.
    write_file(page, "an older page\n");
    EXPECT_EQ(run_check({"--html", page, folder_.path() + "/nosuch.log"}).exit_code, 65);
    EXPECT_EQ(access(page.c_str(), F_OK), 0);
}

TEST_F(CheckReports, AFileToWriteThatIsAnInputIsRefusedUntouched) {
    const std::string log = folder_.path() + "/stored.log";
    const std::string content = marked_lines("r", numbers_from(1, 3));
    write_file(log, content);
    const std::string sent = folder_.path() + "/sent.json";
    const std::string sent_content =
        "{\"run_id\":\"r\",\"first_sequence\":1,\"last_sequence\":3}\n";
    write_file(sent, sent_content);
    const std::string link = folder_.path() + "/link.log";
    ASSERT_EQ(symlink(log.c_str(), link.c_str()), 0);
    // The --sent file by another spelling of its path.
    const std::string folder_name = folder_.path().substr(folder_.path().rfind('/') + 1);
    const std::string sent_again = folder_.path() + "/../" + folder_name + "/sent.json";
    const struct {
        Strings args;
        std::string err;
    } rows[] = {
        {{"--html", log, log},
         "vesp-check: cannot write: --html '" + log + "' is the same file as the input '" + log +
             "'; writing it would destroy what is read\n"},
        {{"--interval-output", link, log},
         "vesp-check: cannot write: --interval-output '" + link +
             "' is the same file as the input '" + log +
             "'; writing it would destroy what is read\n"},
        {{"--sent", sent, "--html", sent_again, log},
         "vesp-check: cannot write: --html '" + sent_again + "' is the same file as the input '" +
             sent + "'; writing it would destroy what is read\n"},
    };
    for (const auto& row : rows) {
        const RunResult result = run_check(row.args);
        EXPECT_EQ(result.exit_code, 73) << row.args[1];
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(log), content);
        EXPECT_EQ(read_file(sent), sent_content);
    }
}

TEST_F(CheckReports, IntervalLinesWhileListeningAddUpToTheFinalReport) {
    const std::string lines_path = folder_.path() + "/lines";
    const struct {
        const char* name;
        bool to_file;
        Strings options;
    } rows[] = {
        {"to a file", true, {"--interval", "0.2", "--interval-output", lines_path}},
        {"on standard error", false, {"--interval", "0.2"}},
    };
    const uint64_t count = 3000;
    for (const auto& row : rows) {
        unlink(lines_path.c_str());
        Strings args = {"-l", "udp:0", "-n", std::to_string(count), "-i", "5", "--format", "json"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ListeningCheck check(folder_, args, 1);
        RunOptions vesp;
        vesp.args = {"-u",           check.port(0),         "--mark", "--run-id", "live",
                     "--count",      std::to_string(count), "--rate", "2000",     "-m",
                     "interval test"};
        BinaryProcess sender(vesp);
        if (row.to_file) {
            // Lines come while the run lasts (1.5 s), not only at its end: the first ones
            // hold only part of the records.
            std::vector<JsonValue> early;
            EXPECT_TRUE(wait_until(
                [&] {
                    early = json_lines(read_file(lines_path));
                    return early.size() >= 2;
                },
                5000))
                << row.name;
            uint64_t arrived_early = 0;
            for (const JsonValue& line : early) {
                arrived_early += line["arrived"].whole();
            }
            EXPECT_LT(arrived_early, count);
        }
        EXPECT_EQ(sender.finish().exit_code, 0) << row.name;
        const RunResult result = check.finish();
        ASSERT_EQ(result.exit_code, 0) << row.name << result.err;
        const std::vector<JsonValue> lines =
            json_lines(row.to_file ? read_file(lines_path) : result.err);
        const JsonValue report = parsed(result.out);
        const JsonValue& run = report["runs"][0];
        EXPECT_EQ(run["interval_ns"].whole(), 200000000u) << row.name;
        const std::vector<JsonValue>& intervals = run["intervals"].items;
        ASSERT_FALSE(intervals.empty()) << row.name;
        // Each interval of the report has its line with the same arrivals and delays.
        std::map<uint64_t, const JsonValue*> by_start;
        uint64_t arrived = 0;
        for (const JsonValue& line : lines) {
            EXPECT_EQ(line["run_id"].text, "live");
            EXPECT_EQ(line["interval_ns"].whole(), 200000000u);
            EXPECT_EQ(line["start_ns"].whole() % 200000000u, 0u);
            by_start[line["start_ns"].whole()] = &line;
            arrived += line["arrived"].whole();
        }
        EXPECT_EQ(arrived, count) << row.name;
        uint64_t sent = 0;
        for (const JsonValue& interval : intervals) {
            sent += interval["sent"].whole();
            EXPECT_EQ(interval["lost"].whole(), 0u);
            auto found = by_start.find(interval["start_ns"].whole());
            ASSERT_NE(found, by_start.end()) << row.name << " " << interval["start_ns"].text;
            const JsonValue& line = *found->second;
            EXPECT_EQ(line["arrived"].whole(), interval["arrived"].whole());
            if (interval["arrived"].whole() != 0) {
                EXPECT_EQ(line["delay_ns"]["median"].whole(),
                          interval["delay_ns"]["median"].whole());
                EXPECT_EQ(line["delay_ns"]["max"].whole(), interval["delay_ns"]["max"].whole());
            }
        }
        EXPECT_EQ(sent, count) << row.name;
        EXPECT_EQ(run["received"].whole(), count);
    }
}

// A PNG as Chromium writes it (8-bit RGB or RGBA, not interlaced): the share of pixels that
// differ from the top left one, and how many colours it has, up to 64; false when it cannot
// be read.
bool png_pixels(const std::string& png, double* drawn, size_t* colours) {
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) {
        return false;
    }
    auto be32 = [&](size_t at) {
        return (uint32_t{static_cast<unsigned char>(png[at])} << 24) |
               (uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
               (uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
               uint32_t{static_cast<unsigned char>(png[at + 3])};
    };
    const uint32_t width = be32(16);
    const uint32_t height = be32(20);
    const int depth = png[24];
    const int type = png[25];
    if (depth != 8 || (type != 2 && type != 6) || png[28] != 0) {
        return false;
    }
    const size_t channels = type == 6 ? 4 : 3;
    std::string packed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(at);
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            packed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const size_t stride = width * channels;
    std::vector<unsigned char> raw((stride + 1) * height);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK ||
        raw_size != raw.size()) {
        return false;
    }
    // Undo the filter of each row into `pixels`.
    std::vector<unsigned char> pixels(stride * height);
    for (size_t row = 0; row < height; ++row) {
        const unsigned char filter = raw[row * (stride + 1)];
        const unsigned char* in = &raw[row * (stride + 1) + 1];
        unsigned char* out = &pixels[row * stride];
        const unsigned char* up = row > 0 ? &pixels[(row - 1) * stride] : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? out[i - channels] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= channels ? up[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
            }
            out[i] = static_cast<unsigned char>(in[i] + predicted);
        }
    }
    std::vector<uint32_t> seen;
    size_t differing = 0;
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t p = 0; p < count; ++p) {
        const unsigned char* pixel = &pixels[p * channels];
        const uint32_t colour = (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
        differing += std::memcmp(pixel, pixels.data(), 3) != 0 ? 1 : 0;
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), colour) == seen.end()) {
            seen.push_back(colour);
        }
    }
    *drawn = static_cast<double>(differing) / static_cast<double>(count);
    *colours = seen.size();
    return true;
}

// Headless Chromium in a network namespace of its own, where nothing it asks for can leave
// the machine; `extra` are its options before the page's URL.
RunResult chromium(const TempFolder& folder, const Strings& extra, const std::string& page) {
    RunOptions options;
    options.launcher = {"unshare", "--net", "--"};
    options.executable = find_program("chromium");
    options.args = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--user-data-dir=" + folder.path() + "/chromium"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.push_back("file://" + page);
    options.timeout_ms = 60000;
    return run_binary(options);
}

// The requests in a network log of Chromium that a page made (the browser's own carry "not
// an origin" as their initiator).
std::vector<std::string> page_requests(const std::string& log_path) {
    JsonValue log;
    std::vector<std::string> urls;
    if (!parse_json(read_file(log_path), &log)) {
        ADD_FAILURE() << "the network log is no JSON";
        return urls;
    }
    const uint64_t start_job = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"].whole();
    for (const JsonValue& event : log["events"].items) {
        if (event["type"].whole() != start_job) {
            continue;
        }
        // Its end carries no parameters.
        const auto params_found = event.members.find("params");
        if (params_found == event.members.end() || params_found->second.members.count("url") == 0) {
            continue;
        }
        const JsonValue& params = params_found->second;
        const auto initiator = params.members.find("initiator");
        if (initiator == params.members.end() || initiator->second.text != "not an origin") {
            urls.push_back(params["url"].text);
        }
    }
    return urls;
}

// The values of the attribute `name` of every element that has the class `element_class`.
std::vector<std::string> attribute_of(const std::string& dom, const std::string& element_class,
                                      const std::string& name) {
    std::vector<std::string> out;
    const std::regex element("<[a-z]+ class=\"" + element_class + "\"[^>]*>");
    const std::regex attribute(" " + name + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), element);
         it != std::sregex_iterator(); ++it) {
        std::smatch value;
        const std::string tag = it->str();
        if (std::regex_search(tag, value, attribute)) {
            out.push_back(value[1]);
        }
    }
    return out;
}

std::string joined(const std::vector<JsonValue>& intervals, const std::string& key,
                   const std::string& inner = "") {
    std::string out;
    for (size_t i = 0; i < intervals.size(); ++i) {
        const JsonValue& value = inner.empty() ? intervals[i][key] : intervals[i][key];
        std::string text = value.text;
        if (!inner.empty()) {
            text = value.kind == JsonValue::Kind::kNull ? "-" : value[inner].text;
        }
        out += (i == 0 ? "" : ",") + text;
    }
    return out;
}

TEST_F(CheckReports, TheHtmlPageInChromiumShowsTheFiguresOfTheJsonReportAndFetchesNothing) {
    ASSERT_FALSE(find_program("chromium").empty())
        << "chromium was not found: install the Debian package chromium";
    const std::string page = folder_.path() + "/report.html";
    ListeningCheck check(folder_,
                         {"-l", "tcp:0", "-n", "3000", "-i", "2", "--interval", "0.25", "--html",
                          page, "--format", "json"},
                         1);
    // Two of three senders' blocks of one run, a pause between them: 1001 to 2000 are lost.
    for (const char* segment : {"0/3", "2/3"}) {
        const RunResult sent =
            send({"-t", "--framing", "lf", "-u", check.port(0), "--mark", "--run-id", "web",
                  "--segment", segment, "--count", "3000", "--rate", "4000", "-m", "page test"});
        EXPECT_EQ(sent.exit_code, 0) << sent.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    const RunResult result = check.finish();
    ASSERT_EQ(result.exit_code, 1) << result.err;
    const JsonValue report = parsed(result.out);
    const JsonValue& run = report["runs"][0];
    ASSERT_EQ(run["lost"].whole(), 1000u);
    const std::vector<JsonValue>& intervals = run["intervals"].items;
    ASSERT_GE(intervals.size(), 3u);

    const std::string log_path = folder_.path() + "/net.json";
    const RunResult dom = chromium(folder_, {"--log-net-log=" + log_path, "--dump-dom"}, page);
    ASSERT_EQ(dom.exit_code, 0) << dom.err;
    const std::string& html = dom.out;
    // It asked for nothing outside itself, and the log would show it if it had.
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; style-src 'unsafe-inline'\">"),
              std::string::npos);
    EXPECT_FALSE(std::regex_search(html, std::regex(" (src|href)="))) << html;
    EXPECT_EQ(page_requests(log_path), Strings{});
    const std::string probe = folder_.path() + "/probe.html";
    std::ofstream(probe) << "<!DOCTYPE html><html><body><img src=\"http://127.0.0.1:9/a.png\">"
                            "</body></html>\n";
    ASSERT_EQ(chromium(folder_, {"--log-net-log=" + log_path, "--dump-dom"}, probe).exit_code, 0);
    EXPECT_EQ(page_requests(log_path), Strings{"http://127.0.0.1:9/a.png"});

    // The summary, the lines and bars per interval, the histogram and the missing ranges.
    EXPECT_EQ(attribute_of(html, "run", "data-run-id"), Strings{"web"});
    for (const char* key : {"expected", "received", "duplicated", "reordered", "unexpected"}) {
        EXPECT_NE(html.find(std::string("data-key=\"") + key + "\">" + run[key].text + "<"),
                  std::string::npos)
            << key;
    }
    EXPECT_NE(html.find("data-key=\"lost\" data-value=\"1000\""), std::string::npos);
    for (const char* key : {"min", "median", "p90", "p99", "p99_9", "max"}) {
        EXPECT_NE(html.find(std::string("data-key=\"") + key + "\" data-value=\"" +
                            run["delay_ns"][key].text + "\""),
                  std::string::npos)
            << key;
    }
    EXPECT_EQ(attribute_of(html, "intervals", "data-starts"),
              Strings{joined(intervals, "start_ns")});
    for (const char* key : {"sent", "arrived", "lost", "duplicated", "reordered"}) {
        EXPECT_EQ(attribute_of(html, key, "data-values"), Strings{joined(intervals, key)}) << key;
    }
    for (const char* key : {"median", "p90", "p99", "p99_9", "max"}) {
        EXPECT_EQ(attribute_of(html, key, "data-values"),
                  Strings{joined(intervals, "delay_ns", key)})
            << key;
    }
    Strings bars;
    for (const JsonValue& bar : run["delay_histogram"].items) {
        bars.push_back(bar[0].text + " " + bar[1].text + " " + bar[2].text);
    }
    const Strings low = attribute_of(html, "bar", "data-low-ns");
    const Strings high = attribute_of(html, "bar", "data-high-ns");
    const Strings count = attribute_of(html, "bar", "data-count");
    ASSERT_EQ(low.size(), bars.size());
    for (size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(low[i] + " " + high.at(i) + " " + count.at(i), bars[i]);
    }
    EXPECT_EQ(attribute_of(html, "missing", "data-first"), Strings{"1001"});
    EXPECT_EQ(attribute_of(html, "missing", "data-last"), Strings{"2000"});
    EXPECT_EQ(attribute_of(html, "missing", "data-start-ns"),
              Strings{run["missing_spans"][0][0].text});
    EXPECT_EQ(attribute_of(html, "missing", "data-end-ns"),
              Strings{run["missing_spans"][0][1].text});

    // The page renders: a screenshot with drawing on it in several colours.
    const std::string shot = folder_.path() + "/shot.png";
    const RunResult drawn =
        chromium(folder_, {"--screenshot=" + shot, "--window-size=1000,1600"}, page);
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    double share = 0;
    size_t colours = 0;
    ASSERT_TRUE(png_pixels(read_file(shot), &share, &colours));
    EXPECT_GT(share, 0.2);    // the run's white panel on the grey page, and what is on it
    EXPECT_GE(colours, 16u);  // text, lines and bars in their colours
}

}  // namespace
}  // namespace vesp

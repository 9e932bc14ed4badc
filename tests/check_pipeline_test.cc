// Real pipelines on loopback, from vesp --mark through a private rsyslogd or syslog-ng (or
// straight) to vesp-check, and what vesp-check reports against what the pipeline really did.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "private_receiver.h"
#include "record/mark.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// The one run of a JSON report of vesp-check, checked to be `run_id`.
JsonValue only_run(const RunResult& result, const std::string& run_id) {
    JsonValue report;
    EXPECT_TRUE(parse_json(result.out, &report)) << result.out << result.err;
    if (report.kind != JsonValue::Kind::kObject) {
        return JsonValue();
    }
    EXPECT_EQ(report["runs"].items.size(), 1u) << result.out;
    if (report["runs"].items.size() != 1) {
        return JsonValue();
    }
    EXPECT_EQ(report["runs"][0]["run_id"].text, run_id);
    return report["runs"][0];
}

// The statistics line of a vesp run.
JsonValue sender_stats(const RunResult& result) {
    JsonValue stats;
    EXPECT_TRUE(parse_json(result.out, &stats)) << result.out << result.err;
    return stats;
}

// Runs the built vesp with `args`, through `launcher` when one is given.
RunResult vesp(const Strings& args, const Strings& launcher = {}) {
    RunOptions options;
    options.args = args;
    options.launcher = launcher;
    options.timeout_ms = 30000;
    return run_binary(options);
}

class CheckPipeline : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()) << std::strerror(errno); }

    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }

    TempFolder folder_{"vesp-pipeline"};
};

constexpr uint64_t kRecords = 20000;

TEST_F(CheckPipeline, RsyslogImtcpForwardsOverTcpToACheckThatListens) {
    ListeningCheck check(folder_,
                         {"--listen", "tcp:0", "--expect", std::to_string(kRecords), "--run-id",
                          "fwd", "--idle", "5", "--format", "json"},
                         1);
    Endpoint input{AF_INET, SOCK_STREAM, free_port(AF_INET, SOCK_STREAM), ""};
    ASSERT_NE(input.port, 0);
    std::ostringstream conf;
    conf << "global(workDirectory=\"" << folder_.path() << "/state\" net.enableDNS=\"off\")\n"
         << "module(load=\"imtcp\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << input.port << "\")\n"
         << "action(type=\"omfile\" file=\"" << path("stored") << "\")\n"
         << "action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << check.port(0)
         << "\" protocol=\"tcp\")\n";
    PrivateReceiver rsyslogd(true, folder_.path());
    ASSERT_TRUE(rsyslogd.start(conf.str(), {input}, path("stored")));

    const RunResult sent = vesp({"-t", "--framing", "lf", "-u", std::to_string(input.port),
                                 "--count", std::to_string(kRecords), "--mark", "--run-id", "fwd",
                                 "--stats-format", "json", "-m", "forwarded by rsyslogd"});
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_EQ(sender_stats(sent)["last_sequence"].whole(), kRecords);

    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err << rsyslogd.log();
    const JsonValue run = only_run(result, "fwd");
    EXPECT_EQ(run["received"].whole(), kRecords);
    EXPECT_EQ(run["lost"].whole(), 0u);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
    EXPECT_EQ(run["delay_ns"]["count"].whole(), kRecords);
}

TEST_F(CheckPipeline, SyslogNgWritesAFileThatACheckFollows) {
    Endpoint input{AF_INET, SOCK_STREAM, free_port(AF_INET, SOCK_STREAM), ""};
    ASSERT_NE(input.port, 0);
    const std::string stored = path("stored");
    std::ostringstream conf;
    conf << "@version: current\noptions { use-dns(no); };\n"
         << "source s { network(ip(\"127.0.0.1\") port(" << input.port
         << ") transport(\"tcp\")); };\n"
         << "destination d { file(\"" << stored << "\"); };\n"
         << "log { source(s); destination(d); };\n";
    PrivateReceiver syslog_ng(false, folder_.path());
    ASSERT_TRUE(syslog_ng.start(conf.str(), {input}, stored));

    RunOptions options;
    options.executable = VESP_CHECK_BINARY;
    options.args = {"--follow", stored, "--expect", std::to_string(kRecords),
                    "--run-id", "ng",   "--idle",   "3",
                    "--format", "json"};
    options.timeout_ms = 30000;
    BinaryProcess check(options);
    const RunResult sent = vesp({"-t", "--framing", "lf", "-u", std::to_string(input.port),
                                 "--count", std::to_string(kRecords), "--mark", "--run-id", "ng",
                                 "-r", "app", "-m", "written by syslog-ng"});
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;

    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err << syslog_ng.log();
    const JsonValue run = only_run(result, "ng");
    EXPECT_EQ(run["received"].whole(), kRecords);
    EXPECT_EQ(run["lost"].whole(), 0u);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
    EXPECT_EQ(run["delay_ns"]["count"].whole(), kRecords);
    // The file holds exactly what the check counted.
    EXPECT_EQ(sequences_of(marks_in(read_file(stored)), "ng").size(), kRecords);
}

// The send time to the stamp that opens `line`, "2027-01-02T20:10:11.123456+00:00 ...", read
// here on its own; false when the line opens with no such stamp or holds no mark.
bool stamp_delay_of(const std::string& line, int64_t* delay) {
    int year, month, day, hour, minute, second, offset_hours, offset_minutes, used = 0;
    char fraction[16] = {};
    char sign = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%15[0-9]%c%2d:%2d%n", &year, &month,
                    &day, &hour, &minute, &second, fraction, &sign, &offset_hours, &offset_minutes,
                    &used) != 10 ||
        (sign != '+' && sign != '-') || line[static_cast<size_t>(used)] != ' ') {
        return false;
    }
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const int64_t offset = (sign == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
    int64_t ns = (static_cast<int64_t>(timegm(&fields)) - offset) * 1000000000;
    int64_t scale = 100000000;
    for (const char* digit = fraction; *digit != '\0' && scale > 0; ++digit, scale /= 10) {
        ns += (*digit - '0') * scale;
    }
    const std::vector<Mark> marks = marks_in(line);
    if (marks.size() != 1) {
        return false;
    }
    *delay = ns - static_cast<int64_t>(marks[0].sent_ns);
    return true;
}

// rsyslogd and syslog-ng each stamp what they store with their own time to the microsecond;
// vesp-check following the file gives the delay to that stamp beside the delay to its own
// reading, and the first is what the file says, to the nanosecond at both ends.
TEST_F(CheckPipeline, TheReceiversOwnStampsGiveADelayToStoredBesideTheDelayToRead) {
    constexpr uint64_t kCount = 5000;
    const struct {
        bool rsyslog;
        const char* run_id;
    } rows[] = {{true, "rsstamp"}, {false, "ngstamp"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.run_id);
        Endpoint input{AF_INET, SOCK_STREAM, free_port(AF_INET, SOCK_STREAM), ""};
        ASSERT_NE(input.port, 0);
        const std::string stored = path(std::string(row.run_id) + ".log");
        std::ostringstream conf;
        if (row.rsyslog) {
            conf << "global(workDirectory=\"" << folder_.path()
                 << "/state\" net.enableDNS=\"off\")\n"
                 << "module(load=\"imtcp\")\n"
                 << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << input.port << "\")\n"
                 << "action(type=\"omfile\" file=\"" << stored
                 << "\" template=\"RSYSLOG_FileFormat\")\n";
        } else {
            conf << "@version: current\n"
                 << "options { use-dns(no); ts-format(iso); frac-digits(6); };\n"
                 << "source s { network(ip(\"127.0.0.1\") port(" << input.port
                 << ") transport(\"tcp\")); };\n"
                 << "destination d { file(\"" << stored << "\"); };\n"
                 << "log { source(s); destination(d); };\n";
        }
        PrivateReceiver receiver(row.rsyslog, folder_.path());
        ASSERT_TRUE(receiver.start(conf.str(), {input}, stored));

        RunOptions options;
        options.executable = VESP_CHECK_BINARY;
        options.args = {"--follow", stored,     "--expect", std::to_string(kCount),
                        "--run-id", row.run_id, "--idle",   "5",
                        "--format", "json"};
        options.timeout_ms = 30000;
        BinaryProcess check(options);
        // No time stamp of the record's own: the receiver stamps it with its own time.
        const RunResult sent = vesp({"-t", "--framing", "lf", "-u", std::to_string(input.port),
                                     "--count", std::to_string(kCount), "--mark", "--run-id",
                                     row.run_id, "-m", "stamped by the receiver"});
        ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
        const RunResult result = check.finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err << receiver.log();
        const JsonValue run = only_run(result, row.run_id);
        EXPECT_EQ(run["received"].whole(), kCount);
        const JsonValue& stamped = run["stamp_delay_ns"];
        const JsonValue& read = run["delay_ns"];
        ASSERT_EQ(stamped.kind, JsonValue::Kind::kObject) << result.out;
        ASSERT_EQ(read.kind, JsonValue::Kind::kObject) << result.out;
        EXPECT_EQ(stamped["count"].whole(), kCount);
        EXPECT_EQ(read["count"].whole(), kCount);
        EXPECT_EQ(stamped["early"].whole(), 0u);

        int64_t least = INT64_MAX;
        int64_t most = INT64_MIN;
        uint64_t lines = 0;
        for (const std::string& line : split(read_file(stored), '\n')) {
            int64_t delay = 0;
            if (line.find(std::string("vesp1.") + row.run_id + ".") == std::string::npos) {
                continue;
            }
            ASSERT_TRUE(stamp_delay_of(line, &delay)) << line;
            least = std::min(least, delay);
            most = std::max(most, delay);
            ++lines;
        }
        EXPECT_EQ(lines, kCount);
        EXPECT_EQ(static_cast<int64_t>(stamped["min"].whole()), least);
        EXPECT_EQ(static_cast<int64_t>(stamped["max"].whole()), most);
        // The receiver stamps a record before it writes it, and the check reads it after.
        EXPECT_LE(stamped["min"].whole(), read["min"].whole());
        EXPECT_LE(stamped["max"].whole(), read["max"].whole());
        receiver.stop();
    }
}

// A network namespace of the test's own with its loopback up, so that the kernel's counters
// in it count this test's datagrams and nothing else.
class NetworkNamespace {
  public:
    NetworkNamespace() : name_("vesp-check-" + std::to_string(getpid())) {
        ip_ = find_program("ip");
        if (ip_.empty() || !ip({"netns", "add", name_}) ||
            !ip({"-n", name_, "link", "set", "lo", "up"})) {
            ADD_FAILURE() << "cannot make the network namespace " << name_
                          << " (needs root and iproute2)";
            return;
        }
        made_ = true;
    }
    ~NetworkNamespace() {
        if (made_) {
            ip({"netns", "delete", name_});
        }
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool made() const { return made_; }
    Strings launcher() const { return {ip_, "netns", "exec", name_}; }
    // RcvbufErrors of the Udp line of /proc/net/snmp in the namespace; -1 when unreadable.
    long long udp_receive_buffer_errors() const {
        RunOptions options;
        options.executable = ip_;
        options.args = {"netns", "exec", name_, "cat", "/proc/net/snmp"};
        const RunResult result = run_binary(options);
        std::vector<std::string> names;
        for (const std::string& line : split(result.out, '\n')) {
            if (line.rfind("Udp: ", 0) != 0) {
                continue;
            }
            const std::vector<std::string> fields = split(line, ' ');
            if (names.empty()) {
                names = fields;
                continue;
            }
            for (size_t i = 1; i < fields.size() && i < names.size(); ++i) {
                if (names[i] == "RcvbufErrors") {
                    return std::stoll(fields[i]);
                }
            }
        }
        ADD_FAILURE() << "no RcvbufErrors in /proc/net/snmp:\n" << result.out << result.err;
        return -1;
    }

  private:
    bool ip(const Strings& args) const {
        RunOptions options;
        options.executable = ip_;
        options.args = args;
        const RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0)
            << "ip " << ::testing::PrintToString(args) << ": " << result.err;
        return result.exit_code == 0;
    }

    std::string name_;
    std::string ip_;
    bool made_ = false;
};

TEST_F(CheckPipeline, UdpLossIntoASmallReceiveBufferIsWhatTheKernelDropped) {
    NetworkNamespace network;
    ASSERT_TRUE(network.made());
    constexpr uint64_t kDatagrams = 50000;
    const long long errors_before = network.udp_receive_buffer_errors();
    ListeningCheck check(
        folder_,
        {"--listen", "udp:0", "--receive-buffer", "4096", "--expect", std::to_string(kDatagrams),
         "--run-id", "udp", "--idle", "1", "--format", "json"},
        1, network.launcher());
    const RunResult sent =
        vesp({"-u", check.port(0), "--count", std::to_string(kDatagrams), "--mark", "--run-id",
              "udp", "--stats-format", "json", "-m", "into a small buffer"},
             network.launcher());
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    EXPECT_EQ(sender_stats(sent)["sent"].whole(), kDatagrams);
    const RunResult result = check.finish();
    const long long dropped = network.udp_receive_buffer_errors() - errors_before;
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const JsonValue run = only_run(result, "udp");
    const uint64_t lost = run["lost"].whole();
    EXPECT_GT(lost, 0u) << "the buffer was not too small";
    EXPECT_EQ(run["received"].whole() + lost, kDatagrams);
    EXPECT_EQ(static_cast<long long>(lost), dropped);
    JsonValue report;
    ASSERT_TRUE(parse_json(result.out, &report));
    EXPECT_EQ(report["kernel_dropped"].whole(), lost);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
}

// The numbers 1 to `last` that `stored` does not hold, as [first, last] ranges.
std::vector<std::pair<uint64_t, uint64_t>> missing_ranges(const std::vector<uint64_t>& stored,
                                                          uint64_t last) {
    const std::set<uint64_t> have(stored.begin(), stored.end());
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint64_t n = 1; n <= last; ++n) {
        if (have.count(n) != 0) {
            continue;
        }
        if (!ranges.empty() && ranges.back().second == n - 1) {
            ranges.back().second = n;
        } else {
            ranges.push_back({n, n});
        }
    }
    return ranges;
}

TEST_F(CheckPipeline, RsyslogRestartedInATcpRunLosesExactlyTheRangesTheCheckReports) {
    Endpoint input{AF_INET, SOCK_STREAM, free_port(AF_INET, SOCK_STREAM), ""};
    ASSERT_NE(input.port, 0);
    const std::string stored = path("stored");
    std::ostringstream conf;
    conf << "global(workDirectory=\"" << folder_.path() << "/state\" net.enableDNS=\"off\")\n"
         << "module(load=\"imtcp\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << input.port << "\")\n"
         << "action(type=\"omfile\" file=\"" << stored << "\")\n";
    PrivateReceiver rsyslogd(true, folder_.path());
    ASSERT_TRUE(rsyslogd.start(conf.str(), {input}, stored));

    // Two senders of one run, 3000 records each at 1000 a second: the first is cut by the
    // restart, the second sends to the restarted daemon.
    constexpr uint64_t kCount = 6000;
    auto sender = [&](int k) {
        RunOptions options;
        options.args = {"-t",
                        "--framing",
                        "lf",
                        "-u",
                        std::to_string(input.port),
                        "--count",
                        std::to_string(kCount),
                        "--rate",
                        "2000",
                        "--mark",
                        "--run-id",
                        "restart",
                        "--segment",
                        std::to_string(k) + "/2",
                        "--stats-format",
                        "json",
                        "-m",
                        "through a restart"};
        options.timeout_ms = 30000;
        return options;
    };
    BinaryProcess first(sender(0));
    ASSERT_TRUE(wait_until(
        [&] { return sequences_of(marks_in(read_file(stored)), "restart").size() >= 500; }, 10000))
        << rsyslogd.log();
    rsyslogd.stop();
    ASSERT_TRUE(rsyslogd.start(conf.str(), {input}, stored));
    const RunResult cut = first.finish();
    // The connection went away under it: a later write failed.
    EXPECT_EQ(cut.exit_code, 110) << cut.out << cut.err;
    const RunResult whole = run_binary(sender(1));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    EXPECT_EQ(sender_stats(whole)["last_sequence"].whole(), kCount);
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<uint64_t> got = sequences_of(marks_in(read_file(stored)), "restart");
            return std::find(got.begin(), got.end(), kCount) != got.end();
        },
        10000));
    rsyslogd.stop();

    const std::vector<uint64_t> got = sequences_of(marks_in(read_file(stored)), "restart");
    // The cut sender names its records in doubt by the numbers they carry, right after those
    // it counts as sent; nothing of its block beyond them was ever written.
    const JsonValue cut_stats = sender_stats(cut);
    const uint64_t cut_last = cut_stats["last_sequence"].whole();
    const uint64_t doubt = cut_stats["in_doubt"].whole();
    if (doubt != 0) {
        EXPECT_EQ(cut_stats["first_in_doubt"].whole(), cut_last + 1);
        EXPECT_EQ(cut_stats["last_in_doubt"].whole(), cut_last + doubt);
    }
    for (uint64_t n : got) {
        EXPECT_TRUE(n > kCount / 2 || n <= cut_last + doubt) << n;
    }
    const auto expected = missing_ranges(got, kCount);
    ASSERT_FALSE(expected.empty()) << "the restart lost nothing";
    RunOptions options;
    options.executable = VESP_CHECK_BINARY;
    options.args = {stored,     "--expect", std::to_string(kCount),
                    "--run-id", "restart",  "--ranges",
                    "1000",     "--format", "json"};
    const RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const JsonValue run = only_run(result, "restart");
    std::vector<std::pair<uint64_t, uint64_t>> reported;
    for (const JsonValue& range : run["missing_ranges"].items) {
        reported.push_back({range[0].whole(), range[1].whole()});
    }
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(run["missing_range_count"].whole(), expected.size());
    EXPECT_EQ(run["received"].whole() + run["lost"].whole(), kCount);
    EXPECT_EQ(run["received"].whole(), std::set<uint64_t>(got.begin(), got.end()).size());
}

}  // namespace
}  // namespace vesp

// --metrics of vesp and vesp-check scraped by a real Prometheus server of the test's own, on
// loopback, during a paced run; what Prometheus stored is read back through its query API
// and compared with the final figures of both programs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "loopback.h"
#include "tally/tally_metrics.h"

namespace vesp {
namespace {

// The run id, as the queries below spell it.
constexpr char kRunId[] = "promrun";
constexpr int kRecords = 3000;

// GET `target` from 127.0.0.1:`port`: the body of a 200 answer, "" for anything else.
std::string http_get(uint16_t port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[8192];
        for (int reads = 0; reads < 10000 && wait_readable(fd, 5000); ++reads) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return answer.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos
               ? answer.substr(body + 4)
               : "";
}

std::string url_encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The port that a program showed on the file `path` in a line matching `pattern`.
std::string shown_port(const std::string& path, const std::string& pattern) {
    std::string port;
    wait_until(
        [&] {
            std::smatch found;
            const std::string text = read_file(path);
            if (std::regex_search(text, found, std::regex(pattern + ":([0-9]+)\n"))) {
                port = found[1];
            }
            return !port.empty();
        },
        5000);
    return port;
}

class PrometheusScrape : public ::testing::Test {
  protected:
    // The one value of the instant query `query`, as Prometheus gives it (text); "" when it
    // gives none.
    std::string value(const std::string& query) {
        JsonValue answer;
        const std::string body = http_get(port_, "/api/v1/query?query=" + url_encoded(query));
        if (!parse_json(body, &answer) || answer["status"].text != "success" ||
            answer["data"]["result"].items.size() != 1) {
            return "";
        }
        return answer["data"]["result"][0]["value"][1].text;
    }
    // The last value Prometheus stored of `series` in the last ten minutes.
    std::string last(const std::string& series) {
        return value("last_over_time(" + series + "[10m])");
    }

    TempFolder folder_{"vesp-prometheus"};
    uint16_t port_ = 0;
};

TEST_F(PrometheusScrape, BothProgramsDuringAPacedRunAndTheirFinalFigures) {
    const std::string program = find_program("prometheus");
    ASSERT_FALSE(program.empty()) << "prometheus was not found in PATH, /usr/sbin or /sbin: this "
                                     "test needs it; install the Debian package prometheus";
    const std::string dir = folder_.path();
    // The check receives the run and ends as soon as it has all of it.
    ListeningCheck check(
        folder_,
        {"-l", "udp:127.0.0.1:0", "-n", std::to_string(kRecords), "-r", kRunId, "-i", "20",
         "--format", "json", "--metrics", "127.0.0.1:0", "--metrics-linger", "60"},
        1);
    const std::string check_metrics =
        shown_port(dir + "/check.err", "vesp-check: metrics on 127\\.0\\.0\\.1");
    ASSERT_FALSE(check_metrics.empty()) << read_file(dir + "/check.err");

    // The sender's port is picked now: Prometheus scrapes it from before the run begins.
    const uint16_t sender_port = free_port(AF_INET, SOCK_STREAM);
    ASSERT_NE(sender_port, 0);
    const std::string sender_metrics = std::to_string(sender_port);
    port_ = free_port(AF_INET, SOCK_STREAM);
    ASSERT_NE(port_, 0);
    std::ofstream(dir + "/prometheus.yml")
        << "global:\n  scrape_interval: 500ms\n  scrape_timeout: 400ms\n"
           "scrape_configs:\n"
           "  - job_name: vesp\n    static_configs:\n      - targets: ['127.0.0.1:"
        << sender_metrics
        << "']\n"
           "  - job_name: vesp-check\n    static_configs:\n      - targets: ['127.0.0.1:"
        << check_metrics << "']\n";
    RunOptions prometheus;
    prometheus.executable = program;
    prometheus.args = {"--config.file=" + dir + "/prometheus.yml",
                       "--storage.tsdb.path=" + dir + "/data",
                       "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                       "--web.console.templates=" + dir, "--web.console.libraries=" + dir};
    prometheus.stdout_file = dir + "/prometheus.out";
    prometheus.stderr_file = dir + "/prometheus.err";
    prometheus.timeout_ms = 120000;
    BinaryProcess server(prometheus);
    ASSERT_TRUE(wait_until([&] { return value("up{job=\"vesp-check\"}") == "1"; }, 30000))
        << read_file(prometheus.stderr_file);

    RunOptions send;
    send.args = {"-u",     check.port(0),  "--count",          std::to_string(kRecords),
                 "--rate", "500",          "--mark",           "--run-id",
                 kRunId,   "--metrics",    sender_metrics,     "--metrics-linger",
                 "60",     "--stats-file", dir + "/sent.json", "-m",
                 "record"};
    send.timeout_ms = 90000;
    BinaryProcess sender(send);
    const RunResult sent = sender.finish();
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
    const RunResult checked = check.finish();
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    JsonValue stats;
    ASSERT_TRUE(parse_json(read_file(dir + "/sent.json"), &stats));
    JsonValue report;
    ASSERT_TRUE(parse_json(checked.out, &report)) << checked.out;
    const JsonValue& run = report["runs"][0];

    // Each program ended only after Prometheus had scraped its final figures.
    const std::string sender_run = std::string("{run_id=\"") + kRunId + "\"}";
    ASSERT_TRUE(wait_until([&] { return last("vesp_run_finished" + sender_run) == "1"; }, 10000));
    ASSERT_TRUE(wait_until([&] { return last("vesp_check_finished") == "1"; }, 10000));
    EXPECT_EQ(last("vesp_records_sent_total" + sender_run), stats["sent"].text);
    EXPECT_EQ(last("vesp_bytes_sent_total" + sender_run), stats["bytes"].text);
    EXPECT_EQ(last("vesp_records_in_doubt" + sender_run), stats["in_doubt"].text);
    EXPECT_EQ(last("vesp_records_refused_total" + sender_run), stats["refused"].text);
    struct Row {
        const char* series;
        std::string expected;
    };
    const Row rows[] = {
        {"vesp_check_records_expected{run_id=\"promrun\"}", run["expected"].text},
        {"vesp_check_records_received_total{run_id=\"promrun\"}", run["received"].text},
        {"vesp_check_records_lost{run_id=\"promrun\"}", run["lost"].text},
        {"vesp_check_records_duplicated_total{run_id=\"promrun\"}", run["duplicated"].text},
        {"vesp_check_records_reordered_total{run_id=\"promrun\"}", run["reordered"].text},
        {"vesp_check_delay_seconds_count{run_id=\"promrun\"}", run["delay_ns"]["count"].text},
        {"vesp_check_delay_seconds_bucket{run_id=\"promrun\",le=\"+Inf\"}",
         run["delay_ns"]["count"].text},
        {"vesp_check_lines_total", report["lines"].text},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(last(row.series), row.expected) << row.series;
    }
    EXPECT_EQ(stats["sent"].whole(), static_cast<uint64_t>(kRecords));
    // The median that Prometheus reads from the buckets lies in the bucket of the report's
    // median, or in one next to it (a delay within 1/32 of a bound may count beyond it).
    const double median =
        std::stod(value("histogram_quantile(0.5, last_over_time("
                        "vesp_check_delay_seconds_bucket[10m]))"));
    const double reported = static_cast<double>(run["delay_ns"]["median"].whole()) / 1e9;
    const size_t bounds = sizeof kDelayBucketSeconds / sizeof kDelayBucketSeconds[0];
    size_t bucket = 0;
    while (bucket < bounds && kDelayBucketSeconds[bucket] < reported) {
        ++bucket;
    }
    ASSERT_LT(bucket, bounds) << reported;
    EXPECT_GE(median, bucket >= 2 ? kDelayBucketSeconds[bucket - 2] : 0) << reported;
    EXPECT_LE(median, kDelayBucketSeconds[bucket + 1 < bounds ? bucket + 1 : bucket]) << reported;

    // And both were scraped while the run went: figures below the final ones, many times.
    const double scrapes =
        std::stod(value("count_over_time(vesp_records_sent_total" + sender_run + "[10m])"));
    EXPECT_GE(scrapes, 5) << "a run of 6 s scraped every 0.5 s";
    EXPECT_LT(std::stod(value("min_over_time(vesp_records_sent_total" + sender_run + "[10m])")),
              kRecords / 2);
    EXPECT_LT(std::stod(value("min_over_time(vesp_check_records_received_total{run_id=\"" +
                              std::string(kRunId) + "\"}[10m])")),
              kRecords / 2);
}

}  // namespace
}  // namespace vesp

// The Prometheus text of --metrics and the small HTTP server that serves it: the exact
// exposition lines, and what the server answers over a real loopback connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "core/exposition.h"
#include "core/text_buffer.h"
#include "daemon.h"
#include "loopback.h"
#include "net/metrics_server.h"
#include "platform/platform.h"
#include "tally/delay_histogram.h"

namespace vesp {
namespace {

TEST(Exposition, FamiliesSamplesAndEscapedLabels) {
    TextBuffer text;
    Exposition exposition(&text);
    const MetricLabel plain[] = {{"run_id", "r1"}, {"kind", "udp"}};
    const MetricLabel odd[] = {{"run_id", "a\\b\"c\nd"}};
    exposition.family("vesp_records_sent_total", "counter", "Records sent.");
    exposition.sample("vesp_records_sent_total", MetricLabels{plain, 2},
                      uint64_t{18446744073709551615u});
    exposition.sample("vesp_records_sent_total", MetricLabels{odd, 1}, uint64_t{0});
    exposition.family("vesp_run_seconds", "gauge", "Seconds.");
    exposition.sample("vesp_run_seconds", MetricLabels{}, 1.5);
    EXPECT_EQ(text.view(),
              "# HELP vesp_records_sent_total Records sent.\n"
              "# TYPE vesp_records_sent_total counter\n"
              "vesp_records_sent_total{run_id=\"r1\",kind=\"udp\"} 18446744073709551615\n"
              "vesp_records_sent_total{run_id=\"a\\\\b\\\"c\\nd\"} 0\n"
              "# HELP vesp_run_seconds Seconds.\n"
              "# TYPE vesp_run_seconds gauge\n"
              "vesp_run_seconds 1.5\n");
}

TEST(Exposition, HistogramBucketsAreCumulativeAndEndWithInf) {
    struct Row {
        MetricLabels labels;
        uint64_t at_most[3];
        uint64_t total;
        const char* text;
    };
    const MetricLabel run[] = {{"run_id", "r"}};
    const double bounds[] = {0.001, 0.25, 10};
    const Row rows[] = {
        {MetricLabels{run, 1},
         {2, 5, 7},
         9,
         "d_bucket{run_id=\"r\",le=\"0.001\"} 2\nd_bucket{run_id=\"r\",le=\"0.25\"} 5\n"
         "d_bucket{run_id=\"r\",le=\"10\"} 7\nd_bucket{run_id=\"r\",le=\"+Inf\"} 9\n"
         "d_sum{run_id=\"r\"} 3.25\nd_count{run_id=\"r\"} 9\n"},
        // A count below the one before it, or above the total, is held to them.
        {MetricLabels{},
         {4, 3, 12},
         6,
         "d_bucket{le=\"0.001\"} 4\nd_bucket{le=\"0.25\"} 4\nd_bucket{le=\"10\"} 6\n"
         "d_bucket{le=\"+Inf\"} 6\nd_sum 3.25\nd_count 6\n"},
    };
    for (const Row& row : rows) {
        TextBuffer text;
        Exposition(&text).histogram("d", row.labels, bounds, row.at_most, 3, row.total, 3.25);
        EXPECT_EQ(text.view(), row.text);
    }
}

TEST(Exposition, DelayBucketsCountWholeBucketsUpToTheBound) {
    DelayHistogram delays;
    for (int64_t ns : {5, 31, 900000, 1000000, 1100000, 2000000000}) {
        delays.add(ns);
    }
    delays.add(-7);  // early: counts as 0
    struct Row {
        uint64_t bound_ns;
        uint64_t count;
    };
    // 900,000 ns lies in the bucket 884,736 to 901,119; 1,000,000 in 999,424 to 1,015,807,
    // which a bound of 1 ms does not hold whole.
    const Row rows[] = {{0, 1},       {5, 2},       {31, 3},      {901118, 3},        {901119, 4},
                        {1000000, 4}, {1015807, 5}, {1200000, 6}, {UINT64_MAX - 1, 7}};
    for (const Row& row : rows) {
        EXPECT_EQ(delays.count_up_to(row.bound_ns), row.count) << row.bound_ns;
    }
    EXPECT_EQ(delays.count(), 7u);
    EXPECT_DOUBLE_EQ(delays.sum_ns(), 5 + 31 + 900000 + 1000000 + 1100000 + 2000000000.0);
}

// A source whose text and finality the test sets.
class FixedSource : public MetricsSource {
  public:
    bool render(TextBuffer* out) override {
        out->add_text("m 1\n");
        ++renders;
        return final_figures.load();
    }
    std::atomic<bool> final_figures{false};
    std::atomic<int> renders{0};
};

// What comes on `fd` until the server closes it.
std::string read_until_closed(int fd) {
    std::string answer;
    char buffer[4096];
    for (int reads = 0; reads < 1000 && wait_readable(fd, 5000); ++reads) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// Sends `request` on a new connection and reads the answer until the server closes.
std::string ask(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        answer = read_until_closed(fd);
    }
    close(fd);
    return answer;
}

std::string http(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

class MetricsServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Destination loopback;
        loopback.ipv4 = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(server_.open(loopback)) << server_.error();
        ASSERT_NE(server_.port(), 0);
        thread_ = std::thread([this] {
            server_.serve();
            served_ = true;
        });
    }
    void TearDown() override {
        server_.finish(0);
        thread_.join();
    }

    FixedSource source_;
    MetricsServer server_{system_platform(), source_};
    std::thread thread_;
    std::atomic<bool> served_{false};
};

TEST_F(MetricsServerTest, AnswersGetMetricsAndNothingElse) {
    const std::string metrics = http("200 OK", "text/plain; version=0.0.4; charset=utf-8", "m 1\n");
    const std::string none = http("404 Not Found", "text/plain; charset=utf-8",
                                  "not found: only GET /metrics is served\n");
    struct Row {
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: text/plain\r\n\r\n", metrics},
        {"GET /metrics?name[]=up HTTP/1.1\r\n\r\n", metrics},
        {"GET /metrics HTTP/1.0\n\n", metrics},
        {"GET / HTTP/1.1\r\n\r\n", none},
        {"GET /metricsx HTTP/1.1\r\n\r\n", none},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", none},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", none},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         http("431 Request Header Fields Too Large", "text/plain; charset=utf-8",
              "request too large\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request.substr(0, 40));
        EXPECT_EQ(ask(server_.port(), row.request), row.answer);
    }
    // A request that comes in pieces is answered once it is whole.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, "GET /met", 8, MSG_NOSIGNAL), 8);
    EXPECT_FALSE(wait_readable(fd, 200));
    ASSERT_EQ(send(fd, "rics HTTP/1.1\r\n\r\n", 17, MSG_NOSIGNAL), 17);
    EXPECT_EQ(read_until_closed(fd), metrics);
    close(fd);
}

TEST_F(MetricsServerTest, AfterTheRunItEndsOnceTheFinalFiguresWereServed) {
    source_.final_figures = true;
    server_.finish(20000);
    // Within its linger the server still answers; the first answer with final figures ends
    // it, and nothing is listening afterwards.
    ASSERT_NE(ask(server_.port(), "GET /metrics HTTP/1.1\r\n\r\n").find("m 1\n"),
              std::string::npos);
    for (int i = 0; i < 500 && !served_; ++i) {
        usleep(10000);
    }
    EXPECT_TRUE(served_);
    EXPECT_EQ(source_.renders.load(), 1);
}

TEST_F(MetricsServerTest, AnAnswerBeforeTheEndDoesNotEndIt) {
    // Final figures rendered while the run is not over yet do not count as the last scrape.
    source_.final_figures = true;
    ASSERT_FALSE(ask(server_.port(), "GET /metrics HTTP/1.1\r\n\r\n").empty());
    server_.finish(300);
    EXPECT_FALSE(served_);
    // Nobody asks again: the linger ends it.
    for (int i = 0; i < 500 && !served_; ++i) {
        usleep(10000);
    }
    EXPECT_TRUE(served_);
}

// A TCP socket listening on a port of 127.0.0.1, so that the port is taken.
class TakenPort {
  public:
    TakenPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot take a port";
        }
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~TakenPort() { close(fd_); }
    const std::string& port() const { return port_; }

  private:
    int fd_ = -1;
    std::string port_;
};

// Bad values, and a port that is taken, end vesp before it connects anywhere: the local
// socket it names does not exist, so a run that went on would end with 100.
TEST(MetricsOptions, VespRefusesBadValuesAndATakenPortBeforeItConnects) {
    TempFolder folder("vesp-metrics");
    TakenPort taken;
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string bad_address = "Error: Invalid metrics address.\n";
    const std::string bad_linger = "Error: Invalid metrics linger.\n";
    const Row rows[] = {
        {{"--metrics", "abc"}, 192, "", bad_address},
        {{"--metrics", "65536"}, 192, "", bad_address},
        {{"--metrics="}, 192, "", bad_address},
        {{"--metrics", "localhost:9464"}, 192, "", bad_address},
        {{"--metrics", "::1:9464"}, 192, "", bad_address},
        {{"--metrics-linger", "5"}, 194, "", bad_linger},
        {{"--metrics", "0", "--metrics-linger", "-1"}, 194, "", bad_linger},
        {{"--metrics", "0", "--metrics-linger", "3601"}, 194, "", bad_linger},
        {{"--metrics", "127.0.0.1:" + taken.port()},
         193,
         "Cannot listen for metrics on 127.0.0.1:" + taken.port() + ": error 98\n",
         "Error: Error listening for metrics.\n"},
        {{"--metrics", taken.port()},
         193,
         "Cannot listen for metrics on 127.0.0.1:" + taken.port() + ": error 98\n",
         "Error: Error listening for metrics.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.args = {"--socket", folder.path() + "/absent.sock", "--count", "1", "-m", "x"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        const RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
}

TEST(MetricsOptions, VespCheckRefusesBadValuesAndATakenPortBeforeItReads) {
    TakenPort taken;
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Row rows[] = {
        {{"--metrics", "abc"},
         64,
         "vesp-check: bad option: --metrics 'abc': the port is no number from 0 to 65535\n"},
        {{"--metrics", "[::1]9464"},
         64,
         "vesp-check: bad option: --metrics '[::1]9464': an IPv6 address is written "
         "[ADDRESS]:PORT\n"},
        {{"--metrics", "[127.0.0.1]:9464"},
         64,
         "vesp-check: bad option: --metrics '[127.0.0.1]:9464': no numeric IPv6 address in "
         "the brackets\n"},
        {{"--metrics", "localhost:9464"},
         64,
         "vesp-check: bad option: --metrics 'localhost:9464': no dotted IPv4 address (an IPv6 "
         "one goes in brackets)\n"},
        {{"--metrics-linger", "2"},
         64,
         "vesp-check: bad option: --metrics-linger goes with --metrics only\n"},
        {{"--metrics", "0", "--metrics-linger", "x"},
         64,
         "vesp-check: bad option: --metrics-linger 'x': not a number of seconds from 0 to "
         "3600\n"},
        {{"--metrics", taken.port()},
         69,
         "vesp-check: cannot listen: --metrics " + taken.port() + ": Address already in use\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        RunOptions options;
        options.executable = VESP_CHECK_BINARY;
        options.args = row.args;
        // Standard input never ends: a check that went on to read would be killed instead.
        options.stdin_pipe = true;
        options.timeout_ms = 5000;
        const RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
    }
}

}  // namespace
}  // namespace vesp

// --replay of the files that a private rsyslogd and a private syslog-ng wrote with their
// default file formats (and syslog-ng's ISO stamps): every line is read with its time and
// goes out as stored, at the gaps between those times.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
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

constexpr int kRecords = 4;

// The lines of `path` that the run stored, without the daemon's probes.
Strings stored_lines(const std::string& path) {
    Strings lines;
    for (const std::string& line : split(read_file(path), '\n')) {
        if (!line.empty() && line.find("probe") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Seconds of the day of an ISO stamp at the start of `line`, -1 when it has none.
double iso_seconds(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match,
                           std::regex("^\\d{4}-\\d\\d-\\d\\dT(\\d\\d):(\\d\\d):(\\d\\d\\.\\d+)"))) {
        return -1;
    }
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stod(match[3]);
}

// Replays `lines` to a loopback receiver and checks the records and their gaps.
void expect_replayed(const TempFolder& folder, const Strings& lines, bool precise) {
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRecords));
    const std::string path = folder.path() + "/replay.log";
    std::ofstream out(path);
    for (const std::string& line : lines) {
        out << line << "\n";
    }
    out.close();
    UdpReceiver receiver;
    RunOptions options;
    options.args = {"--replay", path, "--stats", "-u", receiver.port_text()};
    BinaryProcess process(options);
    Strings got;
    std::vector<double> at;
    std::string datagram;
    while (got.size() < lines.size() && receiver.receive(&datagram, 3000)) {
        got.push_back(datagram);
        at.push_back(now_seconds());
    }
    RunResult result = process.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(got, lines);
    EXPECT_TRUE(std::regex_search(result.out, std::regex("untimed: 0, largest lateness")))
        << result.out;
    if (!precise || got.size() != lines.size()) {
        return;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const double gap = iso_seconds(lines[i]) - iso_seconds(lines[0]);
        EXPECT_GE(at[i] - at[0], gap - 0.05) << lines[i];
        EXPECT_LE(at[i] - at[0], gap + 0.3) << lines[i];
    }
}

class ReplayInteropTest : public ::testing::TestWithParam<bool> {
  protected:
    bool rsyslog() const { return GetParam(); }

    // Starts the daemon with a UDP input whose records go to the files of `files`.
    void start(const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string program = rsyslog() ? find_program("rsyslogd") : syslog_ng_program();
        ASSERT_FALSE(program.empty()) << "no " << (rsyslog() ? "rsyslogd" : "syslog-ng");
        const std::string& dir = folder_.path();
        auto write = [&] {
            port_ = free_port(AF_INET, SOCK_DGRAM);
            std::ofstream out(dir + "/receiver.conf");
            if (rsyslog()) {
                std::filesystem::create_directories(dir + "/state");
                out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
                    << "module(load=\"imudp\")\n"
                    << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_
                    << "\" ruleset=\"stored\")\n"
                    << "ruleset(name=\"stored\") {\n";
                for (const auto& file : files) {
                    out << "  action(type=\"omfile\" file=\"" << dir << "/" << file.first << "\""
                        << file.second << ")\n";
                }
                out << "}\n";
            } else {
                out << "@version: current\noptions { use-dns(no); };\n"
                    << "source s { syslog(ip(\"127.0.0.1\") port(" << port_
                    << ") transport(\"udp\")); };\n";
                for (size_t i = 0; i < files.size(); ++i) {
                    out << "destination d" << i << " { file(\"" << dir << "/" << files[i].first
                        << "\"" << files[i].second << "); };\n"
                        << "log { source(s); destination(d" << i << "); };\n";
                }
            }
            out.close();
            daemon_.start(receiver_command(rsyslog(), program, dir + "/receiver.conf", dir),
                          {"TZ=UTC0"}, dir + "/daemon.log");
        };
        auto ready = [&] {
            Endpoint endpoint;
            endpoint.port = port_;
            send_to(endpoint, "<14>probe");
            for (const auto& file : files) {
                if (read_file(dir + "/" + file.first).find("probe") == std::string::npos) {
                    return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(start_until_ready(daemon_, write, ready, 3, 5000))
            << read_file(dir + "/daemon.log");
    }

    // Four records a quarter of a second apart, stamped to the microsecond, as the daemon
    // stores them.
    void send_records() {
        RunOptions options;
        options.args = {
            "-u",      std::to_string(port_),    "--rfc5424",  "-r", "app",   "--rate", "4",
            "--count", std::to_string(kRecords), "--sequence", "-m", "stored"};
        RunResult result = run_binary(options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    bool wait_for_lines(const std::string& file) {
        return wait_until(
            [&] { return stored_lines(folder_.path() + "/" + file).size() >= kRecords; }, 5000);
    }

    TempFolder folder_{"vesp-replay-interop"};
    Daemon daemon_;
    uint16_t port_ = 0;
};

TEST_P(ReplayInteropTest, TheDefaultFileFormatsReplayAtTheirGaps) {
    // rsyslog's default for files is ISO 8601, to the microsecond here; syslog-ng's is the
    // RFC 3164 stamp, whole seconds only, and ISO 8601 when asked.
    const std::vector<std::pair<std::string, std::string>> files =
        rsyslog() ? std::vector<std::pair<std::string, std::string>>{{"default.log", ""}}
                  : std::vector<std::pair<std::string, std::string>>{
                        {"default.log", ""}, {"iso.log", " ts-format(iso) frac-digits(6)"}};
    start(files);
    if (HasFatalFailure()) {
        return;
    }
    send_records();
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        ASSERT_TRUE(wait_for_lines(file.first)) << read_file(folder_.path() + "/" + file.first);
        const Strings lines = stored_lines(folder_.path() + "/" + file.first);
        const bool precise = iso_seconds(lines.front()) >= 0;
        EXPECT_EQ(precise, rsyslog() || file.first == "iso.log") << lines.front();
        expect_replayed(folder_, lines, precise);
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, ReplayInteropTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rsyslog" : "SyslogNg";
                         });

}  // namespace
}  // namespace vesp

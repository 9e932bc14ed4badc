// Marks through the default file templates of a private rsyslogd and syslog-ng: a record of
// each form, over UDP and TCP, and the exact mark found again in each stored line.
#include <sys/socket.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "private_receiver.h"

namespace vesp {
namespace {

uint64_t realtime_now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// rsyslogd: imudp and imtcp, and omfile with no template of its own. syslog-ng: network()
// over both transports into file() with none either.
std::string configuration(bool rsyslog, const std::string& dir, uint16_t udp, uint16_t tcp,
                          const std::string& file) {
    std::ostringstream out;
    if (rsyslog) {
        out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
            << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
            << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp << "\")\n"
            << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp << "\")\n"
            << "action(type=\"omfile\" file=\"" << file << "\")\n";
    } else {
        out << "@version: current\noptions { use-dns(no); };\n"
            << "source s { network(ip(\"127.0.0.1\") port(" << udp << ") transport(\"udp\"));\n"
            << "  network(ip(\"127.0.0.1\") port(" << tcp << ") transport(\"tcp\")); };\n"
            << "destination d { file(\"" << file << "\"); };\n"
            << "log { source(s); destination(d); };\n";
    }
    return out.str();
}

class MarkReceiverTest : public ::testing::TestWithParam<bool> {};

TEST_P(MarkReceiverTest, TheDefaultTemplateKeepsTheWholeMarkOfEveryForm) {
    const bool rsyslog = GetParam();
    TempFolder folder("vesp-mark-receiver");
    ASSERT_FALSE(folder.path().empty()) << std::strerror(errno);
    const std::string file = folder.path() + "/messages";
    Endpoint udp{AF_INET, SOCK_DGRAM, free_port(AF_INET, SOCK_DGRAM), ""};
    Endpoint tcp{AF_INET, SOCK_STREAM, free_port(AF_INET, SOCK_STREAM), ""};
    ASSERT_NE(udp.port, 0);
    ASSERT_NE(tcp.port, 0);
    PrivateReceiver receiver(rsyslog, folder.path());
    ASSERT_TRUE(receiver.start(configuration(rsyslog, folder.path(), udp.port, tcp.port, file),
                               {udp, tcp}, file));

    struct Form {
        const char* name;
        std::vector<std::string> args;
    };
    const Form forms[] = {
        {"plain", {}},
        {"header", {"-r", "app"}},
        {"rfc5424", {"--rfc5424", "-r", "app", "--msgid", "M1"}},
    };
    struct Way {
        const char* name;
        const Endpoint* endpoint;
        std::vector<std::string> args;
    };
    const Way ways[] = {
        {"udp", &udp, {}}, {"tcp", &tcp, {"-t"}}, {"tcplf", &tcp, {"-t", "--framing", "lf"}}};
    struct Sent {
        std::string run_id;
        uint64_t before_ns;
        uint64_t after_ns;
    };
    std::vector<Sent> sent;
    for (const Form& form : forms) {
        for (const Way& way : ways) {
            RunOptions options;
            const std::string run_id = std::string(form.name) + "-" + way.name;
            options.args = {"--mark",
                            "--run-id",
                            run_id,
                            "-m",
                            "load test: 50% done",
                            "-u",
                            std::to_string(way.endpoint->port)};
            options.args.insert(options.args.end(), form.args.begin(), form.args.end());
            options.args.insert(options.args.end(), way.args.begin(), way.args.end());
            const uint64_t before = realtime_now_ns();
            RunResult result = run_binary(options);
            ASSERT_EQ(result.exit_code, 0) << run_id << ": " << result.out << result.err;
            sent.push_back({run_id, before, realtime_now_ns()});
        }
    }
    auto stored = [&] { return marks_in(read_file(file)); };
    wait_until(
        [&] {
            for (const Sent& s : sent) {
                if (sequences_of(stored(), s.run_id).empty()) {
                    return false;
                }
            }
            return true;
        },
        5000);
    const std::vector<Mark> marks = stored();
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.run_id);
        int found = 0;
        for (const Mark& mark : marks) {
            if (s.run_id != mark.run_id) {
                continue;
            }
            ++found;
            EXPECT_EQ(mark.sequence, 1u);
            EXPECT_GE(mark.sent_ns, s.before_ns);
            EXPECT_LE(mark.sent_ns, s.after_ns);
        }
        EXPECT_EQ(found, 1) << read_file(file);
    }
    // Each stored line of a record ends with its mark: nothing of the template follows it.
    for (const std::string& line : split(read_file(file), '\n')) {
        if (line.find("load test") != std::string::npos) {
            Mark mark;
            ASSERT_EQ(find_mark(line.data(), line.size(), &mark), MarkScan::kFound) << line;
            char text[kMaxMarkLength];
            const size_t length = format_mark(mark.run_id, std::strlen(mark.run_id), mark.sequence,
                                              mark.sent_ns, text);
            EXPECT_EQ(line.substr(line.size() - length - 1), " " + std::string(text, length));
        }
    }
}

// A record of every form and of messages of one word and more, through each daemon's
// default forwarding templates over UDP into a vesp-check that listens: rsyslogd's omfwd
// with its default and its two other built-in forwarding templates, syslog-ng's network()
// and syslog() destinations.
TEST_P(MarkReceiverTest, TheForwardingTemplatesKeepTheWholeMarkOfEveryMessage) {
    const bool rsyslog = GetParam();
    TempFolder folder("vesp-mark-forward");
    ASSERT_FALSE(folder.path().empty()) << std::strerror(errno);
    const std::string file = folder.path() + "/messages";
    const std::vector<std::string> templates =
        rsyslog ? std::vector<std::string>{"", "RSYSLOG_ForwardFormat",
                                           "RSYSLOG_SyslogProtocol23Format"}
                : std::vector<std::string>{"network", "syslog"};
    const std::vector<std::string> messages = {"load", "load test", "load test: 50% done"};
    const std::vector<std::vector<std::string>> forms = {
        {}, {"-r", "app"}, {"--rfc5424", "-r", "app"}};
    std::string sent;
    std::vector<std::string> run_ids;
    for (size_t f = 0; f < forms.size(); ++f) {
        for (size_t m = 0; m < messages.size(); ++m) {
            run_ids.push_back("form" + std::to_string(f) + "-words" + std::to_string(m));
            sent += "{\"run_id\":\"" + run_ids.back() +
                    "\",\"first_sequence\":1,\"last_sequence\":3}\n";
        }
    }
    write_file(folder.path() + "/sent.json", sent);
    std::vector<std::unique_ptr<TempFolder>> check_folders;
    std::vector<std::unique_ptr<ListeningCheck>> checks;
    for (size_t t = 0; t < templates.size(); ++t) {
        check_folders.emplace_back(new TempFolder("vesp-mark-forward-check"));
        checks.emplace_back(new ListeningCheck(
            *check_folders.back(),
            {"-l", "udp:0", "--sent", folder.path() + "/sent.json", "-i", "10", "--format", "json"},
            1));
    }
    Endpoint udp{AF_INET, SOCK_DGRAM, free_port(AF_INET, SOCK_DGRAM), ""};
    ASSERT_NE(udp.port, 0);
    std::ostringstream conf;
    if (rsyslog) {
        conf << "global(workDirectory=\"" << folder.path() << "/state\" net.enableDNS=\"off\")\n"
             << "module(load=\"imudp\")\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp.port << "\")\n"
             << "action(type=\"omfile\" file=\"" << file << "\")\n";
        for (size_t t = 0; t < templates.size(); ++t) {
            conf << "action(type=\"omfwd\" target=\"127.0.0.1\" protocol=\"udp\" port=\""
                 << checks[t]->port(0) << "\""
                 << (templates[t].empty() ? "" : " template=\"" + templates[t] + "\"") << ")\n";
        }
    } else {
        conf << "@version: current\noptions { use-dns(no); };\n"
             << "source s { network(ip(\"127.0.0.1\") port(" << udp.port
             << ") transport(\"udp\")); };\n"
             << "destination d { file(\"" << file << "\"); };\n";
        for (size_t t = 0; t < templates.size(); ++t) {
            conf << "destination d" << t << " { " << templates[t] << "(\"127.0.0.1\" port("
                 << checks[t]->port(0) << ") transport(\"udp\")); };\n";
        }
        conf << "log { source(s); destination(d);";
        for (size_t t = 0; t < templates.size(); ++t) {
            conf << " destination(d" << t << ");";
        }
        conf << " };\n";
    }
    PrivateReceiver receiver(rsyslog, folder.path());
    ASSERT_TRUE(receiver.start(conf.str(), {udp}, file));
    size_t run = 0;
    for (const auto& form : forms) {
        for (const std::string& message : messages) {
            RunOptions options;
            options.args = {"--mark",
                            "--run-id",
                            run_ids[run++],
                            "-m",
                            message,
                            "--count",
                            "3",
                            "-h",
                            "127.0.0.1",
                            "-u",
                            std::to_string(udp.port)};
            options.args.insert(options.args.end(), form.begin(), form.end());
            const RunResult result = run_binary(options);
            ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        }
    }
    for (size_t t = 0; t < templates.size(); ++t) {
        SCOPED_TRACE(templates[t]);
        const RunResult result = checks[t]->finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << read_file(file);
        const JsonValue report = parsed(result.out);
        EXPECT_EQ(report["malformed"].whole(), 0u) << result.out;
        ASSERT_EQ(report["runs"].items.size(), run_ids.size()) << result.out;
        for (const JsonValue& each : report["runs"].items) {
            EXPECT_EQ(each["received"].whole(), 3u) << each["run_id"].text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, MarkReceiverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rsyslog" : "SyslogNg";
                         });

}  // namespace
}  // namespace vesp

// vesp against a private rsyslogd on 127.0.0.1 (and ::1 for RELP): what a real receiver makes
// of each record form over each transport, field by field.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"

namespace vesp {
namespace {

// One message as the daemon's template writes it, in template order.
struct Logged {
    std::string pri;
    std::string facility;
    std::string severity;
    std::string hostname;
    std::string fromhost;  // the sender's address as the daemon resolved it
    std::string tag;
    std::string program;
    std::string msg;
    std::string raw;       // the bytes as received, control characters escaped
    std::string reported;  // the message's time, RFC 3339
};

// The fields of Logged, one message per line. The messages of these tests hold no '|'.
constexpr char kTemplate[] =
    "%pri%|%syslogfacility%|%syslogseverity%|%hostname%|%fromhost%|%syslogtag%|"
    "%programname%|%msg%|%rawmsg%|%timereported:::date-rfc3339%\\n";
constexpr size_t kFieldCount = 10;

constexpr char kUdpProbe[] = "<13>readiness-probe-udp";
constexpr char kTcpProbe[] = "<13>readiness-probe-tcp\n";
constexpr int kStartAttempts = 3;
constexpr int kStartTimeoutMs = 8000;

// Both sides keep time in UTC, so the header's local time and the daemon's reading of it agree.
const std::vector<std::string> kUtc = {"TZ=UTC0"};

Endpoint udp_input(uint16_t port) {
    Endpoint endpoint;
    endpoint.port = port;
    return endpoint;
}

Endpoint tcp_input(uint16_t port, int family = AF_INET) {
    Endpoint endpoint;
    endpoint.family = family;
    endpoint.type = SOCK_STREAM;
    endpoint.port = port;
    return endpoint;
}

// The test's own traffic and the daemon's own start and stop notices.
bool is_housekeeping(const Logged& m) {
    return m.raw.find("readiness-probe") != std::string::npos ||
           m.raw.find("barrier-") != std::string::npos || m.tag == "rsyslogd:";
}

std::function<bool(const Logged&)> carrying(const std::string& token) {
    return [token](const Logged& m) { return m.raw.find(token) != std::string::npos; };
}

std::function<bool(const Logged&)> anything_sent() {
    return [](const Logged& m) { return !is_housekeeping(m); };
}

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// The "Mmm dd hh:mm:ss" stamp of a record composed at some second of [first, last], or "".
std::string stamp_in(const std::string& raw, std::time_t first, std::time_t last) {
    for (std::time_t t = first; t <= last; ++t) {
        char stamp[32];
        struct tm utc;
        gmtime_r(&t, &utc);
        strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &utc);
        if (raw.find(stamp) != std::string::npos) {
            return stamp;
        }
    }
    return "";
}

// The daemon's reported time written back as a header stamp, "" when it does not read as one.
std::string reported_as_stamp(const std::string& reported) {
    struct tm when;
    std::memset(&when, 0, sizeof when);
    if (strptime(reported.c_str(), "%Y-%m-%dT%H:%M:%S", &when) == nullptr) {
        return "";
    }
    char stamp[32];
    strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &when);
    return stamp;
}

class RsyslogTest : public ::testing::Test {
  protected:
    void SetUp() override { start_daemon(""); }
    void TearDown() override { daemon_.stop(); }

    // Starts a private daemon; `global_settings` is added to its global() statement.
    void start_daemon(const std::string& global_settings) {
        const std::string rsyslogd = find_program("rsyslogd");
        ASSERT_FALSE(rsyslogd.empty())
            << "rsyslogd was not found in PATH, /usr/sbin or /sbin: these tests need a real "
               "receiver; install the Debian package rsyslog (apt-get install rsyslog)";
        ASSERT_FALSE(folder_.path().empty()) << std::strerror(errno);
        messages_ = folder_.path() + "/messages";
        std::filesystem::create_directory(folder_.path() + "/state");
        for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
            udp_port_ = free_port(AF_INET, SOCK_DGRAM);
            tcp_port_ = free_port(AF_INET, SOCK_STREAM);
            relp_port_ = free_port(AF_INET, SOCK_STREAM);
            relp6_port_ = free_port(AF_INET6, SOCK_STREAM);
            ASSERT_NE(udp_port_, 0);
            ASSERT_NE(tcp_port_, 0);
            ASSERT_NE(relp_port_, 0);
            ASSERT_NE(relp6_port_, 0);
            write_configuration(global_settings);
            std::remove(messages_.c_str());
            const std::string& dir = folder_.path();
            ASSERT_TRUE(daemon_.start(
                {rsyslogd, "-n", "-f", dir + "/rsyslog.conf", "-i", dir + "/rsyslogd.pid"}, kUtc,
                dir + "/daemon.log"));
            if (wait_until_ready()) {
                return;
            }
            daemon_.stop();
        }
        FAIL() << "rsyslogd did not take messages on 127.0.0.1 after " << kStartAttempts
               << " attempts; its output:\n"
               << read_file(folder_.path() + "/daemon.log") << "\nmessages:\n"
               << read_file(messages_);
    }

    std::vector<Logged> all_messages() const {
        std::vector<Logged> result;
        for (const std::string& line : split(read_file(messages_), '\n')) {
            std::vector<std::string> f = split(line, '|');
            if (f.size() == kFieldCount) {
                result.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
            }
        }
        return result;
    }

    std::vector<Logged> matching(const std::function<bool(const Logged&)>& match) const {
        std::vector<Logged> result;
        for (const Logged& m : all_messages()) {
            if (match(m)) {
                result.push_back(m);
            }
        }
        return result;
    }

    // The matching messages, once there are at least `count` of them or the time is up.
    std::vector<Logged> wait_for(const std::function<bool(const Logged&)>& match, size_t count,
                                 int timeout_ms) const {
        wait_until([&] { return matching(match).size() >= count; }, timeout_ms);
        return matching(match);
    }

    // Sends a marker on each input and waits for both, so that whatever reached the daemon
    // before them has been written too.
    bool barrier() {
        const std::string marker = "barrier-" + std::to_string(++barriers_);
        send_to(udp_input(udp_port_), "<13>" + marker + "-udp");
        if (!send_to(tcp_input(tcp_port_), "<13>" + marker + "-tcp\n")) {
            return false;
        }
        return wait_for(carrying(marker), 2, 3000).size() == 2;
    }

    std::string dump() const { return "messages written:\n" + read_file(messages_); }

    void stop_daemon() { daemon_.stop(); }

    uint16_t udp_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t relp_port_ = 0;   // imrelp on 127.0.0.1
    uint16_t relp6_port_ = 0;  // imrelp on ::1

  private:
    void write_configuration(const std::string& global_settings) {
        const std::string& dir = folder_.path();
        std::ofstream conf(dir + "/rsyslog.conf");
        // No imuxsock or imklog: only what the tests send reaches this daemon.
        conf << "global(workDirectory=\"" << dir << "/state\" " << global_settings << ")\n"
             << "module(load=\"imudp\")\n"
             << "module(load=\"imtcp\")\n"
             << "module(load=\"imrelp\")\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp_port_ << "\")\n"
             << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp_port_ << "\")\n"
             << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << relp_port_ << "\")\n"
             << "input(type=\"imrelp\" address=\"::1\" port=\"" << relp6_port_ << "\")\n"
             << "template(name=\"fields\" type=\"string\" string=\"" << kTemplate << "\")\n"
             << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"fields\")\n";
    }

    // Ready when the TCP input accepts and a probe on each input has been written out, and
    // both RELP inputs accept.
    bool wait_until_ready() {
        bool tcp_probed = false;
        bool relp_listening = false;
        return wait_until(
            [&] {
                if (!daemon_.running()) {
                    return false;
                }
                if (!tcp_probed) {
                    tcp_probed = send_to(tcp_input(tcp_port_), kTcpProbe);
                }
                if (!relp_listening) {
                    relp_listening = send_to(tcp_input(relp_port_), "") &&
                                     send_to(tcp_input(relp6_port_, AF_INET6), "");
                }
                // A datagram sent before the input is bound is lost, so keep sending.
                send_to(udp_input(udp_port_), kUdpProbe);
                const std::string written = read_file(messages_);
                return tcp_probed && relp_listening &&
                       written.find("readiness-probe-udp") != std::string::npos &&
                       written.find("readiness-probe-tcp") != std::string::npos;
            },
            kStartTimeoutMs);
    }

    TempFolder folder_{"vesp-rsyslog"};
    std::string messages_;
    Daemon daemon_;
    int barriers_ = 0;
};

// Where rsyslog takes the host name from.
enum class Host {
    kWord,       // the message's first word, given in the row
    kLocalName,  // the header's host name: this machine's name
    kSender,     // none in the record: the sender's resolved address
};

struct Expected {
    const char* pri;
    const char* facility;
    const char* severity;
    Host host;
    const char* hostname;  // for Host::kWord
    const char* tag;
    const char* program;
    const char* msg;
};

void expect_fields(const Logged& m, const Expected& e, const std::string& context) {
    SCOPED_TRACE(context + "\nraw: " + m.raw);
    EXPECT_EQ(m.pri, e.pri);
    EXPECT_EQ(m.facility, e.facility);
    EXPECT_EQ(m.severity, e.severity);
    switch (e.host) {
        case Host::kWord:
            EXPECT_EQ(m.hostname, e.hostname);
            break;
        case Host::kLocalName:
            EXPECT_EQ(m.hostname, local_host_name());
            break;
        case Host::kSender:
            EXPECT_EQ(m.hostname, m.fromhost);
            break;
    }
    EXPECT_FALSE(m.fromhost.empty());
    EXPECT_EQ(m.tag, e.tag);
    EXPECT_EQ(m.program, e.program);
    EXPECT_EQ(m.msg, e.msg);
}

// One send, plain or header form, over UDP or TCP, is one message. The header form is parsed
// as meant: priority, time, host, the process name as tag, and the message, which keeps the
// space that follows the tag. The plain form has no time or host, so rsyslog stamps it on
// arrival, reads its first word as the host name when it looks like one (else takes the
// sender's name), the next word as the tag, and keeps the rest as the message.
TEST_F(RsyslogTest, EachSendIsOneMessageParsedFieldByField) {
    struct Row {
        std::vector<std::string> args;  // -m comes last
        const char* token;              // a word of the message found in no other row
        bool tcp;
        bool header;
        Expected expected;
    };
    const Row rows[] = {
        // UDP, plain form.
        {{"-m", "udp-plain 50% of the disk"},
         "udp-plain",
         false,
         false,
         {"14", "1", "6", Host::kWord, "udp-plain", "50%", "50%", " of the disk"}},
        {{"-p", "0", "-m", "udp-zero"},
         "udp-zero",
         false,
         false,
         {"0", "0", "0", Host::kWord, "udp-zero", "", "", ""}},
        {{"-F", "local4", "-L", "err", "-m", "99% udp-nohost left"},
         "udp-nohost",
         false,
         false,
         {"163", "20", "3", Host::kSender, "", "99%", "99%", " udp-nohost left"}},
        {{"-m", "udp-lf first\nsecond"},
         "udp-lf",
         false,
         false,
         {"14", "1", "6", Host::kWord, "udp-lf", "first#012second", "first#012second", ""}},
        // UDP, header form.
        {{"-F", "local4", "-L", "err", "-r", "backup", "-m", "udp-header 50% done"},
         "udp-header",
         false,
         true,
         {"163", "20", "3", Host::kLocalName, "", "backup", "backup", " udp-header 50% done"}},
        {{"-F", "kern", "-r", "kernel", "-m", "udp-kern %s %d %n"},
         "udp-kern",
         false,
         true,
         {"6", "0", "6", Host::kLocalName, "", "kernel", "kernel", " udp-kern %s %d %n"}},
        // TCP, plain form.
        {{"-t", "-f", "23", "-l", "7", "-m", "tcp-plain 100% sure"},
         "tcp-plain",
         true,
         false,
         {"191", "23", "7", Host::kWord, "tcp-plain", "100%", "100%", " sure"}},
        {{"-t", "-F", "kern", "-m", "tcp-kern: oops 5%"},
         "tcp-kern",
         true,
         false,
         {"6", "0", "6", Host::kSender, "", "tcp-kern:", "tcp-kern", " oops 5%"}},
        // TCP, header form.
        {{"-t", "-r", "myproc", "-m", "tcp-header with 100% and %s"},
         "tcp-header",
         true,
         true,
         {"14", "1", "6", Host::kLocalName, "", "myproc", "myproc",
          " tcp-header with 100% and %s"}},
        {{"-t", "-p", "0", "-r", "zero", "-m", "tcp-zero"},
         "tcp-zero",
         true,
         true,
         {"0", "0", "0", Host::kLocalName, "", "zero", "zero", " tcp-zero"}},
    };

    // vesp waits a second after each send, so all rows run at once.
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    const std::time_t before = std::time(nullptr);
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"-u", std::to_string(row.tcp ? tcp_port_ : udp_port_)};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.environment = kUtc;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < senders.size(); ++i) {
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.exit_code, 0) << rows[i].token << ": " << result.out << result.err;
    }
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(barrier()) << dump();

    const std::vector<Logged> sent = matching(anything_sent());
    EXPECT_EQ(sent.size(), std::size(rows)) << dump();
    for (const Row& row : rows) {
        const std::vector<Logged> found = matching(carrying(row.token));
        ASSERT_EQ(found.size(), 1u) << row.token << "\n" << dump();
        const Logged& m = found[0];
        expect_fields(m, row.expected, row.token);

        const std::string message = row.args.back();
        std::string escaped = message;
        for (size_t at = escaped.find('\n'); at != std::string::npos; at = escaped.find('\n')) {
            escaped.replace(at, 1, "#012");
        }
        const std::string pri = std::string("<") + row.expected.pri + ">";
        if (row.header) {
            // The header's time becomes the message's time, whole seconds.
            const std::string stamp = stamp_in(m.raw, before, after);
            EXPECT_EQ(m.raw, pri + stamp + " " + local_host_name() + " " + row.expected.tag + " " +
                                 escaped)
                << row.token;
            EXPECT_EQ(reported_as_stamp(m.reported), stamp) << row.token;
            EXPECT_TRUE(std::regex_match(m.reported, std::regex(R"(.{19}\+00:00)")))
                << row.token << ": " << m.reported;
        } else {
            // No time in the record: rsyslog stamps it on arrival, to the microsecond.
            EXPECT_EQ(m.raw, pri + escaped) << row.token;
            EXPECT_TRUE(std::regex_match(m.reported, std::regex(R"(.{19}\.\d{6}\+00:00)")))
                << row.token << ": " << m.reported;
            EXPECT_NE(stamp_in(reported_as_stamp(m.reported), before, after), "")
                << row.token << ": " << m.reported;
        }
    }
}

// imtcp ends a record at a line feed, so a line feed inside a TCP message splits it, and the
// part after it has no priority of its own: rsyslog gives it 13 (user.notice).
TEST_F(RsyslogTest, LineFeedInATcpMessageSplitsItInTwo) {
    RunOptions options;
    options.args = {"-t",  "-u", std::to_string(tcp_port_),       "-p",
                    "163", "-m", "tcp-lf first\nsecond-part rest"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_TRUE(barrier()) << dump();

    const std::vector<Logged> sent = matching(anything_sent());
    ASSERT_EQ(sent.size(), 2u) << dump();
    EXPECT_EQ(sent[0].raw, "<163>tcp-lf first");
    expect_fields(sent[0], {"163", "20", "3", Host::kWord, "tcp-lf", "first", "first", ""},
                  "before the line feed");
    EXPECT_EQ(sent[1].raw, "second-part rest");
    expect_fields(sent[1], {"13", "1", "5", Host::kWord, "second-part", "rest", "rest", ""},
                  "after the line feed");
}

// Repeat mode: over UDP each send is its own message. Over TCP vesp ends no record with a line
// feed, so rsyslog logs nothing while vesp runs and, when the connection closes, one message
// holding all the records back to back, parsed as if it were the first record alone.
TEST_F(RsyslogTest, RepeatOverUdpIsAMessageEachOverTcpOneMessageAtTheEnd) {
    const std::string udp_port = std::to_string(udp_port_);
    const std::string tcp_port = std::to_string(tcp_port_);
    const std::vector<std::vector<std::string>> arg_sets = {
        {"-w", "-u", udp_port, "-m", "udp-tick"},
        {"-w", "-t", "-u", tcp_port, "-m", "tcp-tick"},
        {"-w", "-t", "-u", tcp_port, "-p", "13", "-r", "ticker", "-m", "tcp-tock 1%"},
    };
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    const std::time_t before = std::time(nullptr);
    for (const auto& args : arg_sets) {
        RunOptions options;
        options.args = args;
        options.environment = kUtc;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    // The third datagram marks the third send of every sender, about two seconds in.
    const std::vector<Logged> udp = wait_for(carrying("udp-tick"), 3, 4000);
    ASSERT_EQ(udp.size(), 3u) << dump();
    EXPECT_TRUE(matching(carrying("tcp-t")).empty()) << "logged before the end\n" << dump();
    // A little later every sender is well between its third and fourth send.
    usleep(400000);
    for (auto& sender : senders) {
        sender->signal(SIGTERM);
        RunResult result = sender->finish();
        EXPECT_EQ(result.term_signal, SIGTERM);
    }
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(barrier()) << dump();

    for (const Logged& m : matching(carrying("udp-tick"))) {
        EXPECT_EQ(m.raw, "<14>udp-tick");
        expect_fields(m, {"14", "1", "6", Host::kWord, "udp-tick", "", "", ""}, "udp repeat");
    }
    EXPECT_EQ(matching(carrying("udp-tick")).size(), 3u) << dump();

    const std::vector<Logged> plain = matching(carrying("tcp-tick"));
    ASSERT_EQ(plain.size(), 1u) << dump();
    EXPECT_EQ(plain[0].raw, "<14>tcp-tick<14>tcp-tick<14>tcp-tick");
    // '<' is no host name character, so the run-together word is the tag.
    expect_fields(plain[0],
                  {"14", "1", "6", Host::kSender, "", "tcp-tick<14>tcp-tick<14>tcp-tick",
                   "tcp-tick<14>tcp-tick<14>tcp-tick", ""},
                  "tcp plain repeat");

    const std::vector<Logged> header = matching(carrying("tcp-tock"));
    ASSERT_EQ(header.size(), 1u) << dump();
    const std::string stamp = stamp_in(header[0].raw, before, after);
    const std::string record = "<13>" + stamp + " " + local_host_name() + " ticker tcp-tock 1%";
    EXPECT_EQ(header[0].raw, repeated(record, 3));
    expect_fields(header[0],
                  {"13", "1", "5", Host::kLocalName, "", "ticker", "ticker",
                   (" tcp-tock 1%" + repeated(record, 2)).c_str()},
                  "tcp header repeat");
    EXPECT_EQ(matching(anything_sent()).size(), 5u) << dump();
}

// rsyslog's smallest message size limit, to reach it in a few sends.
// Many records from one run: with line feeds over TCP each record is a message of its own, all
// of them in order; over UDP at a steady rate every datagram is one.
TEST_F(RsyslogTest, ManyRecordsArriveEachAsItsOwnMessageInOrder) {
    struct Row {
        std::vector<std::string> args;
        const char* token;
        size_t count;
    };
    const Row rows[] = {
        {{"-t", "--framing", "lf", "-u", std::to_string(tcp_port_), "--count", "2000"},
         "many-tcp",
         2000},
        {{"-u", std::to_string(udp_port_), "--rate", "500", "--count", "100"}, "many-udp", 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(),
                            {"--sequence", "-r", "loadgen", "--stats", "-m", row.token});
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(result.out.rfind("records sent: " + std::to_string(row.count) + ",", 0), 0u)
            << result.out;
        ASSERT_TRUE(barrier()) << dump();
        const std::vector<Logged> logged = matching(carrying(row.token));
        ASSERT_EQ(logged.size(), row.count) << dump();
        for (size_t i = 0; i < logged.size(); ++i) {
            EXPECT_EQ(logged[i].tag, "loadgen");
            EXPECT_EQ(logged[i].msg, " " + std::to_string(i + 1) + " " + row.token) << i;
        }
    }
}

class RsyslogSizeLimitTest : public RsyslogTest {
  protected:
    static constexpr size_t kLimit = 128;
    void SetUp() override { start_daemon("maxMessageSize=\"" + std::to_string(kLimit) + "\""); }
};

// A long repeat run over TCP reaches the receiver's size limit: rsyslog then logs the first
// limit's worth of bytes, cut inside a record, drops the one byte that did not fit, and goes
// on with the rest as a new message without a priority of its own (13, user.notice).
TEST_F(RsyslogSizeLimitTest, RepeatOverTcpIsCutAtTheSizeLimitLosingOneByte) {
    const std::string message = "tcp-cut-" + std::string(42, 'x');
    const std::string record = "<14>" + message;  // 54 bytes: the third send passes 128
    RunOptions options;
    options.args = {"-w", "-t", "-u", std::to_string(tcp_port_), "-m", message};
    BinaryProcess sender(options);
    const double start = now_seconds();

    const std::vector<Logged> first = wait_for(anything_sent(), 1, 4000);
    const double elapsed = now_seconds() - start;
    ASSERT_EQ(first.size(), 1u) << dump();
    EXPECT_GT(elapsed, 1.5) << "two records fit in the limit";
    EXPECT_EQ(first[0].raw, repeated(record, 3).substr(0, kLimit));
    EXPECT_EQ(first[0].pri, "14");

    sender.signal(SIGTERM);
    RunResult result = sender.finish();
    EXPECT_EQ(result.term_signal, SIGTERM);
    ASSERT_TRUE(barrier()) << dump();

    const std::vector<Logged> sent = matching(anything_sent());
    ASSERT_EQ(sent.size(), 2u) << dump();
    const size_t sends = (kLimit + 1 + sent[1].raw.size()) / record.size();
    EXPECT_GE(sends, 3u);
    const std::string stream = repeated(record, static_cast<int>(sends));
    EXPECT_EQ(sent[0].raw, stream.substr(0, kLimit));
    EXPECT_EQ(sent[1].raw, stream.substr(kLimit + 1)) << "lost: " << stream[kLimit];
    EXPECT_EQ(sent[1].pri, "13");
    EXPECT_EQ(sent[1].facility, "1");
    EXPECT_EQ(sent[1].severity, "5");
}

// Over RELP each send is one message, taken exactly once and parsed as over TCP, from
// 127.0.0.1 and from ::1; unlike TCP, a line feed stays inside its record.
TEST_F(RsyslogTest, RelpRecordsArriveOnceParsedAsOverTcp) {
    struct Row {
        std::vector<std::string> args;  // -m comes last
        const char* token;
        bool ipv6;
        Expected expected;
    };
    const Row rows[] = {
        {{"-f", "23", "-l", "7", "-m", "relp-plain 100% sure"},
         "relp-plain",
         false,
         {"191", "23", "7", Host::kWord, "relp-plain", "100%", "100%", " sure"}},
        {{"-r", "myproc", "-m", "relp-header with 100% and %s"},
         "relp-header",
         false,
         {"14", "1", "6", Host::kLocalName, "", "myproc", "myproc",
          " relp-header with 100% and %s"}},
        {{"-m", "relp-lf first\nsecond"},
         "relp-lf",
         false,
         {"14", "1", "6", Host::kWord, "relp-lf", "first#012second", "first#012second", ""}},
        {{"-h", "::1", "-F", "kern", "-m", "relp6-kern: oops 5%"},
         "relp6-kern",
         true,
         {"6", "0", "6", Host::kSender, "", "relp6-kern:", "relp6-kern", " oops 5%"}},
        {{"-h", "::1", "-p", "0", "-r", "zero", "-m", "relp6-zero"},
         "relp6-zero",
         true,
         {"0", "0", "0", Host::kLocalName, "", "zero", "zero", " relp6-zero"}},
    };
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        RunOptions options;
        options.args = {"--relp", "-u", std::to_string(row.ipv6 ? relp6_port_ : relp_port_)};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.environment = kUtc;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < senders.size(); ++i) {
        RunResult result = senders[i]->finish();
        // Status 0: the receiver acknowledged the record.
        EXPECT_EQ(result.exit_code, 0) << rows[i].token << ": " << result.out << result.err;
        EXPECT_EQ(result.out, "") << rows[i].token;
    }
    ASSERT_TRUE(barrier()) << dump();

    EXPECT_EQ(matching(anything_sent()).size(), std::size(rows)) << dump();
    for (const Row& row : rows) {
        const std::vector<Logged> found = matching(carrying(row.token));
        ASSERT_EQ(found.size(), 1u) << row.token << "\n" << dump();
        expect_fields(found[0], row.expected, row.token);
        EXPECT_EQ(found[0].fromhost.empty(), false);
    }
}

// A run in repeat mode on a terminal, ended by a key: every record is acknowledged and
// logged once, each as a message of its own, and the session is closed cleanly (status 0).
TEST_F(RsyslogTest, RelpRepeatEndedByAKeyLogsEachRecordOnce) {
    const std::string port = std::to_string(relp_port_);
    std::vector<std::string> strings = {VESP_BINARY, "--relp", "-w", "-u", port, "-m", "relp-tick"};
    std::vector<char*> argv;
    for (std::string& text : strings) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);
    int terminal = -1;
    // The child leads a session whose controlling terminal is the pty, as a terminal
    // program runs a command directly.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Three records logged, then a key well inside the pause after the third.
    const std::vector<Logged> first = wait_for(carrying("relp-tick"), 3, 5000);
    EXPECT_EQ(first.size(), 3u) << dump();
    usleep(300000);
    ASSERT_EQ(write(terminal, "q", 1), 1);
    int status = -1;
    const double deadline = now_seconds() + 5.0;
    while (waitpid(pid, &status, WNOHANG) == 0 && now_seconds() < deadline) {
        // Whatever the tool writes to the terminal is read, so it never blocks on it.
        char output[256];
        struct pollfd watched = {terminal, POLLIN, 0};
        if (poll(&watched, 1, 20) > 0 && read(terminal, output, sizeof output) <= 0) {
            usleep(20000);
        }
    }
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_TRUE(barrier()) << dump();

    // The key is seen right after the fourth send.
    const std::vector<Logged> ticks = matching(carrying("relp-tick"));
    EXPECT_EQ(ticks.size(), 4u) << dump();
    for (const Logged& m : ticks) {
        EXPECT_EQ(m.raw, "<14>relp-tick");
    }
    EXPECT_EQ(matching(anything_sent()).size(), ticks.size()) << dump();
}

// A receiver stopped in the middle of a repeat run: rsyslogd says serverclose as it stops,
// the next send finds it before it writes (156), and the count of acknowledged records that
// the run reports is exactly what the receiver has logged.
TEST_F(RsyslogTest, RelpReceiverStoppedBetweenTwoSendsEndsWith156) {
    RunOptions options;
    options.args = {"--relp", "-w", "-u", std::to_string(relp_port_), "-m", "relp-stop"};
    options.timeout_ms = 15000;
    BinaryProcess sender(options);
    const std::vector<Logged> first = wait_for(carrying("relp-stop"), 2, 4000);
    ASSERT_EQ(first.size(), 2u) << dump();
    // Well inside the pause after the second send.
    usleep(400000);
    stop_daemon();
    RunResult result = sender.finish();
    EXPECT_EQ(result.exit_code, 156) << result.out << result.err;
    EXPECT_EQ(result.err, "Error: RELP session closed by the receiver.\n");
    const std::vector<Logged> logged = matching(carrying("relp-stop"));
    EXPECT_EQ(result.out,
              "The receiver closed the RELP session (serverclose).\n"
              "Acknowledged records: " +
                  std::to_string(logged.size()) + ".\n")
        << dump();
    EXPECT_EQ(logged.size(), 2u) << dump();
}

// The sequence numbers of the messages carrying `token`, in the order the daemon wrote them;
// each message is "<14>N token".
std::vector<uint64_t> sequence_numbers(const std::vector<Logged>& logged) {
    std::vector<uint64_t> numbers;
    for (const Logged& m : logged) {
        numbers.push_back(std::stoull(m.raw.substr(4)));
    }
    return numbers;
}

// Many records under the window, over IPv4 and IPv6: each logged exactly once, in order, and
// the statistics count every one sent and acknowledged.
TEST_F(RsyslogTest, RelpManyRecordsArriveOnceInOrder) {
    constexpr uint64_t kRecords = 100000;
    const struct {
        const char* token;
        const char* host;
        uint16_t port;
    } runs[] = {{"relp-many4", "127.0.0.1", relp_port_}, {"relp-many6", "::1", relp6_port_}};
    for (const auto& run : runs) {
        RunOptions options;
        options.args = {"--relp",
                        "-h",
                        run.host,
                        "-u",
                        std::to_string(run.port),
                        "--count",
                        std::to_string(kRecords),
                        "--sequence",
                        "--stats",
                        "-m",
                        run.token};
        options.timeout_ms = 30000;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(result.out.substr(0, result.out.find(", bytes")),
                  "records sent: 100000, acknowledged: 100000, refused: 0");
        const std::vector<uint64_t> numbers =
            sequence_numbers(wait_for(carrying(run.token), kRecords, 10000));
        ASSERT_EQ(numbers.size(), kRecords) << run.token;
        for (uint64_t i = 0; i < kRecords; ++i) {
            ASSERT_EQ(numbers[i], i + 1) << run.token;
        }
    }
}

// rsyslogd stopped in the middle of a run of many records: the acknowledged count printed is
// never more than what it stored, and it stored every record counted acknowledged, once.
TEST_F(RsyslogTest, RelpReceiverStoppedInTheMiddleOfManyRecords) {
    RunOptions options;
    options.args = {"--relp",  "-u",      std::to_string(relp_port_),
                    "--count", "5000000", "--sequence",
                    "-m",      "relp-cut"};
    options.timeout_ms = 30000;
    BinaryProcess sender(options);
    ASSERT_FALSE(wait_for(carrying("relp-cut"), 20000, 10000).empty()) << dump();
    stop_daemon();
    RunResult result = sender.finish();
    EXPECT_TRUE(result.exit_code == 156 || result.exit_code == 110)
        << result.exit_code << " " << result.out << result.err;
    const size_t at = result.out.find("Acknowledged records: ");
    ASSERT_NE(at, std::string::npos) << result.out;
    const uint64_t acknowledged = std::stoull(result.out.substr(at + 22));
    std::vector<uint64_t> stored = sequence_numbers(matching(carrying("relp-cut")));
    EXPECT_GE(acknowledged, 20000u);
    EXPECT_LE(acknowledged, stored.size());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end()) << "a duplicate";
    // Answers come in order, so the acknowledged records are the first ones.
    ASSERT_GE(stored.size(), acknowledged);
    for (uint64_t i = 0; i < acknowledged; ++i) {
        ASSERT_EQ(stored[i], i + 1);
    }
}

}  // namespace
}  // namespace vesp

// vesp against a private rsyslogd and a private syslog-ng: every record form over every
// transport and framing, on 127.0.0.1, ::1 and Unix sockets in a temporary folder, with the
// fields each receiver parsed out of it, read through a template of the receiver's own.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "daemon.h"

namespace vesp {
namespace {

enum class Receiver { kRsyslog, kSyslogNg };

const char* receiver_name(Receiver receiver) {
    return receiver == Receiver::kRsyslog ? "Rsyslog" : "SyslogNg";
}

// For gtest's listing of the parameter.
void PrintTo(Receiver receiver, std::ostream* out) {
    *out << receiver_name(receiver);
}

// The input a record goes to. rsyslog has one per socket type (imudp, imtcp, imuxsock for Unix
// datagrams, imptcp for Unix streams), listed as kNetwork. syslog-ng has two drivers for
// network sockets: network() reads RFC 3164 records, syslog() RFC 5424 ones; its Unix sockets
// are unix-dgram() and unix-stream(), listed as kNetwork.
enum class Source { kNetwork, kSyslog };

enum class Way {
    kUdp,
    kTcp,
    kTcpLf,
    kTcpOctet,
    kUnixDgram,
    kUnixStream,
    kUnixStreamLf,
    kUnixStreamOctet
};

struct WayInfo {
    const char* name;
    int type;
    bool local;  // a Unix socket rather than a port
    std::vector<std::string> args;
};

const WayInfo& info(Way way) {
    static const WayInfo kWays[] = {
        {"udp", SOCK_DGRAM, false, {}},
        {"tcp", SOCK_STREAM, false, {"-t"}},
        {"tcplf", SOCK_STREAM, false, {"-t", "--framing", "lf"}},
        {"tcpoctet", SOCK_STREAM, false, {"-t", "--framing", "octet"}},
        {"unixdgram", SOCK_DGRAM, true, {}},
        {"unixstream", SOCK_STREAM, true, {"-t"}},
        {"unixstreamlf", SOCK_STREAM, true, {"-t", "--framing", "lf"}},
        {"unixstreamoctet", SOCK_STREAM, true, {"-t", "--framing", "octet"}},
    };
    return kWays[static_cast<int>(way)];
}

enum class Form { kHeader, kRfc5424, kPlain };

constexpr char kSd[] = R"([ex@32473 quote="a\"b" bracket="c\]d" slash="e\\f"][second@1 x="y"])";

const char* form_name(Form form) {
    static const char* const kNames[] = {"hdr", "5424", "plain"};
    return kNames[static_cast<int>(form)];
}

std::vector<std::string> form_args(Form form) {
    switch (form) {
        case Form::kHeader:
            return {"-r", "myapp"};
        case Form::kRfc5424:
            return {"--rfc5424", "-r", "myapp", "--procid", "4242", "--msgid", "ID47", "--sd", kSd};
        case Form::kPlain:
            break;
    }
    return {};
}

// vesp keeps its local time at UTC+05:30 and the receivers at UTC, so a time stamp that
// keeps its offset was read from the record, and one at +00:00 was made by the receiver.
const std::vector<std::string> kSenderZone = {"TZ=<+0530>-5:30"};
constexpr int kSenderOffset = 5 * 3600 + 30 * 60;
const std::vector<std::string> kReceiverZone = {"TZ=UTC0"};

// Where the receiver's time stamp for the message came from.
enum class Time {
    kRecord,   // the RFC 5424 time stamp: microseconds and the sender's offset
    kHeader,   // the header's "Mmm dd hh:mm:ss", which has no zone, taken as the receiver's
    kArrival,  // the receiver's clock on arrival, in microseconds
};

// What the receiver logged, field by field. In the texts "{token}" is the row's token,
// "{host}" this machine's name as vesp sends it, "{self}" the same up to its first dot (a
// receiver's name for itself, without its domain), "{sd}" kSd, "{stamp}" an RFC 5424 time stamp,
// "{meta}" syslog-ng's sequence element of a local message; a host of "{sender}" is the sender's
// address as the receiver wrote it.
struct Expected {
    Time time;
    const char* host;
    const char* program;  // rsyslog's programname, syslog-ng's PROGRAM (the APP-NAME)
    const char* procid;
    const char* msgid;
    const char* sd;
    const char* msg;
};

struct Row {
    Receiver receiver;
    Source source;
    std::vector<Way> ways;  // each over 127.0.0.1 and ::1 unless it is a Unix socket
    Form form;
    Expected expected;
};

// The ways each input reads, by receiver and source.
const std::vector<Way> kRsyslogWays = {Way::kUdp,      Way::kTcp,          Way::kTcpLf,
                                       Way::kTcpOctet, Way::kUnixStreamLf, Way::kUnixStreamOctet};
const std::vector<Way> kImuxsock = {Way::kUnixDgram};
const std::vector<Way> kNetworkWays = {Way::kUdp, Way::kTcp, Way::kTcpLf};
const std::vector<Way> kUnixWays = {Way::kUnixDgram, Way::kUnixStream, Way::kUnixStreamLf};
const std::vector<Way> kSyslogWays = {Way::kUdp, Way::kTcpOctet};

// As measured. Each message is "<token> said 50%" at priority 165 (local4.notice).
// clang-format off
const Row kRows[] = {
    // rsyslog: imudp, imtcp (which reads all three framings on one port) and imptcp on a Unix
    // stream. Not supported: an unframed record on a Unix stream (kUnixStream), which imptcp
    // drops when the connection closes before a line feed ends it.
    {Receiver::kRsyslog, Source::kNetwork, kRsyslogWays, Form::kHeader,
     {Time::kHeader, "{host}", "myapp", "-", "-", "-", " {token} said 50%"}},
    {Receiver::kRsyslog, Source::kNetwork, kRsyslogWays, Form::kRfc5424,
     {Time::kRecord, "{host}", "myapp", "4242", "ID47", "{sd}", "{token} said 50%"}},
    {Receiver::kRsyslog, Source::kNetwork, kRsyslogWays, Form::kPlain,
     {Time::kArrival, "{token}", "said", "-", "-", "-", " 50%"}},
    // rsyslog, imuxsock: a local record has no host name (imuxsock puts in its own) and its
    // time stamp is ignored.
    {Receiver::kRsyslog, Source::kNetwork, kImuxsock, Form::kHeader,
     {Time::kArrival, "{self}", "{host}", "-", "-", "-", " myapp {token} said 50%"}},
    {Receiver::kRsyslog, Source::kNetwork, kImuxsock, Form::kRfc5424,
     {Time::kArrival, "{self}", "1", "-", "-", "-",
      " {stamp} {host} myapp 4242 ID47 {sd} {token} said 50%"}},
    {Receiver::kRsyslog, Source::kNetwork, kImuxsock, Form::kPlain,
     {Time::kArrival, "{self}", "{token}", "-", "-", "-", " said 50%"}},

    // syslog-ng, network(): RFC 3164 only, so an RFC 5424 record's version is its program.
    // Not supported: octet counting (kTcpOctet), whose length becomes the program.
    {Receiver::kSyslogNg, Source::kNetwork, kNetworkWays, Form::kHeader,
     {Time::kHeader, "{host}", "myapp", "", "", "", "{token} said 50%"}},
    {Receiver::kSyslogNg, Source::kNetwork, kNetworkWays, Form::kRfc5424,
     {Time::kArrival, "{sender}", "1", "", "", "",
      "{stamp} {host} myapp 4242 ID47 {sd} {token} said 50%"}},
    {Receiver::kSyslogNg, Source::kNetwork, kNetworkWays, Form::kPlain,
     {Time::kArrival, "{sender}", "{token}", "", "", "", "said 50%"}},
    // syslog-ng, unix-dgram() and unix-stream(): a local record has no host name, and each
    // message gets a sequence number. Not supported: octet counting (kUnixStreamOctet).
    {Receiver::kSyslogNg, Source::kNetwork, kUnixWays, Form::kHeader,
     {Time::kHeader, "{self}", "{host}", "", "", "{meta}", "myapp {token} said 50%"}},
    {Receiver::kSyslogNg, Source::kNetwork, kUnixWays, Form::kRfc5424,
     {Time::kArrival, "{self}", "1", "", "", "{meta}",
      "{stamp} {host} myapp 4242 ID47 {sd} {token} said 50%"}},
    {Receiver::kSyslogNg, Source::kNetwork, kUnixWays, Form::kPlain,
     {Time::kArrival, "{self}", "{token}", "", "", "{meta}", "said 50%"}},
    // syslog-ng, syslog(): RFC 5424, else RFC 3164. Not supported: TCP without octet counting
    // (kTcp, kTcpLf), which it drops as an invalid frame header.
    {Receiver::kSyslogNg, Source::kSyslog, kSyslogWays, Form::kHeader,
     {Time::kHeader, "{host}", "myapp", "", "", "", "{token} said 50%"}},
    {Receiver::kSyslogNg, Source::kSyslog, kSyslogWays, Form::kRfc5424,
     {Time::kRecord, "{host}", "myapp", "4242", "ID47", "{sd}", "{token} said 50%"}},
    {Receiver::kSyslogNg, Source::kSyslog, kSyslogWays, Form::kPlain,
     {Time::kArrival, "{sender}", "{token}", "", "", "", "said 50%"}},
};
// clang-format on

// One message as a receiver's template writes it.
struct Logged {
    std::string time;  // RFC 3339
    std::string pri;
    std::string host;
    std::string sender;  // the sender's address
    std::string program;
    std::string procid;
    std::string msgid;
    std::string sd;
    std::string msg;
};
constexpr size_t kFieldCount = 9;

constexpr char kRsyslogTemplate[] =
    "%timereported:::date-rfc3339%|%pri%|%hostname%|%fromhost%|%programname%|%procid%|"
    "%msgid%|%structured-data%|%msg%\\n";
constexpr char kSyslogNgTemplate[] =
    "$ISODATE|$PRI|$HOST|$HOST_FROM|$PROGRAM|$PID|$MSGID|$SDATA|$MSG\\n";

// One input of a running receiver.
struct Listener {
    Source source;
    Endpoint endpoint;
    bool octet_counted;  // a stream input that reads only octet-counted records
};

constexpr int kStartAttempts = 3;
constexpr int kReadyTimeoutMs = 8000;

// A record that a listener takes as one message, for the readiness probes and barriers.
std::string probe_record(const Listener& listener, const std::string& text) {
    const std::string record = "<13>" + text;
    if (listener.endpoint.type == SOCK_DGRAM) {
        return record;
    }
    if (listener.octet_counted) {
        return std::to_string(record.size()) + " " + record;
    }
    return record + "\n";
}

// True when `token` occurs in `text` as a whole word of letters, digits and '-'.
bool has_word(const std::string& text, const std::string& token) {
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        const size_t end = at + token.size();
        if ((at == 0 || !is_word(text[at - 1])) && (end == text.size() || !is_word(text[end]))) {
            return true;
        }
    }
    return false;
}

class InteropTest : public ::testing::TestWithParam<Receiver> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty()) << std::strerror(errno);
        messages_ = folder_.path() + "/messages";
        log_ = folder_.path() + "/daemon.log";
        if (start_until_ready(
                daemon_, [this] { start(); }, [this] { return ready(); }, kStartAttempts,
                kReadyTimeoutMs)) {
            return;
        }
        if (HasFatalFailure()) {
            return;
        }
        FAIL() << "the receiver did not log a probe on each input after " << kStartAttempts
               << " attempts; its output:\n"
               << read_file(log_) << "\n"
               << dump();
    }
    void TearDown() override { daemon_.stop(); }

    bool rsyslog() const { return GetParam() == Receiver::kRsyslog; }

    std::vector<Logged> logged() const {
        std::vector<Logged> result;
        for (const std::string& line : split(read_file(messages_), '\n')) {
            std::vector<std::string> f = split(line, '|');
            if (f.size() == kFieldCount) {
                result.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
            }
        }
        return result;
    }

    // The messages that hold `token` as a word in any field.
    std::vector<Logged> carrying(const std::string& token) const {
        std::vector<Logged> result;
        for (const Logged& m : logged()) {
            const std::string line = m.time + "|" + m.pri + "|" + m.host + "|" + m.program + "|" +
                                     m.procid + "|" + m.msgid + "|" + m.sd + "|" + m.msg;
            if (has_word(line, token)) {
                result.push_back(m);
            }
        }
        return result;
    }

    // The listener for a record sent `way` to `source` over `family` (ignored for Unix).
    const Listener& listener(Source source, Way way, int family) const {
        const WayInfo& w = info(way);
        for (const Listener& l : listeners_) {
            const bool local = l.endpoint.family == AF_UNIX;
            if (l.source == source && l.endpoint.type == w.type && local == w.local &&
                (local || l.endpoint.family == family)) {
                return l;
            }
        }
        ADD_FAILURE() << "no listener for " << w.name;
        return listeners_.front();
    }

    // Sends a marker to each input and waits for all, so that whatever reached the receiver
    // before them has been written too.
    bool barrier() {
        const std::string marker = "barrier-" + std::to_string(++barriers_);
        for (size_t i = 0; i < listeners_.size(); ++i) {
            send_to(listeners_[i].endpoint,
                    probe_record(listeners_[i], marker + "-" + std::to_string(i)));
        }
        return wait_until(
            [&] {
                for (size_t i = 0; i < listeners_.size(); ++i) {
                    if (carrying(marker + "-" + std::to_string(i)).empty()) {
                        return false;
                    }
                }
                return true;
            },
            3000);
    }

    std::string dump() const { return "messages written:\n" + read_file(messages_); }

  private:
    void start() {
        std::string program;
        if (rsyslog()) {
            program = find_program("rsyslogd");
            ASSERT_FALSE(program.empty())
                << "rsyslogd was not found in PATH, /usr/sbin or /sbin: these tests need a "
                   "real receiver; install the Debian package rsyslog";
        } else {
            const std::string unpacked = syslog_ng_folder() + "/bin/syslog-ng";
            program = access(unpacked.c_str(), X_OK) == 0 ? unpacked : find_program("syslog-ng");
            ASSERT_FALSE(program.empty())
                << "syslog-ng was not found in " << syslog_ng_folder()
                << "/bin, PATH, /usr/sbin or /sbin: these tests need a real receiver; run "
                   "scripts/unpack-syslog-ng.sh "
                << syslog_ng_folder() << " (scripts/run-tests.sh does), or set VESP_SYSLOG_NG_DIR";
        }
        const std::string& dir = folder_.path();
        listeners_.clear();
        const Source sources[] = {Source::kNetwork, Source::kSyslog};
        for (Source source : sources) {
            if (source == Source::kSyslog && rsyslog()) {
                continue;
            }
            for (int family : {AF_INET, AF_INET6}) {
                for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
                    Endpoint e;
                    e.family = family;
                    e.type = type;
                    e.port = free_port(family, type);
                    ASSERT_NE(e.port, 0) << "no free port on " << loopback_text(family);
                    listeners_.push_back({source, e, source == Source::kSyslog});
                }
            }
        }
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            Endpoint e;
            e.family = AF_UNIX;
            e.type = type;
            e.path = dir + (type == SOCK_DGRAM ? "/dgram" : "/stream");
            std::remove(e.path.c_str());
            listeners_.push_back({Source::kNetwork, e, false});
        }
        std::remove(messages_.c_str());

        const std::string conf = dir + "/receiver.conf";
        std::ofstream out(conf);
        if (rsyslog()) {
            write_rsyslog_configuration(out);
        } else {
            write_syslog_ng_configuration(out);
        }
        out.close();
        const std::vector<std::string> argv = receiver_command(rsyslog(), program, conf, dir);
        ASSERT_TRUE(daemon_.start(argv, kReceiverZone, log_));
    }

    // No imklog and no system socket: only what the tests send reaches the daemon. No DNS:
    // the sender is written as its address.
    void write_rsyslog_configuration(std::ofstream& out) const {
        const std::string& dir = folder_.path();
        std::filesystem::create_directories(dir + "/state");
        out << "global(workDirectory=\"" << dir << "/state\" net.enableDNS=\"off\")\n"
            << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\nmodule(load=\"imptcp\")\n"
            << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n";
        for (const Listener& l : listeners_) {
            const Endpoint& e = l.endpoint;
            if (e.family == AF_UNIX) {
                out << "input(type=\""
                    << (e.type == SOCK_DGRAM ? "imuxsock\" socket" : "imptcp\" path") << "=\""
                    << e.path << "\")\n";
            } else {
                out << "input(type=\"" << (e.type == SOCK_DGRAM ? "imudp" : "imtcp")
                    << "\" address=\"" << loopback_text(e.family) << "\" port=\"" << e.port
                    << "\")\n";
            }
        }
        out << "template(name=\"fields\" type=\"string\" string=\"" << kRsyslogTemplate << "\")\n"
            << "action(type=\"omfile\" file=\"" << messages_ << "\" template=\"fields\")\n";
    }

    // keep-hostname(yes): the host name is the one parsed from the record, as in rsyslog
    // (syslog-ng's default writes the sender's instead). No DNS, no internal() source.
    void write_syslog_ng_configuration(std::ofstream& out) const {
        out << "@version: current\n"
            << "options { keep-hostname(yes); use-dns(no); frac-digits(6); };\n"
            << "source inputs {\n";
        for (const Listener& l : listeners_) {
            const Endpoint& e = l.endpoint;
            if (e.family == AF_UNIX) {
                out << "  " << (e.type == SOCK_DGRAM ? "unix-dgram" : "unix-stream") << "(\""
                    << e.path << "\");\n";
            } else {
                out << "  " << (l.source == Source::kSyslog ? "syslog" : "network") << "(ip(\""
                    << loopback_text(e.family) << "\") ip-protocol("
                    << (e.family == AF_INET6 ? 6 : 4) << ") port(" << e.port << ") transport(\""
                    << (e.type == SOCK_DGRAM ? "udp" : "tcp") << "\")"
                    << (e.type == SOCK_STREAM ? " max-connections(100)" : "") << ");\n";
            }
        }
        out << "};\n"
            << "destination messages { file(\"" << messages_ << "\" template(\""
            << kSyslogNgTemplate << "\")); };\n"
            << "log { source(inputs); destination(messages); };\n";
    }

    // Ready when every input has logged a probe; datagrams sent too early are lost, so the
    // probes are sent again until then.
    bool ready() {
        bool all = true;
        for (size_t i = 0; i < listeners_.size(); ++i) {
            const std::string probe = "probe-" + std::to_string(i);
            if (carrying(probe).empty()) {
                send_to(listeners_[i].endpoint, probe_record(listeners_[i], probe));
                all = false;
            }
        }
        return all;
    }

    TempFolder folder_{"vesp-interop"};
    std::string messages_;
    std::string log_;
    Daemon daemon_;
    std::vector<Listener> listeners_;
    int barriers_ = 0;
};

// One record of the matrix: a row's form sent one of its ways over one family.
struct Case {
    const Row* row;
    Way way;
    int family;         // AF_UNIX for a Unix socket
    std::string token;  // the message's first word, found in no other case
};

std::vector<Case> cases_for(Receiver receiver, bool framed_streams_only) {
    std::vector<Case> cases;
    for (const Row& row : kRows) {
        if (row.receiver != receiver) {
            continue;
        }
        for (Way way : row.ways) {
            const WayInfo& w = info(way);
            const bool framed = w.args.size() == 3;  // "-t --framing NAME"
            if (framed_streams_only && !framed) {
                continue;
            }
            const std::string prefix = receiver == Receiver::kRsyslog  ? "rs"
                                       : row.source == Source::kSyslog ? "ngs"
                                                                       : "ngn";
            const std::vector<int> families =
                w.local ? std::vector<int>{AF_UNIX} : std::vector<int>{AF_INET, AF_INET6};
            for (int family : families) {
                const std::string digit = family == AF_INET ? "4" : family == AF_INET6 ? "6" : "";
                cases.push_back(
                    {&row, way, family, prefix + "-" + w.name + digit + "-" + form_name(row.form)});
            }
        }
    }
    return cases;
}

// `text` with every character that means something in a regular expression escaped.
std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// The expression for an Expected text: literal but for the placeholders.
std::regex pattern(const std::string& text, const std::string& token) {
    const std::pair<const char*, std::string> kPlaceholders[] = {
        {"{token}", escaped(token)},
        {"{host}", escaped(local_host_name())},
        {"{self}", escaped(local_host_name().substr(0, local_host_name().find('.')))},
        {"{sd}", escaped(kSd)},
        {"{stamp}", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+05:30)"},
        {"{meta}", R"(\[meta sequenceId="\d+"\])"},
    };
    std::string expression;
    size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& placeholder : kPlaceholders) {
            if (text.compare(at, std::strlen(placeholder.first), placeholder.first) == 0) {
                expression += placeholder.second;
                at += std::strlen(placeholder.first);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            expression += escaped(text.substr(at, 1));
            ++at;
        }
    }
    return std::regex(expression);
}

// An RFC 3339 time: seconds since the epoch, the UTC offset in seconds and the fraction's
// digits; false when `text` is no such time.
bool read_time(const std::string& text, std::time_t* utc, int* offset, std::string* fraction) {
    static const std::regex kTime(
        R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(?:Z|([+-])(\d\d):(\d\d)))");
    std::smatch m;
    if (!std::regex_match(text, m, kTime)) {
        return false;
    }
    struct tm fields;
    std::memset(&fields, 0, sizeof fields);
    fields.tm_year = std::stoi(m[1]) - 1900;
    fields.tm_mon = std::stoi(m[2]) - 1;
    fields.tm_mday = std::stoi(m[3]);
    fields.tm_hour = std::stoi(m[4]);
    fields.tm_min = std::stoi(m[5]);
    fields.tm_sec = std::stoi(m[6]);
    *fraction = m[7];
    *offset = m[8].matched
                  ? (m[8] == "-" ? -1 : 1) * (std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60)
                  : 0;
    *utc = timegm(&fields) - *offset;
    return true;
}

// Every field of `m` as `c`'s row expects, its time taken in [before, after].
void expect_logged(const Logged& m, const Case& c, std::time_t before, std::time_t after) {
    const Expected& e = c.row->expected;
    SCOPED_TRACE(c.token);
    EXPECT_EQ(m.pri, "165");
    if (std::string(e.host) == "{sender}") {
        EXPECT_EQ(m.host, m.sender);
        EXPECT_FALSE(m.sender.empty());
    } else {
        EXPECT_TRUE(std::regex_match(m.host, pattern(e.host, c.token))) << "host: " << m.host;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {e.program, &m.program}, {e.procid, &m.procid}, {e.msgid, &m.msgid},
        {e.sd, &m.sd},           {e.msg, &m.msg},
    };
    for (const auto& field : fields) {
        EXPECT_TRUE(std::regex_match(*field.second, pattern(field.first, c.token)))
            << "expected " << field.first << "\n     got " << *field.second;
    }

    std::time_t utc = 0;
    int offset = 0;
    std::string fraction;
    ASSERT_TRUE(read_time(m.time, &utc, &offset, &fraction)) << "time: " << m.time;
    switch (e.time) {
        case Time::kRecord:
            EXPECT_EQ(offset, kSenderOffset) << m.time;
            EXPECT_EQ(fraction.size(), 6u) << m.time;
            break;
        case Time::kHeader:
            // The sender's wall clock read as the receiver's: off by the sender's offset.
            EXPECT_EQ(offset, 0) << m.time;
            EXPECT_EQ(fraction.find_first_not_of('0'), std::string::npos) << m.time;
            utc -= kSenderOffset;
            break;
        case Time::kArrival:
            EXPECT_EQ(offset, 0) << m.time;
            EXPECT_EQ(fraction.size(), 6u) << m.time;
            break;
    }
    EXPECT_GE(utc, before) << m.time;
    EXPECT_LE(utc, after) << m.time;
}

// Starts vesp for `c`, after `extra` arguments.
std::unique_ptr<BinaryProcess> start_sender(const Case& c, const Listener& to,
                                            const std::vector<std::string>& extra) {
    RunOptions options;
    options.args = extra;
    options.args.insert(options.args.end(), {"-p", "165"});
    if (c.family == AF_UNIX) {
        options.args.insert(options.args.end(), {"--socket", to.endpoint.path});
    } else {
        options.args.insert(options.args.end(), {"-h", loopback_text(c.family), "-u",
                                                 std::to_string(to.endpoint.port)});
    }
    const std::vector<std::string>& way = info(c.way).args;
    options.args.insert(options.args.end(), way.begin(), way.end());
    const std::vector<std::string> form = form_args(c.row->form);
    options.args.insert(options.args.end(), form.begin(), form.end());
    options.args.insert(options.args.end(), {"-m", c.token + " said 50%"});
    options.environment = kSenderZone;
    return std::make_unique<BinaryProcess>(options);
}

// Each case is sent once; vesp waits a second after it, so all run at once.
TEST_P(InteropTest, EachFormOverEachTransportIsOneMessageParsedFieldByField) {
    const std::vector<Case> cases = cases_for(GetParam(), false);
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    const std::time_t before = std::time(nullptr);
    for (const Case& c : cases) {
        senders.push_back(start_sender(c, listener(c.row->source, c.way, c.family), {}));
    }
    for (size_t i = 0; i < senders.size(); ++i) {
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.exit_code, 0) << cases[i].token << ": " << result.out << result.err;
    }
    wait_until(
        [&] {
            for (const Case& c : cases) {
                if (carrying(c.token).empty()) {
                    return false;
                }
            }
            return true;
        },
        5000);
    ASSERT_TRUE(barrier()) << dump();
    const std::time_t after = std::time(nullptr);

    for (const Case& c : cases) {
        const std::vector<Logged> found = carrying(c.token);
        EXPECT_EQ(found.size(), 1u) << c.token << "\n" << dump();
        if (found.size() == 1) {
            expect_logged(found[0], c, before, after);
        }
    }
}

// With lf or octet framing, repeat mode over a stream is one message per send, each logged
// while vesp still runs (unframed, rsyslog_test.cc shows them run together).
TEST_P(InteropTest, RepeatOverAFramedStreamIsOneMessagePerSend) {
    constexpr size_t kSends = 3;
    const std::vector<Case> cases = cases_for(GetParam(), true);
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    const std::time_t before = std::time(nullptr);
    for (const Case& c : cases) {
        senders.push_back(start_sender(c, listener(c.row->source, c.way, c.family), {"-w"}));
    }
    // The third send comes about two seconds in, the fourth a second later.
    const bool all_sent = wait_until(
        [&] {
            for (const Case& c : cases) {
                if (carrying(c.token).size() < kSends) {
                    return false;
                }
            }
            return true;
        },
        6000);
    for (auto& sender : senders) {
        sender->signal(SIGTERM);
    }
    for (size_t i = 0; i < senders.size(); ++i) {
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.term_signal, SIGTERM)
            << cases[i].token << ": " << result.out << result.err;
    }
    EXPECT_TRUE(all_sent) << "not every sender's third record was logged while it ran\n" << dump();
    ASSERT_TRUE(barrier()) << dump();
    const std::time_t after = std::time(nullptr);

    for (const Case& c : cases) {
        const std::vector<Logged> found = carrying(c.token);
        EXPECT_EQ(found.size(), kSends) << c.token << "\n" << dump();
        for (const Logged& m : found) {
            expect_logged(m, c, before, after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, InteropTest,
                         ::testing::Values(Receiver::kRsyslog, Receiver::kSyslogNg),
                         [](const ::testing::TestParamInfo<Receiver>& receiver) {
                             return std::string(receiver_name(receiver.param));
                         });

}  // namespace
}  // namespace vesp

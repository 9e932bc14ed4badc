// vesp over RELP against peers the test scripts on 127.0.0.1: what each answer of a receiver,
// or the lack of one, makes of a run; and that a RELP run loads no library for it.
// The interoperability with a real receiver is in rsyslog_test.cc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "core/result_code.h"
#include "loopback.h"
#include "relp_frames.h"

namespace vesp {
namespace {

// How a scripted peer answers a command.
enum class Answer {
    kOk,      // 200 OK
    kRefuse,  // the refusal text of the script
    kSilent,  // nothing, ever
    kClose,   // closes the connection instead
    kRaw,     // the raw bytes of the script instead of an answer
};

struct Script {
    Answer open = Answer::kOk;
    // The answer to each record in turn; records after the last row get kOk.
    std::vector<Answer> records;
    std::string refusal = "500 queue full, try later";
    bool offers_syslog = true;  // in the answer to the open
    std::string raw = "";       // for Answer::kRaw
    // The answers to records are held back until this many records have come, as from a
    // receiver that is slow to answer: the sender's window is then full.
    size_t hold = 0;
    bool answers_close = true;  // false: the close is read and never answered
};

constexpr int kPeerLifetimeMs = 30000;

// A RELP receiver on 127.0.0.1 that takes one connection and answers it as scripted,
// keeping every frame it read. It ends when the sender closes, or after kPeerLifetimeMs.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}
    // One connection after the other, each answered by its own script; the listener closes
    // after the last when `then_refuse`, so that a new connection is refused.
    explicit ScriptedPeer(std::vector<Script> sessions, bool then_refuse = false)
        : scripts_(std::move(sessions)), then_refuse_(then_refuse), sessions_(scripts_.size()) {
        listener_ = bind_loopback(SOCK_STREAM, &port_);
        if (listener_ < 0 || listen(listener_, 1) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1: " << std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        finish();
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string port_text() const { return std::to_string(port_); }
    // Waits for the peer's end and returns what it read on its first connection.
    const std::vector<Frame>& finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return sessions_[0];
    }
    // After finish(): what it read on each connection.
    const std::vector<std::vector<Frame>>& sessions() const { return sessions_; }

  private:
    void serve() {
        const double deadline = now_seconds() + kPeerLifetimeMs / 1000.0;
        for (size_t i = 0; i < scripts_.size(); ++i) {
            const int left = static_cast<int>((deadline - now_seconds()) * 1000);
            if (left <= 0 || !wait_readable(listener_, left)) {
                return;
            }
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            serve(scripts_[i], connection, deadline, &sessions_[i]);
        }
        if (then_refuse_) {
            close(listener_);
            listener_ = -1;
        }
    }

    void serve(const Script& script, int connection, double deadline, std::vector<Frame>* frames) {
        std::string buffer;
        std::string held;  // answers not yet sent
        size_t records = 0;
        bool open = true;
        while (open && now_seconds() < deadline) {
            Frame frame;
            while (!take_frame(&buffer, &frame)) {
                char chunk[4096];
                const int left = static_cast<int>((deadline - now_seconds()) * 1000);
                ssize_t length = left > 0 && wait_readable(connection, left)
                                     ? recv(connection, chunk, sizeof chunk, 0)
                                     : 0;
                if (length <= 0) {
                    close(connection);
                    return;
                }
                buffer.append(chunk, static_cast<size_t>(length));
            }
            frames->push_back(frame);
            Answer answer = Answer::kOk;
            std::string ok = "200 OK";
            if (frame.command == "open") {
                answer = script.open;
                ok += "\nrelp_version=0\nrelp_software=scripted-peer\ncommands=";
                ok += script.offers_syslog ? "syslog" : "";
            } else if (frame.command == "syslog") {
                answer = records < script.records.size() ? script.records[records] : Answer::kOk;
                ++records;
            } else if (frame.command == "close") {
                ok = "";
                open = !script.answers_close;
                answer = script.answers_close ? Answer::kOk : Answer::kSilent;
            }
            if (answer == Answer::kClose) {
                break;
            }
            if (answer == Answer::kRaw) {
                held += script.raw;
            } else if (answer != Answer::kSilent) {
                held += relp_answer(frame.transaction, answer == Answer::kOk ? ok : script.refusal);
            }
            if (records >= script.hold || frame.command != "syslog") {
                send(connection, held.data(), held.size(), MSG_NOSIGNAL);
                held.clear();
            }
        }
        close(connection);
    }

    std::vector<Script> scripts_;
    bool then_refuse_ = false;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::vector<Frame>> sessions_;
};

std::vector<std::string> commands(const std::vector<Frame>& frames) {
    std::vector<std::string> result;
    for (const Frame& frame : frames) {
        result.push_back(frame.command);
    }
    return result;
}

using Strings = std::vector<std::string>;

// A plain run to a peer that takes everything: the open offers the syslog command, the
// record goes out as its own RELP frame, exactly the bytes of the plain form, and the
// session ends with a close about a second later, after the pause for a key.
TEST(Relp, OneSendIsOpenRecordAndCloseAndEndsWith0) {
    ScriptedPeer peer(Script{});
    RunOptions options;
    options.args = {"--relp", "-u", peer.port_text(), "-p", "165", "-m", "hello 50% relp"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_GT(result.seconds, 0.9);
    EXPECT_LT(result.seconds, 3.0);
    const std::vector<Frame>& frames = peer.finish();
    ASSERT_EQ(commands(frames), Strings({"open", "syslog", "close"}));
    EXPECT_NE(frames[0].data.find("commands=syslog"), std::string::npos) << frames[0].data;
    EXPECT_EQ(frames[1].data, "<165>hello 50% relp");
}

// Every way a receiver can fail the sender, each with its own status and diagnostics; the
// records the run reports as acknowledged are exactly those the peer said yes to, and the
// others are reported unacknowledged. After a failure the session is dropped without
// waiting: a peer still connected and answering gets the close request, but no answer is
// waited for; one that stopped answering gets nothing more.
TEST(Relp, EachFailureOfThePeerEndsWithItsOwnCode) {
    struct Row {
        const char* name;
        Script script;
        Strings extra;  // after the message
        int code;
        std::string out;
        std::string err;
        Strings commands;  // as the peer read them
        double min_seconds;
    };
    const std::string ansi_refusal = "503 \x1b[31mred\x1b[0m\ttab";
    const Strings five(5, "syslog");
    auto with = [](Strings a, const Strings& b, Strings c = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    const Row rows[] = {
        {"open refused",
         {Answer::kRefuse, {}, "500 not now"},
         {},
         151,
         "The receiver refused the RELP session: 500 not now.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open"},
         0},
        {"open closed",
         {Answer::kClose, {}, ""},
         {},
         151,
         "The receiver closed the connection instead of opening the RELP session.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open"},
         0},
        // A single record waits for its answer before the pause.
        {"record refused",
         {Answer::kOk, {Answer::kRefuse}, "500 queue full, try later"},
         {},
         153,
         "The receiver refused a record: 500 queue full, try later.\nAcknowledged records: 0.\n"
         "Unacknowledged records: 1.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "close"},
         0},
        // The receiver's words reach the terminal with no control character in them.
        {"refusal with control characters",
         {Answer::kOk, {Answer::kRefuse}, ansi_refusal},
         {},
         153,
         "The receiver refused a record: 503 ?[31mred?[0m?tab.\nAcknowledged records: 0.\n"
         "Unacknowledged records: 1.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "close"},
         0},
        {"closed on the record",
         {Answer::kOk, {Answer::kClose}, ""},
         {},
         110,
         "The receiver ended the RELP session.\nAcknowledged records: 0.\n"
         "Unacknowledged records: 1.\n",
         "Error: Error writing to socket.\n",
         {"open", "syslog"},
         0},
        {"second record refused",
         {Answer::kOk, {Answer::kOk, Answer::kRefuse}, "501 disk full"},
         {"-w"},
         153,
         "The receiver refused a record: 501 disk full.\nAcknowledged records: 1.\n"
         "Unacknowledged records: 1.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "syslog", "close"},
         0.9},
        // Many records go out under the window; what came after the refusal is unacknowledged.
        {"many records, the second refused",
         {Answer::kOk, {Answer::kOk, Answer::kRefuse}, "502 no room"},
         {"--count", "5"},
         153,
         "The receiver refused a record: 502 no room.\nAcknowledged records: 1.\n"
         "Unacknowledged records: 4.\n",
         "Error: Record refused by the receiver.\n",
         with({"open"}, five, {"close"}),
         0},
        // A receiver slow to answer fills the window of 8; its answers then come all at once,
        // the fourth a refusal.
        {"a refusal in the middle of a full window",
         {Answer::kOk,
          {Answer::kOk, Answer::kOk, Answer::kOk, Answer::kRefuse},
          "500 full",
          true,
          "",
          8},
         {"--count", "20", "--relp-window", "8", "--sequence"},
         153,
         "The receiver refused a record: 500 full.\nAcknowledged records: 3.\n"
         "Unacknowledged records: 5 (sequence 4-8).\n",
         "Error: Record refused by the receiver.\n",
         with({"open"}, Strings(8, "syslog"), {"close"}),
         0},
        // Transaction 2 answered twice and 3 never: the second answer is nobody's.
        {"an answer twice, another never",
         {Answer::kOk, {Answer::kOk, Answer::kRaw, Answer::kSilent}, "", true, "2 rsp 6 200 OK\n"},
         {"--count", "3"},
         155,
         "The receiver broke the RELP protocol: an answer to transaction 2, which is not "
         "outstanding.\nAcknowledged records: 1.\nUnacknowledged records: 2.\n",
         "Error: RELP protocol error.\n",
         {"open", "syslog", "syslog", "syslog", "close"},
         0},
        {"an answer to a transaction never sent",
         {Answer::kOk, {Answer::kRaw}, "", true, "99 rsp 6 200 OK\n"},
         {"--count", "3"},
         155,
         "The receiver broke the RELP protocol: an answer to transaction 99, which is not "
         "outstanding.\nAcknowledged records: 0.\nUnacknowledged records: 3.\n",
         "Error: RELP protocol error.\n",
         {"open", "syslog", "syslog", "syslog", "close"},
         0},
        {"an answer that is not RELP",
         {Answer::kOk, {Answer::kOk, Answer::kRaw}, "", true, "HTTP/1.0 400 Bad request\r\n"},
         {"--count", "3"},
         155,
         "The receiver broke the RELP protocol: an answer that is not RELP (no transaction "
         "number).\nAcknowledged records: 1.\nUnacknowledged records: 2.\n",
         "Error: RELP protocol error.\n",
         {"open", "syslog", "syslog", "syslog", "close"},
         0},
        {"serverclose with records in the window",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kRaw}, "", true, "0 serverclose 0\n"},
         {"--count", "5"},
         156,
         "The receiver closed the RELP session (serverclose).\nAcknowledged records: 2.\n"
         "Unacknowledged records: 3.\n",
         "Error: RELP session closed by the receiver.\n",
         with({"open"}, five),
         0},
        {"closed with records in the window",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kClose}, ""},
         {"--count", "5", "--sequence"},
         110,
         "The receiver ended the RELP session.\nAcknowledged records: 2.\n"
         "Unacknowledged records: 3 (sequence 3-5).\n",
         "Error: Error writing to socket.\n",
         {"open", "syslog", "syslog", "syslog"},
         0},
        {"closed in the middle of a repeat run",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kClose}, ""},
         {"-w"},
         110,
         "The receiver ended the RELP session.\nAcknowledged records: 2.\n"
         "Unacknowledged records: 1.\n",
         "Error: Error writing to socket.\n",
         {"open", "syslog", "syslog", "syslog"},
         1.9},
        {"open without the syslog command",
         {Answer::kOk, {}, "", false},
         {},
         151,
         "The receiver refused the RELP session: no syslog command offered.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open"},
         0},
        {"open never answered",
         {Answer::kSilent, {}, ""},
         {},
         152,
         "No answer to the RELP open within 10 seconds.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open"},
         9.5},
        {"record never answered",
         {Answer::kOk, {Answer::kSilent}, ""},
         {},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 0.\n"
         "Unacknowledged records: 1.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open", "syslog"},
         9.5},
        {"close never answered",
         {Answer::kOk, {}, "", true, "", 0, false},
         {"--count", "2", "--relp-window", "1"},
         152,
         "No answer to the RELP close within 10 seconds.\nAcknowledged records: 2.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open", "syslog", "syslog", "close"},
         9.5},
        {"third record never answered",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kSilent}, ""},
         {"-w"},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 2.\n"
         "Unacknowledged records: 1.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open", "syslog", "syslog", "syslog"},
         11.5},
    };
    // The timeouts take ten seconds each, so all rows run at once; the rows are in the order
    // in which they end, so that each run's time is taken close to its end.
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        peers.push_back(std::make_unique<ScriptedPeer>(row.script));
        RunOptions options;
        options.args = {"--relp", "-u", peers.back()->port_text(), "-m", "tick"};
        options.args.insert(options.args.end(), row.extra.begin(), row.extra.end());
        options.timeout_ms = 20000;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_GE(result.seconds, row.min_seconds);
        // Never the kernel's minutes: the run ends by itself.
        EXPECT_LT(result.seconds, row.min_seconds + 3.0);
        const std::vector<Frame>& frames = peers[i]->finish();
        EXPECT_EQ(commands(frames), row.commands);
        for (const Frame& frame : frames) {
            if (frame.command == "syslog") {
                EXPECT_EQ(frame.data.substr(0, 4), "<14>");
                EXPECT_EQ(frame.data.substr(frame.data.size() - 4), "tick");
            }
        }
    }
}

TEST(Relp, NothingListeningIsARefusedConnection) {
    const std::string port = std::to_string(closed_tcp_port());
    RunOptions options;
    options.args = {"--relp", "-u", port, "-m", "x"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port " + port + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");
}

// The number that --sequence puts first in a record, after its priority.
long sequence_of(const std::string& record) {
    const size_t close = record.find('>');
    return close == std::string::npos ? -1 : std::stol(record.substr(close + 1));
}

// With --reconnect the records a lost session took and had no answer for go again, in their
// order, on the next session, ahead of the rest; so does what the close was still waiting
// for. A run that ends before a new session opens counts them in doubt.
TEST(Relp, ALostSessionsUnansweredRecordsGoAgainOnTheNext) {
    struct Row {
        const char* name;
        Strings args;
        std::vector<Script> sessions;
        bool then_refuse;
        bool reconnect;
        int code;
        std::vector<long> again;  // the records the second session gets
        long long resent, sent, in_doubt, first_in_doubt, last_in_doubt, reconnects;
    };
    // Answers 1 to 3, leaves 4 unanswered and ends the session when it reads the 5th record.
    const Script cut = {Answer::kOk,
                        {Answer::kOk, Answer::kOk, Answer::kOk, Answer::kSilent, Answer::kClose}};
    // The same, the 5th and 6th left unanswered, ending on the 7th.
    const Script cut_late = {Answer::kOk,
                             {Answer::kOk, Answer::kOk, Answer::kOk, Answer::kSilent,
                              Answer::kSilent, Answer::kSilent, Answer::kClose}};
    auto from = [](long first, long last) {
        std::vector<long> numbers;
        for (long n = first; n <= last; ++n) {
            numbers.push_back(n);
        }
        return numbers;
    };
    const Row rows[] = {
        // The window of 4 is full when the 5th record is read: 4 to 7 were taken unanswered.
        {"lost with the window full",
         {"--relp-window", "4", "--count", "20"},
         {cut, {}},
         false,
         true,
         0,
         from(4, 20),
         4,
         20,
         0,
         0,
         0,
         1},
        // All 10 went out at once; the close waits for 4 to 10.
        {"lost while the close waits",
         {"--count", "10"},
         {cut_late, {}},
         false,
         true,
         0,
         from(4, 10),
         7,
         10,
         0,
         0,
         0,
         1},
        // Nobody takes a new connection before the run's time is over.
        {"never opened again",
         {"--relp-window", "4", "--count", "20", "--duration", "1"},
         {cut},
         true,
         true,
         164,
         {},
         0,
         3,
         4,
         4,
         7,
         0},
        // Without --reconnect the loss ends the run, and the same records are in doubt (its
        // statistics have no reconnects and resent, -1 here).
        {"no reconnect",
         {"--relp-window", "4", "--count", "20"},
         {cut},
         false,
         false,
         110,
         {},
         -1,
         3,
         4,
         4,
         7,
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer(row.sessions, row.then_refuse);
        RunOptions options;
        options.args = {"--relp", "-u", peer.port_text(), "--sequence", "--stats-format", "json"};
        if (row.reconnect) {
            options.args.push_back("--reconnect");
        }
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.args.insert(options.args.end(), {"-m", "again"});
        options.timeout_ms = 20000;
        RunResult result = run_binary(options);
        peer.finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        // With --reconnect the loss itself is no failure: only the statistics tell of it.
        EXPECT_EQ(result.out.find("The receiver ended the RELP session.") == std::string::npos,
                  row.reconnect)
            << result.out;
        EXPECT_EQ(json_number(result.out, "sent"), row.sent) << result.out;
        EXPECT_EQ(json_number(result.out, "acknowledged"), row.sent) << result.out;
        EXPECT_EQ(json_number(result.out, "resent"), row.resent) << result.out;
        EXPECT_EQ(json_number(result.out, "in_doubt"), row.in_doubt) << result.out;
        EXPECT_EQ(json_number(result.out, "first_in_doubt"), row.first_in_doubt) << result.out;
        EXPECT_EQ(json_number(result.out, "last_in_doubt"), row.last_in_doubt) << result.out;
        EXPECT_EQ(json_number(result.out, "reconnects"), row.reconnects) << result.out;
        // The bytes are those of the records answered, each once (a run that failed counts
        // those it did not get back too).
        long long bytes = 0;
        for (long long n = 1; n <= row.sent && row.reconnect; ++n) {
            bytes += static_cast<long long>(("<14>" + std::to_string(n) + " again").size());
        }
        if (row.reconnect) {
            EXPECT_EQ(json_number(result.out, "bytes"), bytes) << result.out;
        }
        // The first session got records in order from 1, the second those that went again.
        std::vector<long> first;
        for (const Frame& frame : peer.sessions()[0]) {
            if (frame.command == "syslog") {
                first.push_back(sequence_of(frame.data));
            }
        }
        ASSERT_GE(first.size(), 5u);
        EXPECT_EQ(std::vector<long>(first.begin(), first.begin() + 5), from(1, 5));
        std::vector<long> again;
        if (peer.sessions().size() > 1) {
            for (const Frame& frame : peer.sessions()[1]) {
                if (frame.command == "syslog") {
                    again.push_back(sequence_of(frame.data));
                }
            }
            EXPECT_EQ(commands(peer.sessions()[1]).back(), "close");
        }
        EXPECT_EQ(again, row.again);
    }
}

// However a session of many records ended, its statistics mean the same: sent and
// acknowledged are the records answered with 200, and the rest of those written are in doubt
// (before, every ending but a closed connection counted all records written as sent).
TEST(Relp, TheCountsOfAFailedSessionHaveOneMeaningHoweverItEnded) {
    struct Row {
        const char* name;
        Script script;
        int code;
        long long sent, in_doubt, first_in_doubt;
    };
    const Row rows[] = {
        {"closed", {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kClose}, ""}, 110, 2, 3, 3},
        {"serverclose",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kRaw}, "", true, "0 serverclose 0\n"},
         156,
         2,
         3,
         3},
        {"refused", {Answer::kOk, {Answer::kOk, Answer::kRefuse}, "500 full"}, 153, 1, 4, 2},
        {"not RELP",
         {Answer::kOk, {Answer::kOk, Answer::kRaw}, "", true, "HTTP/1.0 400 Bad request\r\n"},
         155,
         1,
         4,
         2},
        {"not answered",
         {Answer::kOk,
          {Answer::kOk, Answer::kOk, Answer::kSilent, Answer::kSilent, Answer::kSilent},
          ""},
         152,
         2,
         3,
         3},
        {"close not answered", {Answer::kOk, {}, "", true, "", 0, false}, 152, 5, 0, 0},
    };
    // The waits of 10 seconds run at once.
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        peers.push_back(std::make_unique<ScriptedPeer>(row.script));
        RunOptions options;
        options.args = {"--relp",
                        "-u",
                        peers.back()->port_text(),
                        "--stats-format",
                        "json",
                        "--count",
                        "5",
                        "--sequence",
                        "-m",
                        "tick"};
        options.timeout_ms = 20000;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        RunResult result = senders[i]->finish();
        peers[i]->finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_EQ(json_number(result.out, "sent"), row.sent) << result.out;
        EXPECT_EQ(json_number(result.out, "acknowledged"), row.sent) << result.out;
        EXPECT_EQ(json_number(result.out, "in_doubt"), row.in_doubt) << result.out;
        if (row.in_doubt > 0) {
            EXPECT_EQ(json_number(result.out, "first_in_doubt"), row.first_in_doubt);
            EXPECT_EQ(json_number(result.out, "last_in_doubt"), 5);
            EXPECT_NE(result.out.find("Unacknowledged records: " + std::to_string(row.in_doubt) +
                                      " (sequence " + std::to_string(row.first_in_doubt) + "-5)."),
                      std::string::npos)
                << result.out;
        }
    }
}

// A receiver that ends every session before it answers a record: --reconnect gives up after
// the fifth session in a row that took nothing, with its own status, instead of sending the
// same records again and again. The listener closes after those five, so a run that went on
// would only retry its connect until the test ends it.
TEST(Relp, ReconnectsWithoutProgressEndTheRun) {
    const Script drops = {Answer::kOk, {Answer::kClose}};
    ScriptedPeer peer(std::vector<Script>(5, drops), true);
    RunOptions options;
    options.args = {"--relp",  "-u", peer.port_text(), "--reconnect", "--stats-format", "json",
                    "--count", "10", "--sequence",     "-m",          "again"};
    options.timeout_ms = 15000;
    RunResult result = run_binary(options);
    peer.finish();
    EXPECT_EQ(result.exit_code, kNoProgress) << result.out << result.err;
    EXPECT_EQ(result.err, "Error: Reconnects made no progress.\n");
    EXPECT_EQ(result.out.substr(0, result.out.find('{')),
              "Connection 1 of 1 was lost 5 times in a row before the receiver took any of its "
              "records.\n");
    EXPECT_EQ(json_number(result.out, "sent"), 0) << result.out;
    EXPECT_EQ(json_number(result.out, "in_doubt"), 10) << result.out;
    EXPECT_EQ(json_number(result.out, "reconnects"), 4) << result.out;
    ASSERT_EQ(peer.sessions().size(), 5u);
    for (const auto& session : peer.sessions()) {
        EXPECT_FALSE(session.empty());
    }
}

// A receiver that takes records and holds its answers back: the end of --duration ends the
// wait for room in the window, and the records it had are counted in doubt.
TEST(Relp, TheEndOfTheDurationEndsAWaitForAnswers) {
    Script holds;
    holds.hold = 1000;
    ScriptedPeer peer(holds);
    RunOptions options;
    options.args = {
        "--relp",     "-u", peer.port_text(), "--relp-window",  "4",    "--count", "100",
        "--duration", "1",  "--sequence",     "--stats-format", "json", "-m",      "held"};
    options.timeout_ms = 20000;
    const double start = now_seconds();
    RunResult result = run_binary(options);
    const double seconds = now_seconds() - start;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_LT(seconds, 5) << "the run waited for the answers past its time";
    EXPECT_EQ(json_number(result.out, "sent"), 0) << result.out;
    EXPECT_EQ(json_number(result.out, "acknowledged"), 0) << result.out;
    EXPECT_EQ(json_number(result.out, "in_doubt"), 4) << result.out;
    EXPECT_EQ(json_number(result.out, "first_in_doubt"), 1) << result.out;
    EXPECT_EQ(json_number(result.out, "last_in_doubt"), 4) << result.out;
}

// The shared objects in the address space of a running process.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// vesp speaks RELP itself: a RELP run maps no RELP library, nor the TLS library without
// --tls. Looked at while it waits in repeat mode.
TEST(Relp, ARelpRunMapsNoLibraryOfRelpOrTls) {
    ScriptedPeer peer(Script{});
    RunOptions options;
    options.args = {"-w", "--relp", "-u", peer.port_text(), "-m", "relp"};
    BinaryProcess process(options);
    // Past the first send, into the pause.
    usleep(500000);
    const std::string maps = mapped_files(process.pid());
    process.signal(SIGTERM);
    process.finish();
    EXPECT_NE(maps.find("libc.so"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("librelp"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libssl"), std::string::npos) << maps;
    EXPECT_EQ(commands(peer.finish()).at(1), "syslog");
}

}  // namespace
}  // namespace vesp

// The RELP protocol units over scripted bytes: the frames written, the answers read in any
// pieces, the window that matches answers to records, and the session's every way to end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "net/relp/command.h"
#include "net/relp/frame_parser.h"
#include "net/relp/session.h"
#include "net/relp/window.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

TEST(RelpCommand, FramesAreHeaderDataAndTrailer) {
    struct Row {
        uint32_t transaction;
        const char* command;
        std::string data;
        std::string frame;
    };
    const Row rows[] = {
        {2, "syslog", "<14>hello", "2 syslog 9 <14>hello\n"},
        {7, "close", "", "7 close 0\n"},
        {999999999, "syslog", "a\nb", "999999999 syslog 3 a\nb\n"},
        {1, "open", "relp_version=0", "1 open 14 relp_version=0\n"},
    };
    for (const Row& row : rows) {
        char out[64];
        size_t length =
            write_command(out, row.transaction, row.command, row.data.data(), row.data.size());
        EXPECT_EQ(std::string(out, length), row.frame);
    }
    EXPECT_EQ(next_transaction(1), 2u);
    EXPECT_EQ(next_transaction(999999999), 1u);
}

struct Parsed {
    Strings frames;  // "TXNR COMMAND DATA" each
    bool malformed = false;
    std::string problem;
};

// Feeds `input` to a parser in pieces of `piece` bytes.
Parsed parse(const std::string& input, size_t piece) {
    FrameParser parser;
    Parsed parsed;
    for (size_t start = 0; start < input.size() && !parsed.malformed; start += piece) {
        const std::string part = input.substr(start, piece);
        size_t at = 0;
        while (at < part.size()) {
            size_t used = 0;
            RelpFrame frame;
            FrameParser::Step step = parser.take(part.data() + at, part.size() - at, &used, &frame);
            at += used;
            if (step == FrameParser::Step::kMalformed) {
                parsed.malformed = true;
                parsed.problem = parser.problem();
                break;
            }
            if (step == FrameParser::Step::kFrame) {
                parsed.frames.push_back(std::to_string(frame.transaction) + " " + frame.command +
                                        " " + std::string(frame.data, frame.length));
            }
        }
    }
    return parsed;
}

// Every row is parsed whole, byte by byte and in pieces of 5: the outcome never depends on
// how the bytes arrive.
TEST(RelpFrameParser, AnswersInAnyPiecesAndMalformedInput) {
    struct Row {
        std::string input;
        Strings frames;
        std::string problem;  // empty: well formed
    };
    const Row rows[] = {
        {"2 rsp 6 200 OK\n", {"2 rsp 200 OK"}, ""},
        {"2 rsp 6 200 OK\n3 rsp 6 200 OK\n4 rsp 8 500 full\n",
         {"2 rsp 200 OK", "3 rsp 200 OK", "4 rsp 500 full"},
         ""},
        {"0 serverclose 0\n", {"0 serverclose "}, ""},
        {"0 serverclose 0 \n", {"0 serverclose "}, ""},
        {"1 rsp 22 200 OK\ncommands=syslog\n", {"1 rsp 200 OK\ncommands=syslog"}, ""},
        // The data may hold line feeds and anything else; its length decides.
        {std::string("5 rsp 7 500 \n\0x\n", 16), {std::string("5 rsp 500 \n\0x", 13)}, ""},
        {"HTTP/1.1 400 Bad Request\r\n", {}, "no transaction number"},
        {"2 rsp 6 200 OK!", {}, "no line feed at the end of a frame"},
        {"2 r$p 6 200 OK\n", {}, "no command"},
        {"1234567890 rsp 6 200 OK\n", {}, "no transaction number"},
        {"2 rsp x\n", {}, "no data length"},
        {"2 rsp 3\n", {}, "no data length"},
        {"2 rsp 99999 " + std::string(20, 'x'), {}, "a frame longer than an answer can be"},
        {"2 rsp 6 200 OK\n\n", {"2 rsp 200 OK"}, "no transaction number"},
        {" 2 rsp 6 200 OK\n", {}, "no transaction number"},
    };
    for (const Row& row : rows) {
        for (size_t piece : {row.input.size(), size_t{1}, size_t{5}}) {
            SCOPED_TRACE(row.input + " in pieces of " + std::to_string(piece));
            Parsed parsed = parse(row.input, piece);
            EXPECT_EQ(parsed.frames, row.frames);
            EXPECT_EQ(parsed.malformed, !row.problem.empty());
            EXPECT_EQ(parsed.problem, row.problem);
        }
    }
}

TEST(RelpFrameParser, ResponsesHaveACodeTextAndMore) {
    struct Row {
        std::string data;
        bool valid;
        int code;
        std::string text;
        std::string more;
    };
    const Row rows[] = {
        {"200 OK", true, 200, "OK", ""},
        {"200", true, 200, "", ""},
        {"500 queue full, try later", true, 500, "queue full, try later", ""},
        {"200 OK\nrelp_version=0\ncommands=syslog", true, 200, "OK",
         "relp_version=0\ncommands=syslog"},
        {"200\ncommands=syslog", true, 200, "", "commands=syslog"},
        {"20 OK", false, 0, "", ""},
        {"2000 OK", false, 0, "", ""},
        {"OK", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const Row& row : rows) {
        RelpResponse response;
        ASSERT_EQ(parse_response(row.data.data(), row.data.size(), &response), row.valid)
            << row.data;
        if (row.valid) {
            EXPECT_EQ(response.code, row.code);
            EXPECT_EQ(std::string(response.text, response.text_length), row.text);
            EXPECT_EQ(std::string(response.more, response.more_length), row.more);
        }
    }
}

// The runs of unacknowledged records, as "first-last" each.
Strings runs(const TransactionWindow& window) {
    Strings result;
    window.unacknowledged_runs(100, [&](uint64_t first, uint64_t last) {
        result.push_back(std::to_string(first) + "-" + std::to_string(last));
    });
    return result;
}

TEST(RelpWindow, AnswersAreMatchedToTheirRecordsOnce) {
    TransactionWindow window;
    window.start(4, 2);
    EXPECT_EQ(window.add(), 2u);
    EXPECT_EQ(window.add(), 3u);
    EXPECT_EQ(window.add(), 4u);
    EXPECT_EQ(window.add(), 5u);
    EXPECT_TRUE(window.full());
    EXPECT_EQ(window.next_transaction(), 6u);
    // Out of order: the oldest stays, so the window stays full.
    EXPECT_EQ(window.acknowledge(4), TransactionWindow::Match::kAcknowledged);
    EXPECT_TRUE(window.full());
    EXPECT_EQ(runs(window), Strings({"1-2", "4-4"}));
    EXPECT_EQ(window.acknowledge(4), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.acknowledge(6), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.acknowledge(1), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.acknowledge(0), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.acknowledge(2), TransactionWindow::Match::kAcknowledged);
    EXPECT_EQ(window.acknowledge(3), TransactionWindow::Match::kAcknowledged);
    EXPECT_FALSE(window.full());
    EXPECT_EQ(window.outstanding(), 1u);
    EXPECT_EQ(window.acknowledged(), 3u);
    EXPECT_EQ(runs(window), Strings({"4-4"}));
    EXPECT_EQ(window.acknowledge(2), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.add(), 6u);
    EXPECT_EQ(window.acknowledge(5), TransactionWindow::Match::kAcknowledged);
    EXPECT_EQ(window.acknowledge(6), TransactionWindow::Match::kAcknowledged);
    EXPECT_TRUE(window.empty());
    EXPECT_EQ(window.records(), 5u);
    EXPECT_EQ(runs(window), Strings());
}

// Past 999,999,999 the numbers start again at 1, and answers still find their records.
TEST(RelpWindow, TransactionNumbersWrapToOne) {
    TransactionWindow window;
    window.start(3, 999999998);
    EXPECT_EQ(window.add(), 999999998u);
    EXPECT_EQ(window.add(), 999999999u);
    EXPECT_EQ(window.add(), 1u);
    EXPECT_EQ(window.record_of(1), 3u);
    EXPECT_EQ(window.acknowledge(1), TransactionWindow::Match::kAcknowledged);
    EXPECT_EQ(window.acknowledge(2), TransactionWindow::Match::kNotOutstanding);
    EXPECT_EQ(window.acknowledge(999999998), TransactionWindow::Match::kAcknowledged);
    EXPECT_EQ(runs(window), Strings({"2-2"}));
    EXPECT_EQ(window.acknowledge(999999999), TransactionWindow::Match::kAcknowledged);
    EXPECT_EQ(window.next_transaction(), 2u);
}

// A receiver in-process: it reads the frames the session writes and answers each as the
// test's rule says, handing its bytes over in pieces of `piece`. Nothing to read is a wait
// until the deadline, on the fake clock.
class ScriptedStream : public Stream {
  public:
    // The bytes that answer a frame; "" is no answer.
    using Rule = std::function<std::string(uint32_t transaction, const std::string& command)>;

    ScriptedStream(FakePlatform& platform, Rule rule) : platform_(platform), rule_(rule) {}

    int write_all(const char* data, size_t length) override {
        if (closed_) {
            return 110;
        }
        written_.append(data, length);
        writes.emplace_back(data, length);
        size_t end;
        // Each whole frame: TXNR SP COMMAND SP DATALEN [SP DATA] LF.
        while (true) {
            size_t space1 = written_.find(' ');
            size_t space2 = written_.find_first_of(" \n", space1 + 1);
            size_t after = written_.find_first_of(" \n", space2 + 1);
            if (space1 == std::string::npos || space2 == std::string::npos ||
                after == std::string::npos) {
                break;
            }
            size_t length_field = std::stoul(written_.substr(space2 + 1, after - space2 - 1));
            end = after + (length_field > 0 ? 1 + length_field : 0);
            if (written_.size() <= end) {
                break;
            }
            const uint32_t transaction =
                static_cast<uint32_t>(std::stoul(written_.substr(0, space1)));
            const std::string command = written_.substr(space1 + 1, space2 - space1 - 1);
            commands.push_back(command);
            if (command == "syslog") {
                ++records;
                max_unanswered = std::max(max_unanswered, records - answered);
            }
            written_.erase(0, end + 1);
            std::string answer = rule_(transaction, command);
            if (answer == kClose) {
                pending_closed_ = true;
            } else if (!pending_closed_) {
                if (command == "syslog" && !answer.empty()) {
                    ++answered;
                }
                pending_ += answer;
            }
        }
        return 0;
    }

    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override {
        if (pending_.empty()) {
            if (pending_closed_) {
                closed_ = true;
                return 0;
            }
            if (deadline_ns > platform_.now_ns) {
                platform_.now_ns = deadline_ns;
            }
            return kStreamTimeout;
        }
        size_t length = std::min({size, piece, pending_.size()});
        pending_.copy(buffer, length);
        pending_.erase(0, length);
        return static_cast<long>(length);
    }

    static constexpr const char* kClose = "(close)";
    size_t piece = 1 << 20;
    Strings writes;
    Strings commands;
    size_t records = 0;
    size_t answered = 0;
    size_t max_unanswered = 0;

  private:
    FakePlatform& platform_;
    Rule rule_;
    std::string written_;
    std::string pending_;
    bool pending_closed_ = false;
    bool closed_ = false;
};

std::string answer(uint32_t transaction, const std::string& text) {
    return std::to_string(transaction) + " rsp " + std::to_string(text.size()) + " " + text + "\n";
}

const std::string kOpenOk = "200 OK\nrelp_version=0\nrelp_software=test\ncommands=syslog";

// The rule of a receiver that takes everything.
std::string accept_all(uint32_t transaction, const std::string& command) {
    if (command == "open") {
        return answer(transaction, kOpenOk);
    }
    return answer(transaction, "200 OK");
}

TEST(RelpSession, OpenOffersTheSyslogCommandAndRecordsGoInOneWrite) {
    FakePlatform platform;
    ScriptedStream stream(platform, accept_all);
    RelpSession session(stream, platform);
    ASSERT_EQ(session.open(128), RelpOutcome::kOk);
    ASSERT_EQ(stream.writes.size(), 1u);
    EXPECT_EQ(stream.writes[0], "1 open " + std::to_string(50 + std::string(VESP_VERSION).size()) +
                                    " relp_version=0\nrelp_software=vesp," VESP_VERSION
                                    "\ncommands=syslog\n");
    for (const char* record : {"<14>a", "<14>bc", "<14>def"}) {
        ASSERT_EQ(session.send(record, strlen(record)), RelpOutcome::kOk);
    }
    EXPECT_EQ(stream.writes.size(), 1u);  // queued, not yet written
    EXPECT_EQ(session.sent(), 0u);
    ASSERT_EQ(session.flush(), RelpOutcome::kOk);
    ASSERT_EQ(stream.writes.size(), 2u);
    EXPECT_EQ(stream.writes[1], "2 syslog 5 <14>a\n3 syslog 6 <14>bc\n4 syslog 7 <14>def\n");
    EXPECT_EQ(session.sent(), 3u);
    EXPECT_EQ(session.acknowledged(), 3u);
    ASSERT_EQ(session.close(), RelpOutcome::kOk);
    EXPECT_EQ(stream.writes.back(), "5 close 0\n");
    EXPECT_EQ(platform.now_ns, 1000000000u);  // nothing was waited for
}

// However small the window, and however the answers are cut, never more records are
// unanswered than it allows, and every record is counted once.
TEST(RelpSession, TheWindowBoundsRecordsInFlight) {
    for (uint32_t size : {1u, 3u, 128u}) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE("window " + std::to_string(size) + ", pieces of " + std::to_string(piece));
            FakePlatform platform;
            ScriptedStream stream(platform, accept_all);
            stream.piece = piece;
            RelpSession session(stream, platform);
            ASSERT_EQ(session.open(size), RelpOutcome::kOk);
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(session.send("<14>x", 5), RelpOutcome::kOk);
            }
            ASSERT_EQ(session.close(), RelpOutcome::kOk);
            EXPECT_EQ(stream.records, 300u);
            EXPECT_LE(stream.max_unanswered, size);
            EXPECT_EQ(session.sent(), 300u);
            EXPECT_EQ(session.acknowledged(), 300u);
            EXPECT_EQ(stream.commands.back(), "close");
        }
    }
}

struct Ending {
    const char* name;
    ScriptedStream::Rule rule;
    RelpOutcome outcome;
    std::string detail;
    uint64_t acknowledged;
    Strings unacknowledged;  // runs of records
    uint64_t waited_ns;      // on the fake clock
};

// A window of 8 records, 20 to send, then the close: each way the receiver can end it.
TEST(RelpSession, EveryEndOfTheSessionHasItsOutcome) {
    // Record N goes under transaction N + 1.
    auto all_but = [](uint32_t transaction, std::string instead) {
        return [=](uint32_t t, const std::string& command) {
            return t == transaction ? instead : accept_all(t, command);
        };
    };
    const Ending rows[] = {
        {"all answered", accept_all, RelpOutcome::kOk, "", 20, {}, 0},
        {"a refusal in the middle of a full window",
         all_but(6, answer(6, "500 queue \x1b[31mfull\nmore")),
         RelpOutcome::kRefused,
         "500 queue ?[31mfull",
         4,
         {"5-8"},
         0},
        // Transaction 2 answered twice and 3 never: the second answer is no answer of 3's.
        {"an answer twice",
         all_but(3, answer(2, "200 OK")),
         RelpOutcome::kProtocolError,
         "an answer to transaction 2, which is not outstanding",
         1,
         {"2-8"},
         0},
        {"an answer to a transaction never sent",
         all_but(4, answer(40, "200 OK")),
         RelpOutcome::kProtocolError,
         "an answer to transaction 40, which is not outstanding",
         2,
         {"3-8"},
         0},
        {"an answer that is not RELP",
         all_but(4, "HTTP/1.1 400 Bad Request\r\n"),
         RelpOutcome::kProtocolError,
         "an answer that is not RELP (no transaction number)",
         2,
         {"3-8"},
         0},
        {"an answer without a code",
         all_but(4, answer(4, "OK")),
         RelpOutcome::kProtocolError,
         "an answer to transaction 4 without a code",
         2,
         {"3-8"},
         0},
        {"serverclose with records in the window",
         all_but(5, "0 serverclose 0\n"),
         RelpOutcome::kServerClose,
         "",
         3,
         {"4-8"},
         0},
        {"the connection closed with records in the window",
         all_but(5, ScriptedStream::kClose),
         RelpOutcome::kLost,
         "",
         3,
         {"4-11"},
         0},
        // The answers after it still count; the window cannot move past it.
        {"a record never answered",
         all_but(5, ""),
         RelpOutcome::kNoAnswer,
         "",
         10,
         {"4-4"},
         kRelpWaitNs},
        {"close answered with an error",
         all_but(22, answer(22, "500 bye")),
         RelpOutcome::kOk,
         "",
         20,
         {},
         0},
        {"serverclose instead of the close's answer",
         all_but(22, "0 serverclose 0\n"),
         RelpOutcome::kOk,
         "",
         20,
         {},
         0},
        {"connection closed instead of the close's answer",
         all_but(22, ScriptedStream::kClose),
         RelpOutcome::kOk,
         "",
         20,
         {},
         0},
        {"close never answered", all_but(22, ""), RelpOutcome::kNoAnswer, "", 20, {}, kRelpWaitNs},
    };
    for (const Ending& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform platform;
        ScriptedStream stream(platform, row.rule);
        RelpSession session(stream, platform);
        ASSERT_EQ(session.open(8), RelpOutcome::kOk);
        const uint64_t start_ns = platform.now_ns;
        RelpOutcome outcome = RelpOutcome::kOk;
        for (int i = 0; i < 20 && outcome == RelpOutcome::kOk; ++i) {
            outcome = session.send("<14>x", 5);
        }
        if (outcome == RelpOutcome::kOk) {
            outcome = session.close();
        }
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(session.detail(), row.outcome == RelpOutcome::kOk ? "" : row.detail);
        EXPECT_EQ(session.acknowledged(), row.acknowledged);
        EXPECT_EQ(runs(session.window()), row.unacknowledged);
        EXPECT_EQ(platform.now_ns - start_ns, row.waited_ns);
        // Nothing is sent after a failure but, while the connection lasts, the close.
        session.abandon();
        const size_t last_record =
            stream.commands.size() - 1 - (stream.commands.back() == "close" ? 1 : 0);
        EXPECT_EQ(stream.commands[last_record], "syslog");
        EXPECT_LE(stream.records, 20u);
    }
}

TEST(RelpSession, EachAnswerToTheOpen) {
    struct Row {
        const char* name;
        std::string answer;  // to the open
        RelpOutcome outcome;
        std::string detail;
        uint64_t waited_ns;
    };
    const Row rows[] = {
        {"accepted", answer(1, kOpenOk), RelpOutcome::kOk, "", 0},
        {"accepted, syslog among other commands",
         answer(1, "200 OK\nrelp_version=0\ncommands=eventlog,syslog"), RelpOutcome::kOk, "", 0},
        {"refused", answer(1, "500 not now"), RelpOutcome::kRefused, "500 not now", 0},
        {"no syslog command", answer(1, "200 OK\nrelp_version=0\ncommands=eventlog"),
         RelpOutcome::kNoSyslog, "no syslog command offered", 0},
        {"no version", answer(1, "200 OK\ncommands=syslog"), RelpOutcome::kNoSyslog,
         "no relp_version offered", 0},
        {"an answer to another transaction", answer(2, kOpenOk), RelpOutcome::kProtocolError,
         "an answer to transaction 2 before the open was answered", 0},
        {"never answered", "", RelpOutcome::kNoAnswer, "", kRelpWaitNs},
        {"closed", ScriptedStream::kClose, RelpOutcome::kLost, "", 0},
        {"a serverclose", "0 serverclose 0\n", RelpOutcome::kServerClose, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform platform;
        ScriptedStream stream(platform, [&](uint32_t, const std::string&) { return row.answer; });
        RelpSession session(stream, platform);
        const uint64_t start_ns = platform.now_ns;
        EXPECT_EQ(session.open(128), row.outcome);
        EXPECT_EQ(session.opened(), row.outcome == RelpOutcome::kOk);
        EXPECT_EQ(std::string(session.detail()), row.detail);
        EXPECT_EQ(platform.now_ns - start_ns, row.waited_ns);
    }
}

// Each answer has ten seconds of its own: a receiver that answers every 9 seconds keeps the
// session going however long it takes.
TEST(RelpSession, EachAnswerHasItsOwnTenSeconds) {
    FakePlatform platform;
    class SlowStream : public ScriptedStream {
      public:
        using ScriptedStream::ScriptedStream;
        long read_some(char* buffer, size_t size, uint64_t deadline_ns) override {
            if (deadline_ns > platform_now->now_ns + 1) {
                platform_now->now_ns += 9000000000ull;
            }
            return ScriptedStream::read_some(buffer, size, deadline_ns);
        }
        FakePlatform* platform_now = nullptr;
    };
    SlowStream stream(platform, accept_all);
    stream.platform_now = &platform;
    RelpSession session(stream, platform);
    ASSERT_EQ(session.open(1), RelpOutcome::kOk);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(session.send("<14>x", 5), RelpOutcome::kOk);
    }
    EXPECT_EQ(session.close(), RelpOutcome::kOk);
    EXPECT_EQ(session.acknowledged(), 5u);
}

}  // namespace
}  // namespace vesp

// The session reads answers only when it must (a full window, the close) or when it is
// cheap (after each batch, without waiting), so records go out in large writes.
#include "net/relp/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/result_code.h"
#include "net/relp/command.h"
#include "platform/platform.h"
#include "platform/send_watch.h"
#include "record/record.h"

namespace vesp {
namespace {

// Queued frames are written once they fill this much.
constexpr size_t kWriteBytes = 64 * 1024;

// What vesp offers in its open: the protocol version that RELP receivers speak (librelp's
// and rsyslog's are 0) and the one command it uses.
constexpr char kOffers[] = "relp_version=0\nrelp_software=vesp," VESP_VERSION "\ncommands=syslog";

constexpr int kAnswerOk = 200;

bool same(const char* text, size_t length, const char* word) {
    return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
}

// True when the comma-separated `list` holds `word`.
bool lists(const char* list, size_t length, const char* word) {
    size_t start = 0;
    for (size_t at = 0; at <= length; ++at) {
        if (at == length || list[at] == ',') {
            if (same(list + start, at - start, word)) {
                return true;
            }
            start = at + 1;
        }
    }
    return false;
}

}  // namespace

RelpSession::RelpSession(Stream& stream, Platform& platform)
    : stream_(stream), platform_(platform) {}

void RelpSession::set_detail(const char* text, size_t length) {
    // The receiver's words go to the user's terminal: nothing there may steer it.
    size_t at = 0;
    for (; at < length && at + 1 < sizeof detail_; ++at) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        detail_[at] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    detail_[at] = '\0';
}

RelpOutcome RelpSession::protocol_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail_, sizeof detail_, format, arguments);
    va_end(arguments);
    return RelpOutcome::kProtocolError;
}

RelpOutcome RelpSession::open(uint32_t window, bool keep) {
    keep_ = keep;
    if (!window_.start(window, next_transaction(open_transaction_)) ||
        !queue_.reset(kWriteBytes + kRecordSize + kCommandOverhead)) {
        return RelpOutcome::kNoMemory;
    }
    refill_ = window / 4 > 0 ? window / 4 : 1;
    queued_ = write_command(queue(), open_transaction_, "open", kOffers, sizeof kOffers - 1);
    RelpOutcome outcome = write_queued();
    if (outcome != RelpOutcome::kOk) {
        return outcome;
    }
    outcome = take_answers(Awaited::kOpen);
    opened_ = outcome == RelpOutcome::kOk;
    return outcome;
}

RelpOutcome RelpSession::send(const char* data, size_t length, uint64_t tag) {
    if (window_.full()) {
        RelpOutcome outcome = write_queued();
        if (outcome == RelpOutcome::kOk) {
            outcome = take_answers(Awaited::kRoom);
        }
        if (outcome != RelpOutcome::kOk) {
            return outcome;
        }
    }
    if (keep_ && !kept_.add(data, length, tag)) {
        return RelpOutcome::kNoMemory;
    }
    // Records are at most kRecordSize bytes, so one always fits behind kWriteBytes.
    queued_ += write_command(queue() + queued_, window_.add(), "syslog", data, length);
    ++queued_records_;
    return queued_ >= kWriteBytes ? write_queued() : RelpOutcome::kOk;
}

RelpOutcome RelpSession::flush() {
    RelpOutcome outcome = write_queued();
    return outcome == RelpOutcome::kOk ? take_answers(Awaited::kNone) : outcome;
}

RelpOutcome RelpSession::wait_all_answered() {
    RelpOutcome outcome = write_queued();
    return outcome == RelpOutcome::kOk ? take_answers(Awaited::kAll) : outcome;
}

RelpOutcome RelpSession::close() {
    RelpOutcome outcome = wait_all_answered();
    if (outcome != RelpOutcome::kOk) {
        return outcome;
    }
    close_transaction_ = window_.next_transaction();
    char frame[kCommandOverhead];
    if (stream_.write_all(frame, write_command(frame, close_transaction_, "close", "", 0)) != 0) {
        return RelpOutcome::kLost;
    }
    return take_answers(Awaited::kClose);
}

void RelpSession::abandon() {
    if (!broken_ && opened_ && close_transaction_ == 0) {
        char frame[kCommandOverhead];
        close_transaction_ = window_.next_transaction();
        stream_.write_all(frame, write_command(frame, close_transaction_, "close", "", 0));
    }
    queued_ = 0;
    queued_records_ = 0;
}

bool RelpSession::hand_over(RecordQueue* to) {
    bool all = true;
    for (size_t i = 0; i < kept_.size(); ++i) {
        if (!window_.answered(kept_first_ + i)) {
            all = to->add(kept_.data(i), kept_.length(i), kept_.tag(i)) && all;
        }
    }
    kept_first_ += kept_.size();
    kept_.clear();
    return all;
}

// The kept records that every one before them is answered no longer need keeping.
void RelpSession::forget_answered() {
    const uint64_t through = window_.answered_through();
    if (keep_ && through >= kept_first_) {
        kept_.drop_front(static_cast<size_t>(through - kept_first_ + 1));
        kept_first_ = through + 1;
    }
}

RelpOutcome RelpSession::write_queued() {
    if (queued_ == 0) {
        return RelpOutcome::kOk;
    }
    if (stream_.write_all(queue(), queued_) != 0) {
        broken_ = true;
        return RelpOutcome::kLost;
    }
    sent_ += queued_records_;
    queued_records_ = 0;
    queued_ = 0;
    return RelpOutcome::kOk;
}

bool RelpSession::done(Awaited wait) const {
    switch (wait) {
        case Awaited::kNone:
            return false;
        case Awaited::kOpen:
            return open_answered_;
        case Awaited::kRoom:
            // Room for a quarter of the window at once: a write and a read per record
            // would cost more than the records themselves.
            return window_.in_flight() + refill_ <= window_.size();
        case Awaited::kAll:
            return window_.empty();
        case Awaited::kClose:
            return close_answered_;
    }
    return true;
}

RelpOutcome RelpSession::take_answers(Awaited wait) {
    // Without a wait the deadline is already past: only what has arrived is read.
    uint64_t deadline = wait == Awaited::kNone ? 0 : platform_.monotonic_ns() + kRelpWaitNs;
    // Room in the window is waited for in the middle of a run: the end of --duration or a key
    // may end that wait, not the others.
    SendWatch* watch = wait == Awaited::kRoom ? watch_ : nullptr;
    while (!done(wait)) {
        uint64_t until = deadline;
        if (watch != nullptr) {
            until = end_of_slice(platform_.monotonic_ns(), deadline);
        }
        const long length = stream_.read_some(input_, sizeof input_, until);
        if (length == kStreamTimeout && wait == Awaited::kNone) {
            return RelpOutcome::kOk;
        }
        if (length == kStreamTimeout && until < deadline) {
            if (watch->stop_waiting()) {
                return RelpOutcome::kStopped;
            }
            continue;
        }
        if (length == kStreamTimeout) {
            // A receiver that does not answer may not read either: the close would wait too.
            broken_ = true;
            return RelpOutcome::kNoAnswer;
        }
        if (length <= 0) {
            broken_ = true;
            // A receiver that ends the session after every record was answered, instead of
            // answering the close, still has them all.
            const bool finished = wait == Awaited::kClose && window_.empty();
            return finished ? RelpOutcome::kOk : RelpOutcome::kLost;
        }
        const uint64_t answered = window_.acknowledged();
        size_t at = 0;
        while (at < static_cast<size_t>(length)) {
            size_t used = 0;
            RelpFrame frame;
            FrameParser::Step step =
                parser_.take(input_ + at, static_cast<size_t>(length) - at, &used, &frame);
            at += used;
            if (step == FrameParser::Step::kMalformed) {
                return protocol_error("an answer that is not RELP (%s)", parser_.problem());
            }
            if (step == FrameParser::Step::kFrame) {
                RelpOutcome outcome = on_frame(frame);
                if (outcome != RelpOutcome::kOk) {
                    return outcome;
                }
            }
        }
        forget_answered();
        // Each answer has its own time: the wait starts again after one came.
        if (wait != Awaited::kNone && window_.acknowledged() != answered) {
            deadline = platform_.monotonic_ns() + kRelpWaitNs;
        }
    }
    return RelpOutcome::kOk;
}

RelpOutcome RelpSession::on_frame(const RelpFrame& frame) {
    const size_t command_length = std::strlen(frame.command);
    if (same(frame.command, command_length, "serverclose")) {
        // Once the close is out and every record answered, the session is over either way.
        if (close_transaction_ != 0 && window_.empty()) {
            close_answered_ = true;
            return RelpOutcome::kOk;
        }
        broken_ = true;
        return RelpOutcome::kServerClose;
    }
    if (!same(frame.command, command_length, "rsp")) {
        return protocol_error("the receiver sent the command \"%s\"", frame.command);
    }
    // Whatever the receiver says to the close, the session ends: every record was answered.
    if (close_transaction_ != 0 && frame.transaction == close_transaction_) {
        close_answered_ = true;
        return RelpOutcome::kOk;
    }
    RelpResponse response;
    if (!parse_response(frame.data, frame.length, &response)) {
        return protocol_error("an answer to transaction %u without a code", frame.transaction);
    }
    if (!open_answered_) {
        if (frame.transaction != open_transaction_) {
            return protocol_error("an answer to transaction %u before the open was answered",
                                  frame.transaction);
        }
        open_answered_ = true;
        return on_open_answer(response);
    }
    if (window_.record_of(frame.transaction) == 0) {
        return protocol_error("an answer to transaction %u, which is not outstanding",
                              frame.transaction);
    }
    if (response.code != kAnswerOk) {
        const char* end = static_cast<const char*>(std::memchr(frame.data, '\n', frame.length));
        set_detail(frame.data,
                   end != nullptr ? static_cast<size_t>(end - frame.data) : frame.length);
        return RelpOutcome::kRefused;
    }
    window_.acknowledge(frame.transaction);
    return RelpOutcome::kOk;
}

RelpOutcome RelpSession::on_open_answer(const RelpResponse& response) {
    if (response.code != kAnswerOk) {
        char words[sizeof detail_];
        std::snprintf(words, sizeof words, "%d %.*s", response.code,
                      static_cast<int>(response.text_length), response.text);
        set_detail(words, std::strlen(words));
        return RelpOutcome::kRefused;
    }
    bool version = false;
    bool syslog = false;
    const char* offer = response.more;
    const char* end = response.more + response.more_length;
    while (offer < end) {
        const char* line_end = static_cast<const char*>(std::memchr(offer, '\n', end - offer));
        if (line_end == nullptr) {
            line_end = end;
        }
        const char* equals = static_cast<const char*>(std::memchr(offer, '=', line_end - offer));
        const char* name_end = equals != nullptr ? equals : line_end;
        const size_t name_length = static_cast<size_t>(name_end - offer);
        if (same(offer, name_length, "relp_version")) {
            version = true;
        } else if (same(offer, name_length, "commands") && equals != nullptr) {
            syslog = lists(equals + 1, static_cast<size_t>(line_end - equals - 1), "syslog");
        }
        offer = line_end + 1;
    }
    if (!version || !syslog) {
        const char* missing = !version ? "no relp_version offered" : "no syslog command offered";
        set_detail(missing, std::strlen(missing));
        return RelpOutcome::kNoSyslog;
    }
    return RelpOutcome::kOk;
}

}  // namespace vesp

// The RELP transport: the session's outcomes, each with its code and its diagnostic.
#include "net/relp/relp_transport.h"

#include <cstdio>
#include <new>

#include "core/result_code.h"
#include "net/record_batch.h"
#include "platform/platform.h"

namespace vesp {
namespace {

struct FailureRow {
    RelpOutcome outcome;
    int code;
    const char* diagnostic;
    bool detail;  // the session's detail follows after ": "
};

static_assert(kRelpWaitNs == 10000000000ull, "the diagnostics below state the wait");

constexpr FailureRow kOpenFailures[] = {
    {RelpOutcome::kRefused, kRelpSessionRefused, "The receiver refused the RELP session", true},
    {RelpOutcome::kNoSyslog, kRelpSessionRefused, "The receiver refused the RELP session", true},
    {RelpOutcome::kServerClose, kRelpSessionRefused,
     "The receiver refused the RELP session: serverclose", false},
    {RelpOutcome::kLost, kRelpSessionRefused,
     "The receiver closed the connection instead of opening the RELP session", false},
    {RelpOutcome::kNoAnswer, kRelpNoAnswer, "No answer to the RELP open within 10 seconds", false},
    {RelpOutcome::kProtocolError, kRelpProtocolError, "The receiver broke the RELP protocol", true},
    {RelpOutcome::kNoMemory, kSendFailed, "No memory for the RELP session", false},
};

constexpr FailureRow kRecordFailures[] = {
    {RelpOutcome::kRefused, kRelpRecordRefused, "The receiver refused a record", true},
    {RelpOutcome::kNoAnswer, kRelpNoAnswer, "No acknowledgement within 10 seconds", false},
    {RelpOutcome::kLost, kSendFailed, "The receiver ended the RELP session", false},
    {RelpOutcome::kServerClose, kRelpServerClose,
     "The receiver closed the RELP session (serverclose)", false},
    {RelpOutcome::kProtocolError, kRelpProtocolError, "The receiver broke the RELP protocol", true},
    {RelpOutcome::kNoMemory, kSendFailed, "No memory for the records of the RELP session", false},
};

// Once every record was answered only the close can be waited for.
constexpr FailureRow kCloseNotAnswered = {RelpOutcome::kNoAnswer, kRelpNoAnswer,
                                          "No answer to the RELP close within 10 seconds", false};

// The runs of unacknowledged records listed at most, the rest shown as "...".
constexpr size_t kListedRuns = 8;

template <size_t N>
const FailureRow& row_of(const FailureRow (&rows)[N], RelpOutcome outcome) {
    for (const FailureRow& row : rows) {
        if (row.outcome == outcome) {
            return row;
        }
    }
    return rows[0];
}

// "Unacknowledged records: 5 (sequence 4-8)." with --sequence, whose numbers are the
// session's own count of records.
void print_unacknowledged(const TransactionWindow& window, uint64_t count, bool sequence,
                          Platform& platform) {
    if (!sequence) {
        platform.print_out("Unacknowledged records: %llu.\n",
                           static_cast<unsigned long long>(count));
        return;
    }
    char runs[kListedRuns * 44 + 8] = {};
    size_t used = 0;
    const size_t total = window.unacknowledged_runs(kListedRuns, [&](uint64_t first,
                                                                     uint64_t last) {
        const char* separator = used > 0 ? ", " : "";
        const auto a = static_cast<unsigned long long>(first);
        const auto b = static_cast<unsigned long long>(last);
        used += static_cast<size_t>(
            first == last
                ? std::snprintf(runs + used, sizeof runs - used, "%s%llu", separator, a)
                : std::snprintf(runs + used, sizeof runs - used, "%s%llu-%llu", separator, a, b));
    });
    platform.print_out("Unacknowledged records: %llu (sequence %s%s).\n",
                       static_cast<unsigned long long>(count), runs,
                       total > kListedRuns ? ", ..." : "");
}

}  // namespace

int RelpTransport::open(const SendSettings& settings, Platform& platform) {
    platform_ = &platform;
    settings_ = &settings;
    acknowledged_ = 0;
    if (carrier_room_ == nullptr) {
        carrier_room_.reset(new (std::nothrow) TransportRoom);
        if (carrier_room_ == nullptr) {
            return kSendFailed;
        }
    }
    carrier_ = transport_row(carrier_kind_).make(carrier_room_.get(), tls_);
    int code = carrier_->open(settings, platform);
    if (code != kSuccess) {
        end_carrier();
        return code;
    }
    Stream* stream = carrier_->stream();
    session_.reset(stream != nullptr ? new (std::nothrow) RelpSession(*stream, platform) : nullptr);
    if (session_ == nullptr) {
        drop();
        return kSendFailed;
    }
    const RelpOutcome outcome = session_->open(settings.relp_window, settings.reconnect);
    if (outcome == RelpOutcome::kOk) {
        return kSuccess;
    }
    const FailureRow& row = row_of(kOpenFailures, outcome);
    if (row.detail) {
        platform.print_out("%s: %s.\n", row.diagnostic, session_->detail());
    } else {
        platform.print_out("%s.\n", row.diagnostic);
    }
    drop();
    return row.code;
}

int RelpTransport::send(const char* data, size_t length) {
    // What came during the pause first: a receiver that ended the session gets no record.
    RelpOutcome outcome = session_->flush();
    if (outcome == RelpOutcome::kOk) {
        outcome = session_->send(data, length);
    }
    if (outcome == RelpOutcome::kOk) {
        outcome = session_->wait_all_answered();
    }
    return outcome == RelpOutcome::kOk ? kSuccess : fail(outcome);
}

int RelpTransport::send_batch(const RecordBatch& batch, size_t* delivered) {
    const uint64_t before = session_->window().records();
    session_->watch(watch_);
    RelpOutcome outcome = RelpOutcome::kOk;
    for (size_t i = 0; i < batch.count && outcome == RelpOutcome::kOk; ++i) {
        outcome = session_->send(batch.record(i), batch.length(i), batch.tag(i));
    }
    session_->watch(nullptr);
    if (outcome == RelpOutcome::kOk) {
        outcome = session_->flush();
    }
    *delivered = static_cast<size_t>(session_->window().records() - before);
    acknowledged_ = session_->acknowledged();
    // A stopped wait leaves the rest of the batch unsent, which ends the run.
    if (outcome == RelpOutcome::kStopped) {
        return kSuccess;
    }
    return outcome == RelpOutcome::kOk ? kSuccess : fail(outcome);
}

int RelpTransport::close() {
    const RelpOutcome outcome = session_->close();
    if (outcome != RelpOutcome::kOk) {
        return fail(outcome);
    }
    acknowledged_ = session_->acknowledged();
    session_.reset();
    // Every record is acknowledged: what TLS says at its close changes nothing of that.
    carrier_->close();
    end_carrier();
    return kSuccess;
}

void RelpTransport::drop() {
    if (session_ != nullptr) {
        acknowledged_ = session_->acknowledged();
        if (keep_ != nullptr) {
            session_->hand_over(keep_);
        }
        session_->abandon();
        session_.reset();
    }
    if (carrier_ != nullptr) {
        carrier_->drop();
        end_carrier();
    }
}

void RelpTransport::end_carrier() {
    carrier_->~Transport();
    carrier_ = nullptr;
}

int RelpTransport::fail(RelpOutcome outcome) {
    const TransactionWindow& window = session_->window();
    const FailureRow& row = outcome == RelpOutcome::kNoAnswer && window.empty()
                                ? kCloseNotAnswered
                                : row_of(kRecordFailures, outcome);
    // A lost session whose records go again on the next one: the run goes on, and its
    // statistics count them. Running out of memory is said, whatever follows.
    if (keep_ != nullptr && connection_lost(row.code) && outcome != RelpOutcome::kNoMemory &&
        !window.empty()) {
        drop();
        return row.code;
    }
    if (row.detail) {
        platform_->print_out("%s: %s.\n", row.diagnostic, session_->detail());
    } else {
        platform_->print_out("%s.\n", row.diagnostic);
    }
    acknowledged_ = session_->acknowledged();
    platform_->print_out("Acknowledged records: %llu.\n",
                         static_cast<unsigned long long>(acknowledged_));
    const uint64_t unacknowledged = window.records() - acknowledged_;
    if (unacknowledged > 0) {
        print_unacknowledged(window, unacknowledged, settings_->sequence, *platform_);
    }
    drop();
    return row.code;
}

}  // namespace vesp

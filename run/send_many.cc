// The loop of many records. The clocks are read once per batch, not per record: a batch is
// filled in microseconds, so its records carry the time at which it was begun (the send time
// of a mark: when its first record was composed), and a paced record that goes alone in its
// batch gets a reading of its own.
#include "run/send_many.h"

#include <atomic>
#include <cstring>

#include "core/result_code.h"
#include "net/framing.h"
#include "net/record_batch.h"
#include "platform/platform.h"
#include "record/record.h"
#include "record/record_size.h"
#include "run/connection_pool.h"
#include "run/pacing.h"
#include "run/record_source.h"
#include "run/replay_schedule.h"
#include "run/send_stats.h"
#include "run/stats_outputs.h"

namespace vesp {
namespace {

// The longest wait for input before the key, the duration and the progress line are looked
// at again; a paced record or the end of --duration waits in slices of kWatchSliceNs.
constexpr int kInputWaitMs = 50;
// How often a key press is looked for: each look costs two system calls.
constexpr uint64_t kKeyCheckNs = 50000000;

// Datagrams of a batch under --duration: about as many as one system call takes, so that
// the clock, read once per batch, bounds the run closely.
constexpr size_t kTimedDatagrams = 64;
// Datagrams of any other batch: a stream takes larger batches, as one write each, but
// datagrams go one by one anyway, and their records carry the time the batch was begun.
constexpr size_t kDatagramRecords = 1024;
constexpr size_t kDatagramBytes = 128 * 1024;

class ManyRecords : public SendWatch {
  public:
    ManyRecords(const SendSettings& settings, Platform& platform, ConnectionPool& pool,
                RecordSource& source, StatsOutputs* outputs, std::atomic<bool>* halt = nullptr,
                bool keys = true)
        : settings_(settings),
          platform_(platform),
          pool_(pool),
          source_(source),
          halt_(halt),
          keys_(keys),
          outputs_(outputs),
          reporter_(settings, platform, outputs),
          sizes_(settings),
          pacing_(settings, platform.monotonic_ns()),
          replay_(settings.speed, pacing_.due_ns(0)),
          batch_limit_(!pool.accepts_batches()
                           ? (settings.duration_ns > 0 ? kTimedDatagrams : kDatagramRecords)
                           : RecordBatch::kMaxRecords),
          byte_limit_(pool.accepts_batches() ? RecordBatch::kFillBytes : kDatagramBytes),
          marks_(settings.run_id, settings.run_id_length) {
        stats_.start_ns = stats_.end_ns = pacing_.due_ns(0);
        stats_.replay = is_set(settings.replay_path);
        next_key_check_ns_ = stats_.start_ns + kKeyCheckNs;
        if (settings.mark) {
            stats_.run_id = settings.run_id;
            stats_.first_sequence = settings.first_sequence;
        }
        pool_.watch_sends(this);
        pool_.count(&stats_);
        // The loop that reports counts the intervals from its start.
        if (outputs_ != nullptr && (halt_ == nullptr || keys_)) {
            outputs_->begin(stats_.start_ns);
        }
    }
    ~ManyRecords() { pool_.watch_sends(nullptr); }

    int run();
    const SendStats& stats() const { return stats_; }
    // While a send waits for the peer: the run ends there at its duration or at a key.
    bool stop_waiting() override;

  private:
    int flush();
    bool halted(uint64_t now_ns);
    bool wait_until(uint64_t due_ns);
    void add(const char* message);
    // The number of the next record, which --sequence and the mark share.
    // Loop k of a run with a loop per connection numbers every N-th record from its own.
    uint64_t next_number() const {
        return settings_.first_sequence + settings_.share_first + queued_ * settings_.share_step;
    }
    void refuse(const char* reason);
    // The counts so far for the readers of another loop or thread.
    void store_counts() {
        if (outputs_ != nullptr) {
            outputs_->store(settings_.share_first, stats_);
        }
    }

    const SendSettings& settings_;
    Platform& platform_;
    ConnectionPool& pool_;
    RecordSource& source_;
    // Set for one of several loops at once: it ends when another one did, and it reports
    // nothing itself.
    std::atomic<bool>* halt_;
    bool keys_;  // this loop looks for the key
    StatsOutputs* outputs_;
    Reporter reporter_;
    RecordSizes sizes_;
    Pacing pacing_;
    ReplaySchedule replay_;
    uint64_t line_due_ns_ = 0;   // under --replay, when the line held falls due
    uint64_t batch_due_ns_ = 0;  // and when the first record of the batch fell due
    SendStats stats_;
    size_t batch_limit_;
    size_t byte_limit_;
    uint64_t queued_ = 0;  // records composed so far: sent, or waiting in the batch
    uint64_t next_key_check_ns_ = 0;
    bool stopped_ = false;  // a send was stopped by the duration or a key
    MarkWriter marks_;
    Timestamp timestamp_;
    MarkText mark_;
    size_t count_width_ = 0;  // the width of the last octet count, with its space
    RecordBatch batch_;
};

static_assert(RecordBatch::kMaxFramed < 65536, "the ledger keeps framed lengths in 16 bits");

int ManyRecords::run() {
    int code = kSuccess;
    bool done = false;
    bool held = false;      // the source's message waits for its time
    uint64_t batch_ns = 0;  // the clock when the batch was begun
    while (!done && code == kSuccess && !stopped_) {
        if (settings_.count != 0 && queued_ >= settings_.count) {
            break;
        }
        if (batch_.count == 0 || batch_.count >= batch_limit_ || batch_.bytes >= byte_limit_ ||
            batch_.full()) {
            code = flush();
            batch_ns = platform_.monotonic_ns();
            if (code != kSuccess || stopped_ || halted(batch_ns)) {
                break;
            }
            take_timestamp(settings_, platform_, &timestamp_);
        }
        // The source is asked before the pacing waits, so that a run whose input has ended
        // ends right after its last record.
        if (!held) {
            // Within a batch the input is not waited for: what is held goes out first.
            switch (source_.next(batch_.count > 0 ? 0 : kInputWaitMs)) {
                case RecordSource::Next::kMessage:
                    held = true;
                    if (stats_.replay) {
                        line_due_ns_ = replay_.due_ns(source_.message(0));
                    }
                    break;
                case RecordSource::Next::kRefused:
                    refuse(source_.refusal());
                    continue;
                case RecordSource::Next::kIdle:
                    code = flush();
                    continue;
                case RecordSource::Next::kEnd:
                    done = true;
                    continue;
                case RecordSource::Next::kFailed:
                    code = source_.failure_code();
                    continue;
            }
        }
        // Records that are due by the start of the batch share it; a later one waits for its
        // time with the batch sent. A line of --replay falls due at its stored time.
        const uint64_t due_ns = stats_.replay     ? line_due_ns_
                                : pacing_.paced() ? pacing_.due_ns(queued_)
                                                  : stats_.start_ns;
        if ((pacing_.paced() || stats_.replay) && due_ns > batch_ns) {
            code = flush();
            if (code != kSuccess || stopped_ || !wait_until(due_ns)) {
                break;
            }
            continue;
        }
        if (batch_.count == 0) {
            batch_due_ns_ = due_ns;
        }
        add(source_.message(settings_.sequence ? next_number() : 0));
        held = false;
    }
    // What the batch holds still goes, also when the input failed.
    const bool input_failed = code == source_.failure_code();
    if (!stopped_ && (code == kSuccess || input_failed)) {
        int sent = flush();
        code = sent != kSuccess ? sent : code;
    }
    // However a connection that carries records failed, only what its peer acknowledged
    // counts as sent, and the rest is in doubt; the others are settled by their close. A stop
    // leaves every connection as it is.
    if (stopped_) {
        pool_.settle();
    } else if (code != kSuccess && !input_failed && code != kIdleConnectionClosed) {
        pool_.settle_failed();
    }
    pool_.count(&stats_);
    // A failed send leaves its connection as it is, as a single record does, and the others
    // are closed; a stop in the middle of a send leaves them all, since their protocol's
    // goodbye (a TLS close_notify) could only wait too.
    if (!stopped_ && (code == kSuccess || input_failed)) {
        int closed = pool_.close();
        platform_.stop_sockets();
        code = code == kSuccess ? closed : code;
    } else if (!stopped_) {
        pool_.close();
    }
    // After the close, which waits for the answers of a protocol that acknowledges records.
    pool_.count(&stats_);
    store_counts();
    stats_.untimed = replay_.untimed();
    if (halt_ == nullptr) {
        const int written = reporter_.finished(stats_);
        // Of a run that went to its end, which 164 or 135 would otherwise tell.
        if (written != kSuccess && code == kSuccess) {
            code = written;
        }
    } else if (code != kSuccess || stopped_) {
        halt_->store(true);
    }
    if (code == kSuccess && pool_.lost_records()) {
        return kRecordsInDoubt;
    }
    return code == kSuccess && stats_.refused > 0 ? kLinesRefused : code;
}

int ManyRecords::flush() {
    if (batch_.count == 0) {
        return kSuccess;
    }
    if (stats_.replay && settings_.speed != 0) {
        // The first record of a batch has waited longest when the batch goes. Under --speed
        // max no record has a time to be late for.
        const uint64_t now_ns = platform_.monotonic_ns();
        if (now_ns > batch_due_ns_ && now_ns - batch_due_ns_ > stats_.max_late_ns) {
            stats_.max_late_ns = now_ns - batch_due_ns_;
        }
    }
    int code = pool_.send(batch_);
    stats_.end_ns = platform_.monotonic_ns();
    pool_.count(&stats_);
    store_counts();
    batch_.clear();
    return code;
}

bool ManyRecords::stop_waiting() {
    stopped_ = halted(platform_.monotonic_ns());
    return stopped_;
}

// True when the run ends here: --duration is over, or a key was pressed.
bool ManyRecords::halted(uint64_t now_ns) {
    if (halt_ == nullptr) {
        reporter_.running(stats_, now_ns);
    } else if (halt_->load(std::memory_order_relaxed)) {
        return true;
    } else if (keys_) {
        reporter_.interval(now_ns);
    }
    if (pacing_.over(now_ns)) {
        return true;
    }
    if (keys_ && now_ns >= next_key_check_ns_) {
        next_key_check_ns_ = now_ns + kKeyCheckNs;
        if (platform_.key_waiting()) {
            platform_.read_key();
            if (halt_ != nullptr) {
                halt_->store(true);
            }
            return true;
        }
    }
    return false;
}

// Sleeps until `due_ns` in slices, so a key or the end of --duration is seen meanwhile; false
// when the run ends instead.
bool ManyRecords::wait_until(uint64_t due_ns) {
    for (;;) {
        uint64_t now_ns = platform_.monotonic_ns();
        if (halted(now_ns)) {
            return false;
        }
        if (now_ns >= due_ns) {
            return true;
        }
        uint64_t left = due_ns - now_ns;
        if (left > kWatchSliceNs) {
            left = kWatchSliceNs;
        }
        if (pacing_.end_ns() - now_ns < left) {
            left = pacing_.end_ns() - now_ns;
        }
        platform_.sleep_ns(left);
    }
}

void ManyRecords::add(const char* message) {
    if (settings_.mark) {
        // Not when the batch was begun: its first record may have waited for input since.
        if (batch_.count == 0) {
            marks_.set_sent(platform_.realtime_ns());
        }
        mark_.length = marks_.write(next_number(), mark_.text);
    }
    // Composed in place in the batch: after room for the octet count of the length the
    // last record had, moved only when this one's count is wider or narrower.
    char* const tail = batch_.tail();
    const size_t gap = settings_.framing == Framing::kOctetCount ? count_width_ : 0;
    size_t length = 0;
    if (!compose_message_at(settings_, timestamp_, message, mark_, sizes_.next(), tail + gap,
                            &length)) {
        refuse("too long for a record");
        return;
    }
    size_t framed = length;
    if (settings_.framing == Framing::kOctetCount) {
        char count[kMaxFrameOverhead];
        const size_t width = write_octet_count(length, count);
        if (width != gap) {
            std::memmove(tail + width, tail + gap, length);
            count_width_ = width;
        }
        std::memcpy(tail, count, width);
        framed += width;
    } else if (settings_.framing == Framing::kLineFeed) {
        tail[framed++] = '\n';
    }
    batch_.add(framed);
    ++queued_;
}

void ManyRecords::refuse(const char* reason) {
    ++stats_.refused;
    reporter_.refused(source_.line(), reason);
}

}  // namespace

int send_share(const SendSettings& share, Platform& platform, ConnectionPool& pool,
               RecordSource& source, std::atomic<bool>& halt, bool keys, SendStats* stats,
               StatsOutputs* outputs) {
    ManyRecords run(share, platform, pool, source, outputs, &halt, keys);
    int code = run.run();
    *stats = run.stats();
    return code;
}

int send_many(const SendSettings& settings, Platform& platform, ConnectionPool& pool,
              RecordSource& source, StatsOutputs* outputs) {
    // Its buffers are large for a stack frame but fixed: the same for any count or input.
    ManyRecords run(settings, platform, pool, source, outputs);
    return run.run();
}

}  // namespace vesp

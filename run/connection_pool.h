// The connections of a run of many records: --connections of them carry the records, record
// i of the run going on connection i mod N, and --idle-connections more are held open with
// nothing sent. With --reconnect a lost stream connection is opened again, and what went with
// it is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/heap_object.h"
#include "core/send_settings.h"
#include "net/record_batch.h"
#include "run/send_stats.h"

namespace vesp {

class Connection;
class Platform;
class RecordQueue;
class SendWatch;
class StreamLedger;
class TlsLibrary;
struct RecordBatch;

class ConnectionPool : public HeapObject {
  public:
    ConnectionPool(const SendSettings& settings, Platform& platform, TlsLibrary& tls);
    // One connection that is already open, which it takes over; it is not opened again, and
    // opened anew after a loss only with sessions from `tls`.
    ConnectionPool(const SendSettings& settings, Platform& platform,
                   std::unique_ptr<Connection> opened, TlsLibrary* tls = nullptr);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Makes room for the descriptors, then opens the idle connections and then the others,
    // timing it; returns 0, or 163 or the code of the first that failed after closing those
    // opened.
    int open();
    // Hands over the open connection `index` of those that carry records; the pool then
    // holds only the others.
    std::unique_ptr<Connection> take(size_t index);
    // True when the transports take several records per send (a byte stream).
    bool accepts_batches() const { return batches_; }
    // Asked while a send waits for its peer and while a lost connection waits to be opened
    // again; true ends the wait.
    void watch_sends(SendWatch* watch);
    // The pool whose idle connections this one looks after between its sends, when another
    // pool holds them (a run of a loop per connection: the first loop's).
    void look_after_idle(ConnectionPool* holder) { idle_holder_ = holder; }
    // Sends the records of `batch`, the next ones of the run, each on its connection; returns
    // 0, or the code of the first connection that failed for good, or 165 when the receiver
    // ended an idle connection (looked at every 100 ms at most), which --reconnect opens
    // again instead. A watch that stops a wait
    // leaves the rest unsent. The batch's tags are set to the connection's numbers of its
    // records.
    int send(RecordBatch& batch);
    // After a failed or stopped run: only what the peers acknowledged counts as sent, and
    // what they may or may not have is in doubt.
    void settle();
    // After a failed run: the same for the connection that failed for good, and for the
    // records that wait to go again on any; the others are counted by their close().
    void settle_failed();
    // Closes every connection still open the way its protocol wants; the one that failed
    // for good is dropped. With --reconnect, a session lost while its close waited for
    // answers is opened again for what it had no answer for. An idle connection that the
    // receiver ended is dropped, 165 without --reconnect. Returns 0 or the first code.
    int close();
    // True when a connection that was lost and opened again left records in doubt.
    bool lost_records() const { return lost_; }
    // The totals of the run so far, and with `pooled` the entries of each connection.
    void count(SendStats* stats) const;

  private:
    struct Link;
    bool begin(Link& link);
    void attach(Link& link, SendWatch* watch);
    int fail(Link& link, int code);
    int send_on(Link& link, RecordBatch& batch);
    void wrote(Link& link, const RecordBatch& batch, size_t delivered);
    bool lose(Link& link, const RecordBatch* part, size_t delivered, bool from_pending);
    int recover(Link& link);
    int drain(Link& link);
    void drop_pending(Link& link, size_t count);
    bool reopen(Link& link, SendWatch* watch);
    void settle(Link& link);
    int end_streams();
    int ended_badly(Link& link, int ended);
    void settle_answered(Link& link);
    void settle_pending(Link& link);
    void doubt_each(Link& link, const RecordQueue& queue, size_t count);
    uint64_t number_of(const Link& link, uint64_t position) const;
    void add_doubt(Link& link, uint64_t first, uint64_t last);
    bool wait(uint64_t nanoseconds, SendWatch* watch);
    int look_at_idle(SendWatch* watch);
    int idle_closed(size_t index);

    const SendSettings& settings_;
    Platform& platform_;
    TlsLibrary* tls_ = nullptr;           // null for a connection taken over open
    std::unique_ptr<Link[]> links_;       // the connections that carry records
    std::unique_ptr<Link[]> idle_;        // only their connection is used
    std::unique_ptr<RecordBatch> share_;  // one connection's records of a batch
    std::unique_ptr<RecordBatch> chunk_;  // records of a lost connection that go again
    // The sender's numbers of chunk_'s records; on malloc, as a HeapObject, since the
    // runtime's operator new[] would link its exception support into every start.
    struct ChunkTags : HeapObject {
        uint64_t of[RecordBatch::kMaxRecords];
    };
    std::unique_ptr<ChunkTags> chunk_tags_;
    std::unique_ptr<ConnectionCounts[]> counts_;
    SendWatch* watch_ = nullptr;
    bool batches_ = true;
    bool acknowledges_ = false;  // the receiver answers each record
    bool stream_ = false;
    bool lost_ = false;
    bool stopped_ = false;  // a wait was ended by the watch
    uint64_t next_ = 0;     // records handed over so far
    uint64_t open_ns_ = 0;
    ConnectionPool* idle_holder_ = nullptr;  // null: this pool's own idle connections
    uint64_t next_idle_look_ns_ = 0;
    Link* failed_ = nullptr;  // the connection that failed for good
};

}  // namespace vesp

// The connections of a run of many records.
#include "run/connection_pool.h"

#include "core/result_code.h"
#include "net/connection.h"
#include "net/record_batch.h"
#include "net/record_queue.h"
#include "net/stream_ledger.h"
#include "net/transport.h"
#include "net/transport_row.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// Descriptors beyond the connections: the input, the TLS library and its files, the resolver.
constexpr size_t kSpareDescriptors = 16;
// A lost connection is opened again after this, doubled after each refusal up to the most.
constexpr uint64_t kFirstBackoffNs = 100000000;
constexpr uint64_t kMostBackoffNs = 5000000000;
// How often, at most, the idle connections are looked at between sends.
constexpr uint64_t kIdleLookNs = 100000000;
// What drain() returns when the new session was lost too; no result code.
constexpr int kLostAgain = -1;
// Sessions of one connection lost in a row before the receiver took any of their records:
// after so many the run ends instead of opening it again, since a receiver that drops or
// never answers each session in time would have the same records sent again and again.
constexpr unsigned kMostFruitlessSessions = 5;
// How long the receivers have, once every record is acknowledged and vesp's side of each
// stream is ended, to end their own side or to reset a connection they dropped (as one that
// allows fewer connections does when it gets to it). A receiver that keeps its side open
// costs a run this much at its end.
constexpr uint64_t kEndWaitNs = 200000000;

}  // namespace

struct ConnectionPool::Link : HeapObject {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<StreamLedger> ledger;  // streams only
    // With --reconnect: what still has to go after a loss, oldest first, and what the lost
    // session of a protocol that answers each record handed back.
    std::unique_ptr<RecordQueue> pending;
    std::unique_ptr<RecordQueue> handed;
    size_t carried = 0;  // the pending records at the front that a lost session took
    ConnectionCounts counts;
    uint64_t settled = 0;        // records of the sessions before the current one
    uint64_t settled_bytes = 0;  // and their bytes
    uint64_t position = 0;       // records given to this connection over the run, its tags
    uint64_t acknowledged = 0;   // records answered on the sessions before the current one
    uint64_t last_sent = 0;      // the highest position of a record that counts as sent
    uint64_t settled_last = 0;   // the same of the sessions before the current one
    unsigned fruitless = 0;      // sessions lost in a row before any record of theirs counted
    size_t number = 0;           // its place among the connections, from 0
};

ConnectionPool::ConnectionPool(const SendSettings& settings, Platform& platform, TlsLibrary& tls)
    : settings_(settings),
      platform_(platform),
      tls_(&tls),
      links_(new (std::nothrow) Link[settings.connections]),
      stream_(transport_row(settings).stream) {
    if (settings.idle_connections > 0) {
        idle_.reset(new (std::nothrow) Link[settings.idle_connections]);
    }
    if (settings.connections > 1) {
        share_.reset(new (std::nothrow) RecordBatch);
    }
    if (settings.pooled) {
        counts_.reset(new (std::nothrow) ConnectionCounts[settings.connections]);
    }
    for (size_t i = 0; i < settings.connections; ++i) {
        links_[i].number = i;
    }
}

ConnectionPool::ConnectionPool(const SendSettings& settings, Platform& platform,
                               std::unique_ptr<Connection> opened, TlsLibrary* tls)
    : settings_(settings),
      platform_(platform),
      tls_(tls),
      links_(new (std::nothrow) Link[1]),
      stream_(transport_row(settings).stream) {
    if (settings.pooled) {
        counts_.reset(new (std::nothrow) ConnectionCounts[1]);
    }
    if (links_ != nullptr) {
        links_[0].connection = std::move(opened);
        begin(links_[0]);
    }
}

ConnectionPool::~ConnectionPool() = default;

// The first session of `link` is open; false when there is no memory for its ledger.
bool ConnectionPool::begin(Link& link) {
    batches_ = link.connection->transport().accepts_batches();
    acknowledges_ = link.connection->transport().acknowledges();
    // A protocol that answers each record counts by its answers, not by the kernel.
    if (stream_ && batches_ && !acknowledges_) {
        link.ledger.reset(new (std::nothrow) StreamLedger);
        if (link.ledger == nullptr) {
            return false;
        }
        link.ledger->start(1);
    }
    if (settings_.reconnect) {
        link.pending.reset(new (std::nothrow) RecordQueue);
        if (acknowledges_) {
            link.handed.reset(new (std::nothrow) RecordQueue);
        }
        if (link.pending == nullptr || (acknowledges_ && link.handed == nullptr)) {
            return false;
        }
    }
    attach(link, watch_);
    return true;
}

// The open transport of `link` asks `watch` while it waits, and hands what it had no answer
// for to the link.
void ConnectionPool::attach(Link& link, SendWatch* watch) {
    link.connection->transport().watch_sends(watch);
    link.connection->transport().keep_unanswered(link.handed.get());
}

int ConnectionPool::open() {
    const size_t total = size_t{settings_.connections} + settings_.idle_connections;
    // Whatever the allocations in the constructor could not get fails the run here.
    if (tls_ == nullptr || links_ == nullptr ||
        (settings_.idle_connections > 0 && idle_ == nullptr) ||
        (settings_.connections > 1 && share_ == nullptr) ||
        (settings_.pooled && counts_ == nullptr)) {
        return kNoMemory;
    }
    if (total > 1 && !platform_.reserve_descriptors(total + kSpareDescriptors)) {
        return kDescriptorLimit;
    }
    const uint64_t start_ns = platform_.monotonic_ns();
    int code = kSuccess;
    for (size_t i = 0; i < settings_.idle_connections && code == kSuccess; ++i) {
        idle_[i].connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        code = idle_[i].connection == nullptr ? kNoMemory : idle_[i].connection->open();
    }
    for (size_t i = 0; i < settings_.connections && code == kSuccess; ++i) {
        Link& link = links_[i];
        link.connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        code = link.connection == nullptr ? kNoMemory : link.connection->open();
        if (code == kSuccess && !begin(link)) {
            code = kNoMemory;
        }
    }
    open_ns_ = platform_.monotonic_ns() - start_ns;
    if (code != kSuccess) {
        // The one that failed released itself; the others end as their protocol wants.
        close();
    }
    return code;
}

std::unique_ptr<Connection> ConnectionPool::take(size_t index) {
    return std::move(links_[index].connection);
}

void ConnectionPool::watch_sends(SendWatch* watch) {
    watch_ = watch;
    for (size_t i = 0; i < settings_.connections; ++i) {
        if (links_[i].connection != nullptr) {
            links_[i].connection->transport().watch_sends(watch);
        }
    }
}

int ConnectionPool::send(RecordBatch& batch) {
    ConnectionPool& holder = idle_holder_ != nullptr ? *idle_holder_ : *this;
    if (holder.settings_.idle_connections > 0) {
        const uint64_t now_ns = platform_.monotonic_ns();
        if (now_ns >= holder.next_idle_look_ns_) {
            holder.next_idle_look_ns_ = now_ns + kIdleLookNs;
            const int code = holder.look_at_idle(watch_);
            if (code != kSuccess) {
                return code;
            }
        }
    }
    const size_t connections = settings_.connections;
    if (connections == 1) {
        int code = send_on(links_[0], batch);
        next_ += batch.count;
        return code;
    }
    // Record j of the batch is record next_ + j of the run: each connection takes its share
    // in one send.
    int code = kSuccess;
    for (size_t offset = 0; offset < connections && offset < batch.count; ++offset) {
        const size_t first = offset;
        const size_t number = (next_ + first) % connections;
        share_->clear();
        for (size_t j = first; j < batch.count; j += connections) {
            share_->append(batch.record(j), batch.length(j));
        }
        code = send_on(links_[number], *share_);
        if (code != kSuccess || stopped_) {
            break;
        }
    }
    next_ += batch.count;
    return code;
}

// Sends the records of `batch` on `link`, opening it again when it is lost and --reconnect
// asks for it.
int ConnectionPool::send_on(Link& link, RecordBatch& batch) {
    batch.first_tag = link.position + 1;
    batch.tags = nullptr;
    link.position += batch.count;
    size_t delivered = 0;
    const int code = link.connection->transport().send_batch(batch, &delivered);
    wrote(link, batch, delivered);
    if (code == kSuccess) {
        stopped_ = delivered < batch.count;
        return kSuccess;
    }
    if (!settings_.reconnect || !connection_lost(code)) {
        return fail(link, code);
    }
    return lose(link, &batch, delivered, false) ? recover(link) : fail(link, kSendFailed);
}

// `delivered` records of `batch` went on the current session of `link`, in full for a
// stream.
void ConnectionPool::wrote(Link& link, const RecordBatch& batch, size_t delivered) {
    link.counts.sent += delivered;
    link.counts.bytes += delivered == 0 ? 0 : batch.ends[delivered - 1];
    if (delivered > 0) {
        link.last_sent = batch.tag(delivered - 1);
    }
    if (link.ledger == nullptr) {
        return;
    }
    for (size_t i = 0; i < delivered; ++i) {
        link.ledger->wrote(batch.length(i));
    }
    uint64_t held = 0;
    if (delivered == batch.count && link.connection->transport().unacknowledged(&held)) {
        link.ledger->unacknowledged(held);
    }
}

// The session of `link` was lost after it took `delivered` records of `part` (none when it
// was lost at its close). What still has to go is kept in the link's pending records: first
// what the session took and had no answer for, then the rest of `part`, which is the front of
// the pending records when it came from them. A stream's record that failed may have gone in
// part: it is in doubt, never sent twice. False without the memory for it.
bool ConnectionPool::lose(Link& link, const RecordBatch* part, size_t delivered,
                          bool from_pending) {
    RecordQueue* pending = link.pending.get();
    RecordQueue* handed = link.handed.get();
    if (pending == nullptr) {
        return false;
    }
    const size_t count = part != nullptr ? part->count : 0;
    if (from_pending) {
        drop_pending(link, delivered);
    } else {
        for (size_t i = delivered; i < count; ++i) {
            if (!pending->add(part->record(i), part->length(i), part->tag(i))) {
                return false;
            }
        }
    }
    const uint64_t in_doubt = link.counts.in_doubt;
    const uint64_t settled = link.settled;
    settle(link);
    link.fruitless = link.settled > settled ? 0 : link.fruitless + 1;
    if (link.ledger != nullptr) {
        if (delivered < count) {
            add_doubt(link, pending->tag(0), pending->tag(0));
            drop_pending(link, 1);
        }
        link.ledger->start(pending->empty() ? link.position + 1 : pending->tag(0));
    }
    lost_ = lost_ || link.counts.in_doubt > in_doubt;
    if (handed == nullptr || handed->empty()) {
        return true;
    }
    const size_t carried = handed->size();
    if (!handed->add_all(*pending)) {
        return false;
    }
    link.pending.swap(link.handed);
    link.handed->clear();
    link.carried += carried;
    return true;
}

// Forgets the `count` oldest pending records of `link`, which went on its session.
void ConnectionPool::drop_pending(Link& link, size_t count) {
    link.pending->drop_front(count);
    link.carried = link.carried > count ? link.carried - count : 0;
}

// `link` failed for good with `code`: the run ends with it, and the link is dropped.
int ConnectionPool::fail(Link& link, int code) {
    failed_ = &link;
    return code;
}

// Opens `link` again and sends its pending records, as often as it is lost meanwhile; 0 also
// when the watch ended the run first.
int ConnectionPool::recover(Link& link) {
    for (;;) {
        if (link.fruitless >= kMostFruitlessSessions) {
            platform_.print_out(
                "Connection %zu of %zu was lost %u times in a row before the receiver took any "
                "of its records.\n",
                link.number + 1 + settings_.share_first,
                static_cast<size_t>(settings_.connections * settings_.share_step), link.fruitless);
            return fail(link, kNoProgress);
        }
        if (!reopen(link, watch_)) {
            stopped_ = true;
            return kSuccess;
        }
        const int code = drain(link);
        if (code != kLostAgain) {
            return code;
        }
    }
}

// Sends the pending records of `link` on its new session; kLostAgain when that is lost too.
int ConnectionPool::drain(Link& link) {
    if (chunk_ == nullptr) {
        chunk_.reset(new (std::nothrow) RecordBatch);
        chunk_tags_.reset(new (std::nothrow) ChunkTags);
        if (chunk_ == nullptr || chunk_tags_ == nullptr) {
            return fail(link, kSendFailed);
        }
    }
    RecordQueue& pending = *link.pending;
    RecordBatch& chunk = *chunk_;
    while (!pending.empty()) {
        chunk.clear();
        chunk.tags = chunk_tags_->of;
        for (size_t i = 0; i < pending.size() && !chunk.full(); ++i) {
            chunk_tags_->of[chunk.count] = pending.tag(i);
            chunk.append(pending.data(i), pending.length(i));
        }
        size_t delivered = 0;
        const int code = link.connection->transport().send_batch(chunk, &delivered);
        wrote(link, chunk, delivered);
        link.counts.resent += delivered < link.carried ? delivered : link.carried;
        if (code == kSuccess) {
            drop_pending(link, delivered);
            if (delivered < chunk.count) {
                stopped_ = true;
                return kSuccess;
            }
            continue;
        }
        if (!connection_lost(code)) {
            return fail(link, code);
        }
        return lose(link, &chunk, delivered, true) ? kLostAgain : fail(link, kSendFailed);
    }
    return kSuccess;
}

// The session of `link` ends after a failure or a stop: what its peer did not acknowledge
// is in doubt.
void ConnectionPool::settle(Link& link) {
    if (link.connection == nullptr) {
        return;
    }
    if (link.ledger == nullptr) {
        settle_answered(link);
        return;
    }
    StreamLedger& ledger = *link.ledger;
    Transport& transport = link.connection->transport();
    uint64_t held = 0;
    if (transport.unacknowledged(&held)) {
        ledger.unacknowledged(held);
    }
    // A receiver that reset the connection threw away what its kernel held unread, which
    // may be anything its TCP acknowledged: none of the session's records is known taken.
    const bool discarded = transport.peer_discarded();
    const uint64_t taken = discarded ? 0 : ledger.taken();
    const uint64_t first = ledger.first_in_doubt() - ledger.taken();
    link.counts.sent = link.settled + taken;
    link.counts.bytes = link.settled_bytes + (discarded ? 0 : ledger.taken_bytes());
    if (taken > 0) {
        link.settled_last = first + taken - 1;
    }
    link.last_sent = link.settled_last;
    if (ledger.written() > taken) {
        add_doubt(link, first + taken, ledger.last_in_doubt());
    }
    link.settled = link.counts.sent;
    link.settled_bytes = link.counts.bytes;
}

// A protocol that answers each record: only what it answered counts as sent. What it took and
// did not answer goes again under --reconnect, and is in doubt otherwise.
void ConnectionPool::settle_answered(Link& link) {
    if (!acknowledges_) {
        return;
    }
    Transport& transport = link.connection->transport();
    if (link.handed != nullptr) {
        // Ends the session, if a stop left it open, so that it hands its records over.
        transport.drop();
    }
    const uint64_t taken = link.counts.sent - link.settled;
    const uint64_t answered = transport.acknowledged();
    if (link.handed == nullptr && taken > answered) {
        add_doubt(link, link.settled + answered + 1, link.settled + taken);
    }
    // Answers come in the order of the records: the last one answered is the one before the
    // first without an answer.
    if (link.handed != nullptr && !link.handed->empty()) {
        link.last_sent = link.handed->tag(0) - 1 > link.settled_last ? link.handed->tag(0) - 1
                                                                     : link.settled_last;
    } else if (link.handed == nullptr) {
        link.last_sent = answered > 0 ? link.settled + answered : link.settled_last;
    }
    link.settled_last = link.last_sent;
    // What the session handed back counts where it is sent again, or in doubt.
    for (size_t i = 0; link.handed != nullptr && i < link.handed->size(); ++i) {
        link.counts.bytes -= link.handed->length(i);
    }
    link.counts.sent = link.settled + answered;
    link.settled = link.counts.sent;
}

// After a stop: the records that a lost session took without an answer and that did not go
// again are in doubt, and so are those that the last session had no answer for.
void ConnectionPool::settle_pending(Link& link) {
    if (link.pending == nullptr) {
        return;
    }
    doubt_each(link, *link.pending, link.carried);
    lost_ = lost_ || link.carried > 0;
    link.pending->clear();
    link.carried = 0;
    if (link.handed != nullptr) {
        doubt_each(link, *link.handed, link.handed->size());
        link.handed->clear();
    }
}

// The first `count` records of `queue`, which went on `link`, are in doubt, each by its tag.
void ConnectionPool::doubt_each(Link& link, const RecordQueue& queue, size_t count) {
    for (size_t i = 0; i < count && i < queue.size(); ++i) {
        add_doubt(link, queue.tag(i), queue.tag(i));
    }
}

// The run's number of record `position` (from 1) of those that went on `link`.
uint64_t ConnectionPool::number_of(const Link& link, uint64_t position) const {
    const uint64_t connections = settings_.connections;
    return settings_.first_sequence + settings_.share_first +
           ((position - 1) * connections + link.number) * settings_.share_step;
}

// Records `first` to `last` of those that went on `link` (from 1) are in doubt.
void ConnectionPool::add_doubt(Link& link, uint64_t first, uint64_t last) {
    ConnectionCounts& counts = link.counts;
    add_in_doubt(last - first + 1, number_of(link, first), number_of(link, last), &counts.in_doubt,
                 &counts.first_in_doubt, &counts.last_in_doubt);
}

// Opens `link` again after its loss, waiting before each attempt; false when `watch` ended
// the run meanwhile.
bool ConnectionPool::reopen(Link& link, SendWatch* watch) {
    link.acknowledged += link.connection->transport().acknowledged();
    link.connection.reset();
    uint64_t backoff_ns = kFirstBackoffNs;
    for (;;) {
        if (!wait(backoff_ns, watch)) {
            return false;
        }
        if (tls_ == nullptr) {
            return false;
        }
        link.connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        if (link.connection != nullptr && link.connection->open() == kSuccess) {
            attach(link, watch);
            ++link.counts.reconnects;
            return true;
        }
        link.connection.reset();
        backoff_ns = backoff_ns * 2 < kMostBackoffNs ? backoff_ns * 2 : kMostBackoffNs;
    }
}

// Sleeps `nanoseconds` in slices, asking `watch` between them; false when it ended the run.
bool ConnectionPool::wait(uint64_t nanoseconds, SendWatch* watch) {
    while (nanoseconds > 0) {
        if (watch != nullptr && watch->stop_waiting()) {
            return false;
        }
        const uint64_t slice = nanoseconds < kWatchSliceNs ? nanoseconds : kWatchSliceNs;
        platform_.sleep_ns(slice);
        nanoseconds -= slice;
    }
    return watch == nullptr || !watch->stop_waiting();
}

// An idle connection that the receiver ended: opened again under --reconnect, with the
// wait asking `watch`, else the end of the run.
int ConnectionPool::look_at_idle(SendWatch* watch) {
    for (size_t i = 0; i < settings_.idle_connections; ++i) {
        Link& link = idle_[i];
        if (link.connection == nullptr || !link.connection->transport().peer_closed()) {
            continue;
        }
        if (!settings_.reconnect) {
            return idle_closed(i);
        }
        if (!reopen(link, watch)) {
            // The run ends meanwhile; its own wait will say so.
            return kSuccess;
        }
    }
    return kSuccess;
}

// Idle connection `index` was ended by the receiver: it is dropped, and the run fails.
int ConnectionPool::idle_closed(size_t index) {
    idle_[index].connection.reset();
    platform_.print_out("The receiver closed idle connection %zu of %zu.\n", index + 1,
                        static_cast<size_t>(settings_.idle_connections));
    return kIdleConnectionClosed;
}

// Ends the streams that carried records before their close, so that a receiver that reset
// one or did not take every record is seen: vesp's side of each first, then the receivers'
// answers together, within kEndWaitNs. What such a receiver may not have is in doubt; the run
// fails with 110, or under --reconnect ends with 164 (nothing of a stream goes again). Those
// connections are dropped. Returns 0 or the first code.
int ConnectionPool::end_streams() {
    int code = kSuccess;
    bool waiting = false;
    for (size_t i = 0; i < settings_.connections; ++i) {
        Link& link = links_[i];
        if (&link == failed_ || link.connection == nullptr || link.ledger == nullptr) {
            continue;
        }
        const int ended = link.connection->transport().finish_records();
        waiting = waiting || ended == kSuccess;
        code = code == kSuccess ? ended_badly(link, ended) : code;
    }
    const uint64_t deadline_ns = platform_.monotonic_ns() + kEndWaitNs;
    for (size_t i = 0; i < settings_.connections && waiting; ++i) {
        Link& link = links_[i];
        if (&link == failed_ || link.connection == nullptr || link.ledger == nullptr) {
            continue;
        }
        const int ended = link.connection->transport().await_end(deadline_ns);
        code = code == kSuccess ? ended_badly(link, ended) : code;
    }
    return code;
}

// The end of the stream of `link` came to `ended`: 0 when it went well, else what was not
// acknowledged is in doubt and the code says how the run ends.
int ConnectionPool::ended_badly(Link& link, int ended) {
    if (ended == kSuccess) {
        return kSuccess;
    }
    const bool peer_ended = link.connection->transport().peer_ended();
    const uint64_t in_doubt = link.counts.in_doubt;
    settle(link);
    link.connection.reset();
    if (ended != kSendFailed) {
        return ended;
    }
    if (settings_.reconnect) {
        lost_ = lost_ || link.counts.in_doubt > in_doubt;
        return kSuccess;
    }
    const size_t number = link.number + 1 + settings_.share_first;
    const size_t total = settings_.connections * settings_.share_step;
    if (peer_ended) {
        platform_.print_out(
            "The receiver ended connection %zu of %zu before it had every record.\n", number,
            total);
    } else {
        platform_.print_out(
            "The receiver did not take the last records of connection %zu of %zu within 10 "
            "seconds.\n",
            number, total);
    }
    return kSendFailed;
}

void ConnectionPool::settle_failed() {
    for (size_t i = 0; i < settings_.connections; ++i) {
        if (&links_[i] == failed_) {
            settle(links_[i]);
        }
        settle_pending(links_[i]);
    }
}

void ConnectionPool::settle() {
    for (size_t i = 0; i < settings_.connections; ++i) {
        settle(links_[i]);
        settle_pending(links_[i]);
    }
}

int ConnectionPool::close() {
    int code = end_streams();
    for (size_t i = 0; i < settings_.connections; ++i) {
        Link& link = links_[i];
        if (&link != failed_ && link.connection != nullptr) {
            int closed = link.connection->close();
            // The last answers may be waited for on a session that is then lost: what it had
            // no answer for goes again on a new one.
            while (closed != kSuccess && settings_.reconnect && connection_lost(closed) &&
                   link.handed != nullptr && !link.handed->empty()) {
                closed = lose(link, nullptr, 0, false) ? recover(link) : kSendFailed;
                if (stopped_) {
                    settle(link);
                    settle_pending(link);
                    break;
                }
                if (closed == kSuccess) {
                    closed = link.connection->close();
                }
            }
            if (closed != kSuccess && !stopped_) {
                // The close failed, as a send can: what the receiver did not acknowledge is in
                // doubt.
                settle(link);
                settle_pending(link);
            }
            code = code == kSuccess ? closed : code;
        }
    }
    for (size_t i = 0; i < settings_.idle_connections; ++i) {
        Link& link = idle_[i];
        if (link.connection == nullptr) {
            continue;
        }
        if (link.connection->transport().peer_closed()) {
            int closed = kSuccess;
            if (settings_.reconnect) {
                link.connection.reset();
            } else {
                closed = idle_closed(i);
            }
            code = code == kSuccess ? closed : code;
            continue;
        }
        int closed = link.connection->close();
        code = code == kSuccess ? closed : code;
    }
    return code;
}

void ConnectionPool::count(SendStats* stats) const {
    stats->sent = stats->bytes = stats->in_doubt = 0;
    stats->reconnects = stats->resent = stats->acknowledged = 0;
    stats->acknowledges = acknowledges_;
    stats->last_sent = 0;
    for (size_t i = 0; i < settings_.connections; ++i) {
        ConnectionCounts counts = links_[i].counts;
        counts.last_sent = links_[i].last_sent > 0 ? number_of(links_[i], links_[i].last_sent) : 0;
        if (counts.last_sent > stats->last_sent) {
            stats->last_sent = counts.last_sent;
        }
        stats->sent += counts.sent;
        stats->bytes += counts.bytes;
        stats->reconnects += counts.reconnects;
        stats->resent += counts.resent;
        const Link& link = links_[i];
        stats->acknowledged += link.acknowledged;
        if (link.connection != nullptr) {
            stats->acknowledged += link.connection->transport().acknowledged();
        }
        add_in_doubt(counts.in_doubt, counts.first_in_doubt, counts.last_in_doubt, &stats->in_doubt,
                     &stats->first_in_doubt, &stats->last_in_doubt);
        if (counts_ != nullptr) {
            counts_[i] = counts;
        }
    }
    // Idle connections opened again count among the reconnects of the run.
    for (size_t i = 0; i < settings_.idle_connections && idle_ != nullptr; ++i) {
        stats->reconnects += idle_[i].counts.reconnects;
    }
    if (settings_.pooled) {
        stats->connections = counts_.get();
        stats->connection_count = settings_.connections;
        stats->idle_connections = settings_.idle_connections;
        stats->open_ns = open_ns_;
    }
}

}  // namespace vesp

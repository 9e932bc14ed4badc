// The connections of a run of many records.
#include "run/connection_pool.h"

#include <cstring>

#include "core/result_code.h"
#include "net/connection.h"
#include "net/record_batch.h"
#include "net/stream_ledger.h"
#include "net/transport.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// Descriptors beyond the connections: the input, the TLS library and its files, the resolver.
constexpr size_t kSpareDescriptors = 16;
// A lost connection is opened again after this, doubled after each refusal up to the most.
constexpr uint64_t kFirstBackoffNs = 100000000;
constexpr uint64_t kMostBackoffNs = 5000000000;

}  // namespace

struct ConnectionPool::Link : HeapObject {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<StreamLedger> ledger;  // streams only
    ConnectionCounts counts;
    uint64_t settled = 0;        // records of the sessions before the current one
    uint64_t settled_bytes = 0;  // and their bytes
    uint64_t position = 0;       // records handed to this connection over the run
    uint64_t acknowledged = 0;   // records answered on the sessions before the current one
    size_t number = 0;           // its place among the connections, from 0
};

ConnectionPool::ConnectionPool(const SendSettings& settings, Platform& platform, TlsLibrary& tls)
    : settings_(settings),
      platform_(platform),
      tls_(&tls),
      links_(new (std::nothrow) Link[settings.connections]),
      stream_(settings.use_tcp || transport_kind(settings) != TransportKind::kSocket) {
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
      stream_(settings.use_tcp || transport_kind(settings) != TransportKind::kSocket) {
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
    if (stream_ && batches_) {
        link.ledger.reset(new (std::nothrow) StreamLedger);
        if (link.ledger == nullptr) {
            return false;
        }
        link.ledger->start(1);
    }
    link.connection->transport().watch_sends(watch_);
    return true;
}

int ConnectionPool::open() {
    const size_t total = size_t{settings_.connections} + settings_.idle_connections;
    // Whatever the allocations in the constructor could not get fails the run here.
    if (tls_ == nullptr || links_ == nullptr ||
        (settings_.idle_connections > 0 && idle_ == nullptr) ||
        (settings_.connections > 1 && share_ == nullptr) ||
        (settings_.pooled && counts_ == nullptr)) {
        return kOpenFailed;
    }
    if (total > 1 && !platform_.reserve_descriptors(total + kSpareDescriptors)) {
        return kDescriptorLimit;
    }
    const uint64_t start_ns = platform_.monotonic_ns();
    int code = kSuccess;
    for (size_t i = 0; i < settings_.idle_connections && code == kSuccess; ++i) {
        idle_[i].connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        code = idle_[i].connection == nullptr ? kOpenFailed : idle_[i].connection->open();
    }
    for (size_t i = 0; i < settings_.connections && code == kSuccess; ++i) {
        Link& link = links_[i];
        link.connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        code = link.connection == nullptr ? kOpenFailed : link.connection->open();
        if (code == kSuccess && !begin(link)) {
            code = kOpenFailed;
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

int ConnectionPool::send(const RecordBatch& batch) {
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
            const size_t length = batch.length(j);
            std::memcpy(share_->tail(), batch.record(j), length);
            share_->add(length);
        }
        code = send_on(links_[number], *share_);
        if (code != kSuccess || stopped_) {
            break;
        }
    }
    next_ += batch.count;
    return code;
}

// The records of `from` from `first` on, moved to the start of `to`, which may be `from`.
void take_rest(const RecordBatch& from, size_t first, RecordBatch* to) {
    const size_t offset = first == 0 ? 0 : from.ends[first - 1];
    const size_t count = from.count - first;
    std::memmove(to->data, from.data + offset, from.bytes - offset);
    for (size_t k = 0; k < count; ++k) {
        to->ends[k] = from.ends[first + k] - offset;
    }
    to->count = count;
    to->bytes = from.bytes - offset;
}

// Sends the records of `batch` on `link`, opening it again when it is lost and --reconnect
// asks for it.
int ConnectionPool::send_on(Link& link, const RecordBatch& batch) {
    const RecordBatch* part = &batch;
    for (;;) {
        Transport& transport = link.connection->transport();
        size_t delivered = 0;
        int code = transport.send_batch(*part, &delivered);
        wrote(link, *part, delivered, code == kSuccess);
        if (code == kSuccess) {
            stopped_ = delivered < part->count;
            return kSuccess;
        }
        if (!settings_.reconnect) {
            failed_ = &link;
            return code;
        }
        // A stream's record that failed may have gone in part: it is in doubt, never sent
        // twice. A protocol that answers each record sends the unanswered one again.
        const uint64_t in_doubt = link.counts.in_doubt;
        settle(link);
        size_t from = delivered;
        if (link.ledger != nullptr && from < part->count) {
            add_doubt(link, link.position + 1, link.position + 1);
            ++link.position;
            ++from;
            // The new session's first record is the one after it.
            link.ledger->start(link.position + 1);
        }
        lost_ = lost_ || link.counts.in_doubt > in_doubt;
        if (!reopen(link)) {
            stopped_ = true;
            return kSuccess;
        }
        if (from >= part->count) {
            return kSuccess;
        }
        if (link.ledger == nullptr) {
            link.counts.resent += 1;
        }
        if (rest_ == nullptr) {
            rest_.reset(new (std::nothrow) RecordBatch);
            if (rest_ == nullptr) {
                failed_ = &link;
                return kSendFailed;
            }
        }
        take_rest(*part, from, rest_.get());
        part = rest_.get();
    }
}

// `delivered` records of `batch` went in full on the current session of `link`.
void ConnectionPool::wrote(Link& link, const RecordBatch& batch, size_t delivered, bool ok) {
    link.counts.sent += delivered;
    link.counts.bytes += delivered == 0 ? 0 : batch.ends[delivered - 1];
    link.position += delivered;
    if (link.ledger == nullptr) {
        return;
    }
    for (size_t i = 0; i < delivered; ++i) {
        link.ledger->wrote(batch.length(i));
    }
    uint64_t held = 0;
    if (ok && link.connection->transport().unacknowledged(&held)) {
        link.ledger->unacknowledged(held);
    }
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
    uint64_t held = 0;
    if (link.connection->transport().unacknowledged(&held)) {
        ledger.unacknowledged(held);
    }
    link.counts.sent = link.settled + ledger.taken();
    link.counts.bytes = link.settled_bytes + ledger.taken_bytes();
    if (ledger.in_doubt() > 0) {
        add_doubt(link, ledger.first_in_doubt(), ledger.last_in_doubt());
    }
    link.settled = link.counts.sent;
    link.settled_bytes = link.counts.bytes;
    ledger.start(link.position + 1);
}

// A protocol that answers each record: what it sent and was not answered is in doubt.
void ConnectionPool::settle_answered(Link& link) {
    if (!acknowledges_) {
        return;
    }
    const uint64_t sent = link.counts.sent - link.settled;
    const uint64_t answered = link.connection->transport().acknowledged();
    if (sent > answered) {
        add_doubt(link, link.position - (sent - answered) + 1, link.position);
        link.counts.sent = link.settled + answered;
    }
    link.settled = link.counts.sent;
}

// Records `first` to `last` of those that went on `link` (from 1) are in doubt.
void ConnectionPool::add_doubt(Link& link, uint64_t first, uint64_t last) {
    const uint64_t connections = settings_.connections;
    // The run's number of the link's record p.
    const uint64_t first_number = settings_.first_sequence + settings_.share_first +
                                  ((first - 1) * connections + link.number) * settings_.share_step;
    const uint64_t last_number = settings_.first_sequence + settings_.share_first +
                                 ((last - 1) * connections + link.number) * settings_.share_step;
    ConnectionCounts& counts = link.counts;
    add_in_doubt(last - first + 1, first_number, last_number, &counts.in_doubt,
                 &counts.first_in_doubt, &counts.last_in_doubt);
}

// Opens `link` again after its loss, waiting before each attempt; false when the watch ended
// the run meanwhile.
bool ConnectionPool::reopen(Link& link) {
    link.acknowledged += link.connection->transport().acknowledged();
    link.connection.reset();
    uint64_t backoff_ns = kFirstBackoffNs;
    for (;;) {
        if (!wait(backoff_ns)) {
            return false;
        }
        if (tls_ == nullptr) {
            return false;
        }
        link.connection.reset(new (std::nothrow) Connection(settings_, platform_, *tls_));
        if (link.connection != nullptr && link.connection->open() == kSuccess) {
            link.connection->transport().watch_sends(watch_);
            ++link.counts.reconnects;
            return true;
        }
        link.connection.reset();
        backoff_ns = backoff_ns * 2 < kMostBackoffNs ? backoff_ns * 2 : kMostBackoffNs;
    }
}

// Sleeps `nanoseconds` in slices, asking the watch between them; false when it ended the run.
bool ConnectionPool::wait(uint64_t nanoseconds) {
    while (nanoseconds > 0) {
        if (watch_ != nullptr && watch_->stop_waiting()) {
            return false;
        }
        const uint64_t slice = nanoseconds < kWatchSliceNs ? nanoseconds : kWatchSliceNs;
        platform_.sleep_ns(slice);
        nanoseconds -= slice;
    }
    return watch_ == nullptr || !watch_->stop_waiting();
}

void ConnectionPool::settle() {
    for (size_t i = 0; i < settings_.connections; ++i) {
        settle(links_[i]);
    }
}

int ConnectionPool::close() {
    int code = kSuccess;
    for (size_t i = 0; i < settings_.connections; ++i) {
        Link& link = links_[i];
        if (&link != failed_ && link.connection != nullptr) {
            int closed = link.connection->close();
            code = code == kSuccess ? closed : code;
        }
    }
    for (size_t i = 0; i < settings_.idle_connections; ++i) {
        if (idle_[i].connection != nullptr) {
            int closed = idle_[i].connection->close();
            code = code == kSuccess ? closed : code;
        }
    }
    return code;
}

void ConnectionPool::count(SendStats* stats) const {
    stats->sent = stats->bytes = stats->in_doubt = 0;
    stats->reconnects = stats->resent = stats->acknowledged = 0;
    stats->acknowledges = acknowledges_;
    for (size_t i = 0; i < settings_.connections; ++i) {
        const ConnectionCounts& counts = links_[i].counts;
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
    if (settings_.pooled) {
        stats->connections = counts_.get();
        stats->connection_count = settings_.connections;
        stats->idle_connections = settings_.idle_connections;
        stats->open_ns = open_ns_;
    }
}

}  // namespace vesp

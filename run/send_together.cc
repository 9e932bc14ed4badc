// One loop per connection, each in a thread.
#include "run/send_together.h"

#include <atomic>
#include <memory>

#include "core/result_code.h"
#include "net/connection.h"
#include "net/transport_row.h"
#include "platform/platform.h"
#include "run/connection_pool.h"
#include "run/record_source.h"
#include "run/send_many.h"
#include "run/send_stats.h"

namespace vesp {
namespace {

// One loop of the run: its share of the settings, its connection, and what it came to.
struct Loop : HeapObject {
    SendSettings share;
    std::unique_ptr<ConnectionPool> pool;
    SendStats stats;
    int code = kSuccess;
};

// What the loops of one run hold together.
struct Loops {
    Loops(const SendSettings& run_settings, Platform& run_platform, size_t count)
        : settings(run_settings),
          platform(run_platform),
          loops(new (std::nothrow) Loop[count]),
          counts(new (std::nothrow) ConnectionCounts[count]) {}

    const SendSettings& settings;
    Platform& platform;
    StatsOutputs* outputs = nullptr;
    std::unique_ptr<Loop[]> loops;
    std::unique_ptr<ConnectionCounts[]> counts;  // the entry of each connection, in order
    std::atomic<bool> halt{false};
    std::atomic<int> first_failure{kSuccess};
};

void run_loop(void* context, size_t index) {
    Loops& all = *static_cast<Loops*>(context);
    Loop& loop = all.loops[index];
    if (all.settings.count != 0 && loop.share.count == 0) {
        // More connections than records: this one carries none.
        loop.code = loop.pool->close();
        return;
    }
    RecordSource source;
    int code = source.open(loop.share, all.platform);
    if (code == kSuccess) {
        // The first loop looks for the key for all of them.
        code = send_share(loop.share, all.platform, *loop.pool, source, all.halt, index == 0,
                          &loop.stats, all.outputs);
    }
    source.close();
    loop.code = code;
    int none = kSuccess;
    if (code != kSuccess && code != kRecordsInDoubt) {
        all.first_failure.compare_exchange_strong(none, code);
    }
}

// The statistics of the whole run from those of its loops.
void add_up(Loops& all, size_t count, SendStats* total) {
    for (size_t i = 0; i < count; ++i) {
        const SendStats& one = all.loops[i].stats;
        total->sent += one.sent;
        total->bytes += one.bytes;
        total->reconnects += one.reconnects;
        total->resent += one.resent;
        total->acknowledges = one.acknowledges;
        // Each loop names the run's first number, not its own.
        total->run_id = one.run_id;
        total->first_sequence = one.first_sequence;
        total->acknowledged += one.acknowledged;
        if (one.last_sent > total->last_sent) {
            total->last_sent = one.last_sent;
        }
        add_in_doubt(one.in_doubt, one.first_in_doubt, one.last_in_doubt, &total->in_doubt,
                     &total->first_in_doubt, &total->last_in_doubt);
        if (i == 0 || one.start_ns < total->start_ns) {
            total->start_ns = one.start_ns;
        }
        if (one.end_ns > total->end_ns) {
            total->end_ns = one.end_ns;
        }
        if (one.connections != nullptr) {
            all.counts[i] = one.connections[0];
        }
    }
    total->connections = all.counts.get();
    total->connection_count = count;
}

}  // namespace

bool sends_together(const SendSettings& settings) {
    const bool stream = transport_row(settings).stream;
    return settings.connections > 1 && stream && !is_set(settings.input_path) && settings.rate == 0;
}

int send_together(const SendSettings& settings, Platform& platform, ConnectionPool& pool,
                  TlsLibrary& tls, StatsOutputs* outputs) {
    const size_t count = settings.connections;
    Loops loops(settings, platform, count);
    loops.outputs = outputs;
    if (loops.loops == nullptr || loops.counts == nullptr) {
        return kNoMemory;
    }
    for (size_t i = 0; i < count; ++i) {
        SendSettings& share = loops.loops[i].share;
        share = settings;
        // Within one record of each other: the first count % N loops take one more.
        share.count = settings.count / count + (i < settings.count % count ? 1 : 0);
        share.connections = 1;
        share.idle_connections = 0;
        share.share_first = i;
        share.share_step = count;
        loops.loops[i].pool.reset(new (std::nothrow)
                                      ConnectionPool(share, platform, pool.take(i), &tls));
        if (loops.loops[i].pool == nullptr) {
            return kNoMemory;
        }
        if (i == 0) {
            // The idle connections stay with the run's pool; the first loop looks after them.
            loops.loops[i].pool->look_after_idle(&pool);
        }
    }
    platform.run_together(count, run_loop, &loops);
    SendStats total;
    pool.count(&total);
    add_up(loops, count, &total);
    const int closed = pool.close();
    Reporter reporter(settings, platform, outputs);
    const int written = reporter.finished(total);
    if (loops.first_failure.load() != kSuccess) {
        return loops.first_failure.load();
    }
    if (closed != kSuccess) {
        return closed;
    }
    if (written != kSuccess) {
        return written;
    }
    for (size_t i = 0; i < count; ++i) {
        if (loops.loops[i].code == kRecordsInDoubt) {
            return kRecordsInDoubt;
        }
    }
    return kSuccess;
}

}  // namespace vesp

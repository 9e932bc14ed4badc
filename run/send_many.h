// The run of many records: --count, --rate, --duration, --input and --sequence.
#pragma once

#include <atomic>

#include "core/send_settings.h"

namespace vesp {

class ConnectionPool;
class Platform;
class RecordSource;
class StatsOutputs;
struct SendStats;

// Composes a record per message of `source`, frames it and hands the records to the open
// connections in batches, until the count is sent, the duration is over, the input ends, a
// key is pressed or a send fails; then closes the connections (not one whose send failed) and
// prints the statistics when asked, also after a failure; `outputs`, when not null, takes the
// counts so far, the lines of each interval and the statistics file. Returns 0, the code of
// the failure, 164 when a lost connection left records in doubt, 135 when input lines were
// refused, or 191 when the statistics file could not be written.
int send_many(const SendSettings& settings, Platform& platform, ConnectionPool& pool,
              RecordSource& source, StatsOutputs* outputs = nullptr);

// One of several loops of a run that go at once, each over a pool of its own: the same, but
// it reports nothing, leaves its counts in `stats`, looks for the key only when `keys`, and
// ends once `halt` is set, which it sets itself when it fails, is stopped or sees the key.
// It stores its counts so far in `outputs` as loop share.share_first, and the loop with
// `keys` prints the lines of each interval.
int send_share(const SendSettings& share, Platform& platform, ConnectionPool& pool,
               RecordSource& source, std::atomic<bool>& halt, bool keys, SendStats* stats,
               StatsOutputs* outputs = nullptr);

}  // namespace vesp

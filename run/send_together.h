// A run over several stream connections whose records come from -m and go as fast as they can:
// each connection has a loop of its own, composition included, in a thread of its own, so that
// the run is not limited by what one thread composes.
#pragma once

#include "core/send_settings.h"

namespace vesp {

class ConnectionPool;
class Platform;
class StatsOutputs;
class TlsLibrary;

// True when the settings ask for such a run: more than one stream connection, no --input and
// no --rate.
bool sends_together(const SendSettings& settings);

// Runs a loop per connection of the open `pool`: loop c sends records c, c + N, c + 2N ... of
// the run. The first loop that fails or sees the key ends the others. Then closes the idle
// connections and prints the statistics of the whole run, to `outputs` too when not null.
// Returns 0, the code of the first failure, 164 when a lost connection left records in doubt,
// or 191 when the statistics file could not be written.
int send_together(const SendSettings& settings, Platform& platform, ConnectionPool& pool,
                  TlsLibrary& tls, StatsOutputs* outputs = nullptr);

}  // namespace vesp

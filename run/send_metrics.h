// What vesp's --metrics serves: the counts so far of the run, read from the counts that its
// loops store after each batch.
#pragma once

#include "net/metrics_server.h"

namespace vesp {

class Platform;
class StatsOutputs;
struct SendSettings;

class SendMetrics : public MetricsSource {
  public:
    SendMetrics(const SendSettings& settings, StatsOutputs& outputs, Platform& platform)
        : settings_(settings), outputs_(outputs), platform_(platform) {}
    bool render(TextBuffer* out) override;

  private:
    const SendSettings& settings_;
    StatsOutputs& outputs_;
    Platform& platform_;
};

}  // namespace vesp

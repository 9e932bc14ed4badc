// What vesp-check's --metrics serves: the figures of the tally so far in the Prometheus
// text format, rendered on the check's thread now and then and handed to the server's.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/text_buffer.h"
#include "net/metrics_server.h"

namespace vesp {

class Platform;
class Tally;

// The bounds of the delay histogram's buckets, in seconds.
constexpr double kDelayBucketSeconds[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                          0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                          1,      2.5,     5,      10,    30,     60};

// The exposition text of `tally`; `final_figures` when the check is over.
void render_tally_metrics(const Tally& tally, bool final_figures, TextBuffer* out);

class CheckMetrics : public MetricsSource {
  public:
    // The text is rendered again at most this often while the check runs.
    static constexpr uint64_t kRenderEveryNs = 200000000;

    explicit CheckMetrics(Platform& platform) : platform_(platform) {}
    // On the check's thread: renders `tally` when the last rendering is older than
    // kRenderEveryNs, or always when `final_figures`.
    void publish(const Tally& tally, bool final_figures);
    // On the server's thread: the last text rendered.
    bool render(TextBuffer* out) override;

  private:
    Platform& platform_;
    std::mutex mutex_;
    TextBuffer published_;  // under mutex_
    bool final_ = false;    // under mutex_
    TextBuffer next_;       // the check's thread only
    uint64_t due_ns_ = 0;
};

}  // namespace vesp

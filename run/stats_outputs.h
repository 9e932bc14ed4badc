// The statistics of a run beyond the line on standard output: the file of --stats-file, the
// JSON lines of --stats-interval, and the counts so far that the loops of a run store after
// each batch and that those lines (and a reader on another thread) take at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/heap_object.h"
#include "core/send_settings.h"
#include "platform/files.h"

namespace vesp {

class Platform;
struct SendStats;

// The counts so far of one loop of a run. Relaxed: each is a count on its own.
struct LiveCounts : HeapObject {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> acknowledged{0};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> in_doubt{0};
    std::atomic<uint64_t> reconnects{0};
    std::atomic<uint64_t> resent{0};
};

class StatsOutputs {
  public:
    StatsOutputs(const SendSettings& settings, Platform& platform);
    ~StatsOutputs();
    StatsOutputs(const StatsOutputs&) = delete;
    StatsOutputs& operator=(const StatsOutputs&) = delete;

    // Creates (or empties) the file of --stats-file and makes room for the counts so far;
    // kSuccess, or kStatsFileFailed with "Cannot write statistics file PATH: error N"
    // printed, or kOpenFailed without the memory.
    int open();
    // When counts so far are kept: --stats-interval or --metrics asked for them.
    bool live() const { return counts_ != nullptr; }

    // Loop `loop` (0 for a run of one loop) has come to `stats` now; nothing when not live.
    void store(size_t loop, const SendStats& stats);
    // The sums over the loops so far, into the counts of `*stats`; once the run is over,
    // its final counts. True when they are final.
    bool sum(SendStats* stats) const;
    // The run began at this reading of the monotonic clock; 0 before it began.
    uint64_t start_ns() const { return start_ns_.load(std::memory_order_relaxed); }
    // The last send, as the statistics count the run's seconds; 0 until the run is over.
    uint64_t end_ns() const { return end_ns_.load(std::memory_order_relaxed); }
    // The run has ended without statistics (it failed before its loops): what was stored
    // so far is final.
    void settle();
    const SendSettings& settings() const { return settings_; }

    // The run began at `start_ns` (the monotonic clock): intervals count from there.
    void begin(uint64_t start_ns);
    // True when the line of an interval is due at `now_ns`.
    bool interval_due(uint64_t now_ns) const {
        return settings_.stats_interval_ns != 0 && now_ns >= next_ns_;
    }
    // Prints the line of the run so far on standard output, at once, and sets the next one
    // due at the first interval's end after `now_ns`.
    void print_interval(uint64_t now_ns);

    // The run is over: its counts are final, its statistics as JSON go to the file, if one
    // was asked for, and it is closed; kSuccess, or kStatsFileFailed with the diagnostic
    // printed.
    int finish(const SendStats& stats);

  private:
    int file_failed();
    void store_final(const SendStats& stats);

    const SendSettings& settings_;
    Platform& platform_;
    OutputFile file_;
    LiveCounts* counts_ = nullptr;
    size_t loops_ = 0;
    // The counts at the end of the run, set once before final_ (release).
    LiveCounts final_counts_;
    std::atomic<bool> final_{false};
    std::atomic<uint64_t> start_ns_{0};
    std::atomic<uint64_t> end_ns_{0};
    uint64_t next_ns_ = 0;
    uint64_t interval_ = 0;  // the number of the last line printed
    uint64_t last_sent_ = 0;
    uint64_t last_ns_ = 0;
};

}  // namespace vesp

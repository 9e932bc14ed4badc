// The counts of a run of many records, the statistics line of --stats at its end, the
// progress line on a terminal while it runs, and the reporter that shows them.
#pragma once

#include <cstdint>

#include "core/heap_object.h"
#include "core/send_settings.h"

namespace vesp {

class Platform;
class StatsOutputs;
class TextBuffer;

// What one connection of a run carried, over all of its sessions.
struct ConnectionCounts : HeapObject {
    uint64_t sent = 0;  // records the connection took in full (acknowledged, once settled)
    uint64_t bytes = 0;
    uint64_t in_doubt = 0;        // records written but not acknowledged when a session ended
    uint64_t first_in_doubt = 0;  // the lowest and highest numbers of them
    uint64_t last_in_doubt = 0;
    uint64_t reconnects = 0;  // sessions opened again after one was lost
    uint64_t resent = 0;      // records sent again on a new session (RELP)
    uint64_t last_sent = 0;   // the highest number of a record counted sent; 0: none
};

struct SendStats {
    uint64_t sent = 0;          // records the transport took in full
    uint64_t refused = 0;       // input lines that no record could hold
    uint64_t bytes = 0;         // framed bytes of the records sent
    bool acknowledges = false;  // the receiver answers each record (RELP)
    uint64_t acknowledged = 0;  // records it answered with success
    // After a failed or stopped stream: records written that the peer did not acknowledge,
    // numbers first_in_doubt to last_in_doubt.
    uint64_t in_doubt = 0;
    uint64_t first_in_doubt = 0;
    uint64_t last_in_doubt = 0;
    bool replay = false;       // a run of --replay, which adds the two below to the line
    uint64_t untimed = 0;      // lines of --replay whose time could not be read
    uint64_t max_late_ns = 0;  // the most a record of --replay went after its time
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;
    // With the options of many connections: the entry of each connection that carried
    // records, the idle ones, the time it took to open them all, and the sums of reconnects
    // and records sent again. Null entries: none of those options was given.
    const ConnectionCounts* connections = nullptr;
    size_t connection_count = 0;
    size_t idle_connections = 0;
    uint64_t open_ns = 0;
    uint64_t reconnects = 0;
    uint64_t resent = 0;
    // A marked run: its id, and the number of its first record; the records sent carry the
    // numbers from there on. nullptr for a run without marks.
    const char* run_id = nullptr;
    uint64_t first_sequence = 0;
    // The highest number of a record counted sent, which records in doubt may come before
    // after a reconnect or on another connection; 0: none was sent.
    uint64_t last_sent = 0;
};

// Adds `count` records in doubt, numbers `first` to `last`, to `*total`, keeping the lowest
// and the highest number of all in `*lowest` and `*highest`. Nothing when `count` is 0.
void add_in_doubt(uint64_t count, uint64_t first, uint64_t last, uint64_t* total, uint64_t* lowest,
                  uint64_t* highest);

// One line on standard output, "records sent: N, refused: N, bytes: N, seconds: S, per
// second: R", with ", in doubt: N (records A to B)" when records are in doubt, or the same
// fields as one JSON object; with ", acknowledged: N" ("acknowledged":N) after sent when the
// receiver acknowledges each record, ", run id: ID" ("run_id", "first_sequence" and
// "last_sequence") for a marked run, and under --replay ", untimed: N, largest lateness: S"
// at the end; nothing for StatsFormat::kNone.
void print_stats(const SendStats& stats, StatsFormat format, Platform& platform);
// The same text, appended to `*text`.
void format_stats(const SendStats& stats, StatsFormat format, TextBuffer* text);

// The live line on standard error: records, rate and elapsed time, shown only when standard
// error is a terminal and the run has lasted more than a second, redrawn a few times a second.
class Progress {
  public:
    // No line while the terminal is also the input of --input, whose lines are being typed.
    Progress(const SendSettings& settings, Platform& platform);
    void update(const SendStats& stats, uint64_t now_ns);
    // Wipes the line, if one is shown, so that nothing of it stays on the terminal.
    void clear();

  private:
    Platform& platform_;
    bool terminal_;
    bool shown_ = false;
    uint64_t next_ns_ = 0;
};

// What the loop of many records tells about its run. The reporter draws the progress line and
// prints the refusals, the lines of each interval and the statistics, so that the loop itself
// writes nothing.
class Reporter {
  public:
    // `outputs`, when not null, takes the lines of each interval and the statistics file.
    Reporter(const SendSettings& settings, Platform& platform, StatsOutputs* outputs = nullptr)
        : format_(settings.stats_format),
          platform_(platform),
          outputs_(outputs),
          progress_(settings, platform) {}
    // The run so far, at `now_ns`: the line of an interval and the progress line are drawn
    // when they are due.
    void running(const SendStats& stats, uint64_t now_ns);
    // Only the line of an interval, for a loop that shares the run with others.
    void interval(uint64_t now_ns);
    // Input line `line` was refused for `reason`.
    void refused(uint64_t line, const char* reason);
    // The run is over: the progress line goes, and the statistics come when asked. Returns
    // kSuccess, or kStatsFileFailed when the statistics file could not be written.
    int finished(const SendStats& stats);

  private:
    StatsFormat format_;
    Platform& platform_;
    StatsOutputs* outputs_;
    Progress progress_;
};

}  // namespace vesp

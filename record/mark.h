// The mark that --mark puts at the end of every record's message, and the scan that finds
// it again in what a receiver stored. The mark is one word of printable ASCII:
//
//     vesp1.RUNID.SEQUENCE.SENT.CHECK
//
// RUNID is 1 to 32 of [A-Za-z0-9_-]; SEQUENCE the record's number (1 and up) and SENT the
// send time in nanoseconds of the real-time clock, both decimal without leading zeros;
// CHECK eight lower-case hex digits of the 32-bit FNV-1a hash of "RUNID.SEQUENCE.SENT".
// The check tells a mark cut short or altered on the way from a whole one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// The longest run id, and the longest mark: "vesp1." and four fields with their dots.
constexpr size_t kMaxRunIdLength = 32;
constexpr size_t kMaxMarkLength = 6 + kMaxRunIdLength + 1 + 20 + 1 + 20 + 1 + 8;
// The shortest: "vesp1.", a one-byte run id and one-digit numbers.
constexpr size_t kShortestMark = 6 + 1 + 1 + 1 + 1 + 1 + 1 + 8;

struct Mark {
    char run_id[kMaxRunIdLength + 1] = {};
    uint64_t sequence = 0;
    uint64_t sent_ns = 0;
};

// True when `text` is a run id: 1 to 32 bytes, each a letter, a digit, '_' or '-'.
bool valid_run_id(const char* text, size_t length);

// Writes the mark into `out` (at least kMaxMarkLength bytes, not terminated); returns its
// length. `run_id` must be valid.
size_t format_mark(const char* run_id, size_t run_id_length, uint64_t sequence, uint64_t sent_ns,
                   char* out);

// The marks of one run, written as format_mark writes them, but with the run id's share of the
// check and the send time's digits worked out once rather than for every record, the share
// of the sequence number's leading digits once for ten numbers, and, once a send time serves
// many marks, its share of the check taken from a table of 256 made for it.
class MarkWriter {
  public:
    // `run_id` must be valid.
    MarkWriter(const char* run_id, size_t run_id_length);
    // The send time of the marks written from now on (0 at first).
    void set_sent(uint64_t sent_ns);
    // Writes the mark of `sequence` into `out` (at least kMaxMarkLength bytes, not
    // terminated); returns its length.
    size_t write(uint64_t sequence, char* out);

  private:
    // Marks of one send time hashed byte by byte before the table is worth making.
    static constexpr uint32_t kTableAfter = 64;
    void make_sent_table();

    char head_[6 + kMaxRunIdLength + 1];  // "vesp1.RUNID."
    size_t head_length_ = 0;
    uint32_t head_hash_ = 0;  // the check's hash over "RUNID."
    char sent_[1 + 20];       // ".SENT"
    size_t sent_length_ = 0;
    uint32_t sent_marks_ = 0;  // marks written with this send time
    bool sent_table_made_ = false;
    // The hash over ".SENT" from any state h is h * sent_power_ + sent_table_[h & 0xFF].
    uint32_t sent_power_ = 0;
    uint32_t sent_table_[256];
    // The digits of the last sequence number but its last one, and the hash up to them:
    // numbers that follow each other mostly differ in the last digit alone.
    uint64_t tens_ = 0;
    char tens_digits_[20];
    size_t tens_length_ = 0;
    uint32_t tens_hash_ = 0;
};

enum class MarkScan {
    kNone,       // no "vesp1." in the line
    kFound,      // a whole mark, in `*mark`
    kMalformed,  // "vesp1." is there, but no whole mark with a matching check follows it
};

// Looks for a mark in `line`; the last whole one wins when there are several. A mark stands
// as a word of its own: it begins the line or follows a byte that cannot end a run id, and
// it ends the line or is followed by a byte that is no hex digit.
MarkScan find_mark(const char* line, size_t length, Mark* mark);
// The first whole mark of `line` at or after byte `*from`, with `*from` moved past it; kNone
// or kMalformed, as find_mark() tells them, when none follows.
MarkScan next_mark(const char* line, size_t length, size_t* from, Mark* mark);

// next_mark for one reader of many lines. It keeps the run id and the send time of the last
// mark with their shares of the check, and, once a send time came in many marks, a table of
// 256 for its share (as MarkWriter does): the marks of one run that follow each other are
// checked without hashing them whole. Finds what next_mark finds.
class MarkScanner {
  public:
    MarkScan next(const char* line, size_t length, size_t* from, Mark* mark);
    // Changes with the run id kept: a mark found when it was the same as when another was
    // found has that one's run id.
    uint64_t run_id_changes() const { return kept_.run_id_changes; }

    // Longer than any sequence number's digits but the last.
    static constexpr size_t kNoTens = 20;
    // What the scanner keeps between lines.
    struct Kept {
        char run_id[kMaxRunIdLength + 1];  // "RUNID." of the last mark
        size_t run_id_length = 0;          // its dot included; 0 before any
        uint32_t run_id_hash = 0;
        uint64_t run_id_changes = 0;   // how often run_id was replaced
        char tens[19];                 // the digits of the last sequence number but its last
        size_t tens_length = kNoTens;  // kNoTens: none kept for this run id
        uint32_t tens_hash = 0;        // the hash of run_id and tens
        uint64_t tens_value = 0;       // the value of tens
        char sent[1 + 20];             // ".SENT" of the last mark, and its value
        size_t sent_length = 0;
        uint64_t sent_ns = 0;
        uint32_t sent_marks = 0;  // marks in a row with this send time
        bool table_made = false;
        uint32_t power = 0;  // the hash over ".SENT" from h: h * power + table[h & 0xFF]
        uint32_t table[256];
    };

  private:
    Kept kept_;
};

}  // namespace vesp

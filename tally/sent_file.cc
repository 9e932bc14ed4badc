// A small reader of the senders' statistics: one flat object a line, only the keys the check
// needs; nested values are skipped whole.
#include "tally/sent_file.h"

#include <cstdint>

#include "core/decimal.h"
#include "core/stats_keys.h"
#include "record/mark.h"
#include "tally/run_tally.h"

namespace vesp {
namespace {

// Nesting deeper than this is no statistics line.
constexpr int kMostDepth = 16;

class LineReader {
  public:
    LineReader(const char* at, const char* end) : at_(at), end_(end) {}

    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r')) {
            ++at_;
        }
    }
    bool take(char c) {
        skip_space();
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool at_end() {
        skip_space();
        return at_ == end_;
    }
    char peek() {
        skip_space();
        return at_ < end_ ? *at_ : '\0';
    }

    // A string without its quotes, escapes kept as written (no key or run id holds one).
    bool string(std::string* out) {
        if (!take('"')) {
            return false;
        }
        const char* start = at_;
        while (at_ < end_ && *at_ != '"') {
            if (*at_ == '\\') {
                ++at_;
            }
            if (at_ < end_) {
                ++at_;
            }
        }
        if (at_ >= end_) {
            return false;
        }
        out->assign(start, static_cast<size_t>(at_ - start));
        ++at_;
        return true;
    }

    // A whole number of 64 bits at most; false for a fraction, an exponent or a sign.
    bool whole_number(uint64_t* value) {
        skip_space();
        const char* start = at_;
        uint64_t result = 0;
        const char* stop = read_digits(at_, end_, &result);
        if (stop == nullptr) {
            return false;
        }
        at_ = stop;
        if (at_ == start || (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E'))) {
            return false;
        }
        *value = result;
        return true;
    }

    // Any JSON value, passed over.
    bool skip_value(int depth) {
        const char c = peek();
        if (c == '"') {
            std::string ignored;
            return string(&ignored);
        }
        if (c == '{' || c == '[') {
            if (depth >= kMostDepth) {
                return false;
            }
            const char close = c == '{' ? '}' : ']';
            ++at_;
            if (take(close)) {
                return true;
            }
            do {
                if (c == '{') {
                    std::string key;
                    if (!string(&key) || !take(':')) {
                        return false;
                    }
                }
                if (!skip_value(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(close);
        }
        // A number, true, false or null: the bytes up to the next delimiter.
        const char* start = at_;
        while (at_ < end_ && *at_ != ',' && *at_ != '}' && *at_ != ']' && *at_ != ' ') {
            ++at_;
        }
        return at_ > start;
    }

  private:
    const char* at_;
    const char* end_;
};

struct SenderLine {
    std::string run_id;
    bool has_run_id = false;
    uint64_t first = 0;
    bool has_first = false;
    uint64_t last = 0;
    bool has_last = false;
};

// The keys of one line; false, with the problem, when it is no flat object of them.
bool read_line(const char* at, const char* end, SenderLine* sender, std::string* problem) {
    LineReader reader(at, end);
    if (!reader.take('{')) {
        *problem = "not a JSON object";
        return false;
    }
    if (!reader.take('}')) {
        do {
            std::string key;
            if (!reader.string(&key) || !reader.take(':')) {
                *problem = "not a JSON object";
                return false;
            }
            bool read = true;
            if (key == kRunIdKey) {
                read = reader.string(&sender->run_id);
                sender->has_run_id = read;
            } else if (key == kFirstSequenceKey) {
                read = reader.whole_number(&sender->first);
                sender->has_first = read;
            } else if (key == kLastSequenceKey) {
                read = reader.whole_number(&sender->last);
                sender->has_last = read;
            } else {
                read = reader.skip_value(1);
            }
            if (!read) {
                *problem = "\"" + key + "\" has no value of its kind";
                return false;
            }
        } while (reader.take(','));
        if (!reader.take('}')) {
            *problem = "not a JSON object";
            return false;
        }
    }
    if (!reader.at_end()) {
        *problem = "more than one JSON object";
        return false;
    }
    if (!sender->has_run_id || !valid_run_id(sender->run_id.data(), sender->run_id.size())) {
        *problem = std::string("no \"") + kRunIdKey + "\" that is a run id";
        return false;
    }
    if (!sender->has_first || !sender->has_last) {
        *problem = std::string("no \"") + kFirstSequenceKey + "\" and \"" + kLastSequenceKey + "\"";
        return false;
    }
    // A sender that sent nothing gives the number before its first as the last.
    if (sender->first == 0 || sender->first > sender->last + 1 ||
        sender->last > kLastTrackedSequence) {
        *problem = std::string("\"") + kFirstSequenceKey + "\" to \"" + kLastSequenceKey +
                   "\" is no range from 1 up (or an empty one)";
        return false;
    }
    return true;
}

// How many numbers of `range` the sorted, merged `ranges` hold already.
uint64_t overlap(const std::vector<SequenceRange>& ranges, SequenceRange range) {
    uint64_t count = 0;
    for (const SequenceRange& held : ranges) {
        const uint64_t first = held.first > range.first ? held.first : range.first;
        const uint64_t last = held.last < range.last ? held.last : range.last;
        if (first <= last) {
            count += last - first + 1;
        }
    }
    return count;
}

}  // namespace

bool read_sent_statistics(const char* text, size_t length,
                          std::map<std::string, std::vector<SequenceRange>>* runs, SentNotes* notes,
                          std::string* problem) {
    const char* end = text + length;
    const char* at = text;
    size_t number = 0;
    while (at < end) {
        const char* stop = at;
        while (stop < end && *stop != '\n') {
            ++stop;
        }
        ++number;
        LineReader line(at, stop);
        if (line.peek() != '{') {
            if (!line.at_end()) {
                ++notes->passed_over;
            }
        } else {
            SenderLine sender;
            std::string what;
            if (!read_line(at, stop, &sender, &what)) {
                *problem = "line " + std::to_string(number) + ": " + what;
                return false;
            }
            std::vector<SequenceRange>& ranges = (*runs)[sender.run_id];
            if (sender.first <= sender.last) {
                const SequenceRange block{sender.first, sender.last};
                const uint64_t shared = overlap(ranges, block);
                if (shared != 0) {
                    notes->overlaps[sender.run_id] += shared;
                }
                add_range(&ranges, block);
            }
        }
        at = stop < end ? stop + 1 : end;
    }
    return true;
}

}  // namespace vesp

// Splitting a stream into records.
#include "intake/stream_framer.h"

#include <cstring>

#include "tally/tally.h"

namespace vesp {
namespace {

// A length of more than seven digits is beyond kMostRecordBytes anyway.
constexpr size_t kMostLengthDigits = 7;

}  // namespace

void StreamFramer::feed(const char* data, size_t length, LineSink* tally, uint64_t arrival_ns) {
    if (length == 0) {
        return;
    }
    if (mode_ == Mode::kUnknown) {
        mode_ = data[0] >= '1' && data[0] <= '9' ? Mode::kOctets : Mode::kLines;
    }
    if (mode_ == Mode::kOctets) {
        feed_octets(data, length, tally, arrival_ns);
    } else {
        feed_lines(data, length, tally, arrival_ns);
    }
}

void StreamFramer::feed_lines(const char* data, size_t length, LineSink* tally,
                              uint64_t arrival_ns) {
    const char* at = data;
    const char* end = data + length;
    while (at < end) {
        const void* hit = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (hit == nullptr) {
            pending_.append(at, static_cast<size_t>(end - at));
            if (pending_.size() >= kMostRecordBytes) {
                tally->add_line(pending_.data(), pending_.size(), arrival_ns);
                pending_.clear();
            }
            return;
        }
        const char* stop = static_cast<const char*>(hit);
        if (pending_.empty()) {
            tally->add_line(at, static_cast<size_t>(stop - at), arrival_ns);
        } else {
            pending_.append(at, static_cast<size_t>(stop - at));
            tally->add_line(pending_.data(), pending_.size(), arrival_ns);
            pending_.clear();
        }
        at = stop + 1;
    }
}

void StreamFramer::feed_octets(const char* data, size_t length, LineSink* tally,
                               uint64_t arrival_ns) {
    const char* at = data;
    const char* end = data + length;
    while (at < end) {
        if (reading_length_) {
            const char c = *at;
            if (c == ' ' && length_digits_ > 0) {
                reading_length_ = false;
                ++at;
                if (frame_length_ == 0) {
                    reading_length_ = true;
                    length_digits_ = 0;
                }
                continue;
            }
            // A line feed between frames is tolerated, as some senders end frames with one.
            if (c == '\n' && length_digits_ == 0) {
                ++at;
                continue;
            }
            const bool digit = c >= '0' && c <= '9' && !(c == '0' && length_digits_ == 0);
            if (!digit || length_digits_ == kMostLengthDigits ||
                frame_length_ * 10 + static_cast<size_t>(c - '0') > kMostRecordBytes) {
                // No frame header: what follows is read as lines, the digits so far with it.
                bad_frame_ = true;
                mode_ = Mode::kLines;
                std::string head = length_digits_ > 0 ? std::to_string(frame_length_) : "";
                reading_length_ = true;
                frame_length_ = 0;
                length_digits_ = 0;
                pending_ = head;
                feed_lines(at, static_cast<size_t>(end - at), tally, arrival_ns);
                return;
            }
            frame_length_ = frame_length_ * 10 + static_cast<size_t>(c - '0');
            ++length_digits_;
            ++at;
            continue;
        }
        const size_t wanted = frame_length_ - pending_.size();
        const size_t here = static_cast<size_t>(end - at);
        if (here < wanted) {
            pending_.append(at, here);
            return;
        }
        if (pending_.empty()) {
            tally->add_line(at, wanted, arrival_ns);
        } else {
            pending_.append(at, wanted);
            tally->add_line(pending_.data(), pending_.size(), arrival_ns);
            pending_.clear();
        }
        at += wanted;
        reading_length_ = true;
        frame_length_ = 0;
        length_digits_ = 0;
    }
}

void StreamFramer::finish(LineSink* tally, uint64_t arrival_ns) {
    if (!pending_.empty()) {
        tally->add_line(pending_.data(), pending_.size(), arrival_ns);
        pending_.clear();
    }
}

}  // namespace vesp

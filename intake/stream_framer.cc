// Splitting a stream into records.
#include "intake/stream_framer.h"

#include <algorithm>
#include <cstring>

#include "tally/tally.h"

namespace vesp {
namespace {

// A length of more than seven digits is beyond kMostRecordBytes anyway.
constexpr size_t kMostLengthDigits = 7;
constexpr size_t kLineHeadBytes = kMostRecordBytes - kLineTailBytes;
// The room a framer keeps for its next record after one ended.
constexpr size_t kKeptCapacity = 4096;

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

bool StreamFramer::hold(size_t total) {
    if (memory_ == nullptr || total <= charged_) {
        return true;
    }
    const size_t more = total - charged_;
    std::lock_guard<std::mutex> guard(memory_->lock);
    if (more > memory_->left) {
        return false;
    }
    memory_->left -= more;
    charged_ = total;
    return true;
}

void StreamFramer::release() {
    if (memory_ != nullptr && charged_ > 0) {
        std::lock_guard<std::mutex> guard(memory_->lock);
        memory_->left += charged_;
    }
    charged_ = 0;
    // What held a long record is given back; a short one's room is kept for the next.
    if (pending_.capacity() > kKeptCapacity) {
        std::string().swap(pending_);
    }
    pending_.clear();
    tail_.clear();
}

void StreamFramer::keep(const char* data, size_t length) {
    if (dropping_) {
        return;
    }
    if (!cut_ && pending_.size() + length > kMostRecordBytes) {
        // From here on only the line's last bytes are kept after its first ones.
        cut_ = true;
        const size_t into_head = pending_.size() < kLineHeadBytes
                                     ? std::min(length, kLineHeadBytes - pending_.size())
                                     : 0;
        pending_.append(data, into_head);
        data += into_head;
        length -= into_head;
        if (pending_.size() > kLineHeadBytes) {
            tail_.assign(pending_, kLineHeadBytes, std::string::npos);
            pending_.resize(kLineHeadBytes);
        }
    }
    if (!cut_) {
        pending_.append(data, length);
    } else if (length >= kLineTailBytes) {
        tail_.assign(data + length - kLineTailBytes, kLineTailBytes);
    } else {
        tail_.append(data, length);
        if (tail_.size() > kLineTailBytes) {
            tail_.erase(0, tail_.size() - kLineTailBytes);
        }
    }
    if (!hold(pending_.capacity() + tail_.capacity())) {
        // No room for this record among the partial ones of all connections: it is dropped
        // whole rather than counted cut short.
        release();
        cut_ = false;
        dropping_ = true;
        std::lock_guard<std::mutex> guard(memory_->lock);
        ++memory_->dropped;
    }
}

void StreamFramer::end_record(LineSink* tally, uint64_t arrival_ns) {
    if (dropping_) {
        dropping_ = false;
    } else if (cut_) {
        pending_ += tail_;
        tally->add_line(pending_.data(), pending_.size(), arrival_ns);
        if (memory_ != nullptr) {
            std::lock_guard<std::mutex> guard(memory_->lock);
            ++memory_->cut;
        }
    } else if (!pending_.empty()) {
        tally->add_line(pending_.data(), pending_.size(), arrival_ns);
    }
    cut_ = false;
    release();
}

void StreamFramer::feed_lines(const char* data, size_t length, LineSink* tally,
                              uint64_t arrival_ns) {
    const char* at = data;
    const char* end = data + length;
    while (at < end) {
        const void* hit = std::memchr(at, '\n', static_cast<size_t>(end - at));
        if (hit == nullptr) {
            keep(at, static_cast<size_t>(end - at));
            return;
        }
        const char* stop = static_cast<const char*>(hit);
        const size_t here = static_cast<size_t>(stop - at);
        if (pending_.empty() && !cut_ && !dropping_ && here <= kMostRecordBytes) {
            tally->add_line(at, here, arrival_ns);
        } else {
            keep(at, here);
            end_record(tally, arrival_ns);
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
                const std::string head = length_digits_ > 0 ? std::to_string(frame_length_) : "";
                reading_length_ = true;
                frame_length_ = 0;
                length_digits_ = 0;
                keep(head.data(), head.size());
                feed_lines(at, static_cast<size_t>(end - at), tally, arrival_ns);
                return;
            }
            frame_length_ = frame_length_ * 10 + static_cast<size_t>(c - '0');
            ++length_digits_;
            ++at;
            skip_ = frame_length_;
            continue;
        }
        // skip_ counts the bytes of the frame still to come, kept or dropped.
        const size_t here = static_cast<size_t>(end - at);
        const size_t taken = here < skip_ ? here : skip_;
        if (taken == skip_ && pending_.empty() && !dropping_) {
            tally->add_line(at, taken, arrival_ns);
        } else {
            keep(at, taken);
        }
        at += taken;
        skip_ -= taken;
        if (skip_ > 0) {
            return;
        }
        if (!pending_.empty() || dropping_) {
            end_record(tally, arrival_ns);
        }
        reading_length_ = true;
        frame_length_ = 0;
        length_digits_ = 0;
    }
}

void StreamFramer::finish(LineSink* tally, uint64_t arrival_ns) {
    if (!pending_.empty() || cut_) {
        end_record(tally, arrival_ns);
    }
    dropping_ = false;
    release();
}

}  // namespace vesp

// Lines are cut from a fixed read buffer, so memory stays the same for an input of any size.
#include "run/record_source.h"

#include <cstring>

#include "core/result_code.h"
#include "platform/platform.h"

namespace vesp {
namespace {

constexpr char kTooLong[] = "too long for a record";
constexpr char kHoldsNul[] = "holds a NUL byte";

}  // namespace

int RecordSource::open(const SendSettings& settings, Platform& platform) {
    platform_ = &platform;
    if (is_set(settings.replay_path)) {
        what_ = "replay file";
        failure_code_ = kReplayFailed;
    }
    if (!is_set(settings.input_path) && !is_set(settings.replay_path)) {
        // Validation has made sure that the record of -m fits.
        size_t length = strnlen(settings.message, kMaxLine);
        std::memcpy(text_ + kSequencePrefixSize, settings.message, length);
        text_[kSequencePrefixSize + length] = '\0';
        return kSuccess;
    }
    path_ = is_set(settings.input_path) ? settings.input_path : settings.replay_path;
    handle_ = platform.open_input(path_);
    if (handle_ < 0) {
        platform.print_out("Cannot read %s %s: error %d\n", what_, path_, platform.last_error());
        return failure_code_;
    }
    return kSuccess;
}

RecordSource::Next RecordSource::next(int timeout_ms) {
    if (handle_ < 0) {
        return Next::kMessage;
    }
    // One read at most per call: input that comes without end or in a trickle hands the
    // loop back between reads, so the key and --duration are seen meanwhile.
    bool read = false;
    for (;;) {
        const char* start = input_ + begin_;
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (feed != nullptr) {
            size_t length = static_cast<size_t>(feed - start);
            begin_ += length + 1;
            Next found = take_line(start, length);
            if (found != Next::kIdle) {
                return found;
            }
            continue;
        }
        if (ended_) {
            // A last line without a line feed is a line all the same.
            size_t length = end_ - begin_;
            begin_ = end_;
            if (length == 0 && !skipping_) {
                return Next::kEnd;
            }
            Next found = take_line(start, length);
            return found != Next::kIdle ? found : Next::kEnd;
        }
        if (!skipping_ && end_ - begin_ > kMaxLine) {
            // Known to be too long before its end has come: refused now, the rest skipped.
            ++line_;
            refusal_ = kTooLong;
            skipping_ = true;
            begin_ = end_ = 0;
            return Next::kRefused;
        }
        if (read) {
            return Next::kIdle;
        }
        Next more = read_more(timeout_ms);
        if (more != Next::kMessage) {
            return more;
        }
        read = true;
    }
}

// kMessage, kRefused, or kIdle for a line that is skipped.
RecordSource::Next RecordSource::take_line(const char* start, size_t length) {
    if (skipping_) {
        // The end of a line that was refused when it grew too long.
        skipping_ = false;
        return Next::kIdle;
    }
    ++line_;
    if (length == 0) {
        return Next::kIdle;
    }
    if (length > kMaxLine) {
        refusal_ = kTooLong;
        return Next::kRefused;
    }
    if (std::memchr(start, '\0', length) != nullptr) {
        refusal_ = kHoldsNul;
        return Next::kRefused;
    }
    char* message = text_ + kSequencePrefixSize;
    std::memcpy(message, start, length);
    message[length] = '\0';
    return Next::kMessage;
}

// Makes room and reads; kMessage when there are new bytes (or the end) to look at.
RecordSource::Next RecordSource::read_more(int timeout_ms) {
    if (skipping_) {
        // Inside a refused line: only its end is still wanted.
        begin_ = end_ = 0;
    } else {
        size_t unread = end_ - begin_;
        std::memmove(input_, input_ + begin_, unread);
        begin_ = 0;
        end_ = unread;
    }
    long length = platform_->read_input(handle_, input_ + end_, sizeof input_ - end_, timeout_ms);
    if (length == kInputIdle) {
        return Next::kIdle;
    }
    if (length < 0) {
        platform_->print_out("Cannot read %s %s: error %d\n", what_, path_,
                             platform_->last_error());
        return Next::kFailed;
    }
    if (length == 0) {
        ended_ = true;
    }
    end_ += static_cast<size_t>(length);
    return Next::kMessage;
}

const char* RecordSource::message(uint64_t number) {
    char* message = text_ + kSequencePrefixSize;
    if (number == 0) {
        return message;
    }
    const uint64_t tens = number / 10;
    if (tens != tens_) {
        tens_ = tens;
        prefix_ = write_sequence_prefix(number, message);
    } else {
        message[-2] = static_cast<char>('0' + (number - tens * 10));
    }
    return prefix_;
}

void RecordSource::close() {
    if (handle_ >= 0) {
        platform_->close_input(handle_);
        handle_ = -1;
    }
}

}  // namespace vesp

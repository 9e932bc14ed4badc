// One byte at a time for the header, whole runs for the data.
#include "net/relp/frame_parser.h"

#include <cstring>

namespace vesp {
namespace {

constexpr size_t kMaxDigits = 9;
constexpr size_t kMaxCommand = 32;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool parse_response(const char* data, size_t length, RelpResponse* response) {
    if (length < 3 || !is_digit(data[0]) || !is_digit(data[1]) || !is_digit(data[2])) {
        return false;
    }
    if (length > 3 && data[3] != ' ' && data[3] != '\n') {
        return false;
    }
    response->code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
    size_t text = length > 3 && data[3] == ' ' ? 4 : 3;
    const char* end = static_cast<const char*>(std::memchr(data + text, '\n', length - text));
    size_t text_end = end != nullptr ? static_cast<size_t>(end - data) : length;
    response->text = data + text;
    response->text_length = text_end > text ? text_end - text : 0;
    response->more = end != nullptr ? end + 1 : data + length;
    response->more_length = end != nullptr ? length - text_end - 1 : 0;
    return true;
}

FrameParser::Step FrameParser::fail(const char* problem) {
    state_ = State::kBroken;
    problem_ = problem;
    return Step::kMalformed;
}

void FrameParser::reset() {
    state_ = State::kTransaction;
    transaction_ = 0;
    digits_ = 0;
    length_ = 0;
    filled_ = 0;
}

FrameParser::Step FrameParser::take(const char* data, size_t length, size_t* used,
                                    RelpFrame* frame) {
    size_t at = 0;
    while (at < length) {
        const char c = data[at];
        switch (state_) {
            case State::kBroken:
                *used = at;
                return Step::kMalformed;
            case State::kTransaction:
                if (is_digit(c) && digits_ < kMaxDigits) {
                    transaction_ = transaction_ * 10 + static_cast<uint32_t>(c - '0');
                    ++digits_;
                } else if (c == ' ' && digits_ > 0) {
                    state_ = State::kCommand;
                    digits_ = 0;
                } else {
                    *used = at;
                    return fail("no transaction number");
                }
                ++at;
                break;
            case State::kCommand:
                if (is_letter(c) && digits_ < kMaxCommand) {
                    command_[digits_++] = c;
                } else if (c == ' ' && digits_ > 0) {
                    command_[digits_] = '\0';
                    state_ = State::kLength;
                    digits_ = 0;
                } else {
                    *used = at;
                    return fail("no command");
                }
                ++at;
                break;
            case State::kLength:
                if (is_digit(c) && digits_ < kMaxDigits) {
                    length_ = length_ * 10 + static_cast<size_t>(c - '0');
                    ++digits_;
                    ++at;
                    break;
                }
                if (digits_ == 0 || (c != ' ' && c != '\n') || (c == '\n' && length_ > 0)) {
                    *used = at;
                    return fail("no data length");
                }
                if (length_ > kMaxFrameData) {
                    *used = at;
                    return fail("a frame longer than an answer can be");
                }
                // A frame without data may end right after its length.
                state_ = c == '\n' ? State::kTrailer : length_ > 0 ? State::kData : State::kTrailer;
                if (c == ' ') {
                    ++at;
                }
                break;
            case State::kData: {
                size_t part = length - at < length_ - filled_ ? length - at : length_ - filled_;
                std::memcpy(data_ + filled_, data + at, part);
                filled_ += part;
                at += part;
                if (filled_ == length_) {
                    state_ = State::kTrailer;
                }
                break;
            }
            case State::kTrailer:
                if (c != '\n') {
                    *used = at;
                    return fail("no line feed at the end of a frame");
                }
                frame->transaction = transaction_;
                std::memcpy(frame->command, command_, sizeof command_);
                frame->data = data_;
                frame->length = length_;
                reset();
                *used = at + 1;
                return Step::kFrame;
        }
    }
    *used = at;
    return state_ == State::kBroken ? Step::kMalformed : Step::kNeedMore;
}

}  // namespace vesp

// The frames a receiver sends, read as they arrive in whatever pieces: answers ("rsp") and
// the serverclose hint. Input that is not RELP is reported, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// The most data a receiver's frame may carry: an answer is a code, a short text and, for the
// open, a few offers.
constexpr size_t kMaxFrameData = 16 * 1024;

struct RelpFrame {
    uint32_t transaction = 0;
    char command[33] = {};
    const char* data = nullptr;  // valid until the next take()
    size_t length = 0;
};

// The data of an answer: "CODE [SP TEXT] [LF MORE]".
struct RelpResponse {
    int code = 0;
    const char* text = nullptr;  // the receiver's human-readable words, without the code
    size_t text_length = 0;
    const char* more = nullptr;  // after the first line feed: the offers of an open
    size_t more_length = 0;
};

// False when `data` does not start with a three-digit code.
bool parse_response(const char* data, size_t length, RelpResponse* response);

class FrameParser {
  public:
    enum class Step { kNeedMore, kFrame, kMalformed };
    // Reads `data` up to the end of the next frame, with `*used` the bytes consumed: all of
    // them for kNeedMore. Once kMalformed, always kMalformed.
    Step take(const char* data, size_t length, size_t* used, RelpFrame* frame);
    // What was wrong, after kMalformed.
    const char* problem() const { return problem_; }

  private:
    enum class State { kTransaction, kCommand, kLength, kData, kTrailer, kBroken };

    Step fail(const char* problem);
    void reset();

    State state_ = State::kTransaction;
    uint32_t transaction_ = 0;
    size_t digits_ = 0;  // of the number being read, or letters of the command
    char command_[33] = {};
    size_t length_ = 0;
    size_t filled_ = 0;  // of data_
    const char* problem_ = "";
    char data_[kMaxFrameData];
};

}  // namespace vesp

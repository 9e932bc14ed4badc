// Records out of a byte stream (a TCP, TLS or local stream connection), each connection its
// own: octet-counted frames (RFC 6587: "LENGTH SP RECORD") when the stream begins with a
// digit, as a record begins with '<' otherwise, else lines ended by a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesp {

class LineSink;

// A frame or line longer than this is taken as it is when it reaches this length.
constexpr size_t kMostRecordBytes = 1 << 20;

class StreamFramer {
  public:
    // `lines_only`: a file, whose lines may well begin with a digit (a time stamp).
    explicit StreamFramer(bool lines_only = false)
        : mode_(lines_only ? Mode::kLines : Mode::kUnknown) {}

    // Hands each whole record of `data` to the tally; keeps a partial one for the next call.
    void feed(const char* data, size_t length, LineSink* tally, uint64_t arrival_ns);
    // At the end of the stream: what is left is the last record, cut short or not.
    void finish(LineSink* tally, uint64_t arrival_ns);
    // True once an octet-counted stream held a frame header that is none; the rest of the
    // stream is read as lines.
    bool bad_frame() const { return bad_frame_; }

  private:
    enum class Mode { kUnknown, kLines, kOctets };
    void feed_lines(const char* data, size_t length, LineSink* tally, uint64_t arrival_ns);
    void feed_octets(const char* data, size_t length, LineSink* tally, uint64_t arrival_ns);

    Mode mode_;
    bool bad_frame_ = false;
    std::string pending_;
    // In octet mode: the length of the frame being read, or reading_length_ while its digits
    // come.
    bool reading_length_ = true;
    size_t frame_length_ = 0;
    size_t length_digits_ = 0;
};

}  // namespace vesp

// Records out of a byte stream (a TCP, TLS or local stream connection), each connection its
// own: octet-counted frames (RFC 6587: "LENGTH SP RECORD") when the stream begins with a
// digit, as a record begins with '<' otherwise, else lines ended by a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace vesp {

class LineSink;

// The longest frame, and the longest line read whole. A longer line counts once, as its
// first kMostRecordBytes - kLineTailBytes bytes followed by its last kLineTailBytes, so
// that a mark at its end is still found.
constexpr size_t kMostRecordBytes = 1 << 20;
constexpr size_t kLineTailBytes = 128;
// The memory for the partial records of all connections of a check together.
constexpr size_t kPartialRecordBytes = 64 << 20;

// What the framers of one check share: the room left for partial records, and what they
// had to cut or drop.
struct PartialMemory {
    size_t left = kPartialRecordBytes;
    uint64_t cut = 0;      // lines longer than kMostRecordBytes
    uint64_t dropped = 0;  // partial records dropped when no room was left for them
    // Over the fields above: the framers of connections read in threads of their own share it.
    std::mutex lock{};
};

class StreamFramer {
  public:
    // `lines_only`: a file, whose lines may well begin with a digit (a time stamp).
    // `memory`: shared with the other framers; null for no bound and no counts.
    explicit StreamFramer(bool lines_only = false, PartialMemory* memory = nullptr)
        : mode_(lines_only ? Mode::kLines : Mode::kUnknown), memory_(memory) {}
    ~StreamFramer() { release(); }
    StreamFramer(const StreamFramer&) = delete;
    StreamFramer& operator=(const StreamFramer&) = delete;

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
    // Keeps `length` more bytes of the record being read; drops the record when the
    // shared memory has no room for them.
    void keep(const char* data, size_t length);
    // Hands what was kept to the tally as one record.
    void end_record(LineSink* tally, uint64_t arrival_ns);
    // Gives the memory of what is kept back, and forgets it.
    void release();
    // Takes room for `total` bytes held in all from the shared memory; false when none is left.
    bool hold(size_t total);

    Mode mode_;
    PartialMemory* memory_;
    bool bad_frame_ = false;
    std::string pending_;
    // A line past kMostRecordBytes: its last bytes, after the first ones in pending_.
    std::string tail_;
    bool cut_ = false;
    // The record being read was dropped; in octet mode skip_ bytes of it are still to come.
    bool dropping_ = false;
    size_t skip_ = 0;
    size_t charged_ = 0;
    // In octet mode: the length of the frame being read, or reading_length_ while its digits
    // come.
    bool reading_length_ = true;
    size_t frame_length_ = 0;
    size_t length_digits_ = 0;
};

}  // namespace vesp

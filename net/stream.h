// A connected byte stream: a plain stream socket, or a TLS session over one. What a protocol
// that reads the receiver's answers (RELP) runs over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// What read_some() returns when nothing came before the deadline.
constexpr long kStreamTimeout = -2;

class Stream {
  public:
    virtual ~Stream() = default;
    // Writes all `length` bytes within the send limit (10 s); 0 or the result code (110).
    virtual int write_all(const char* data, size_t length) = 0;
    // Waits until `deadline_ns` (platform/clock.h, or Platform::monotonic_ns) for bytes and
    // reads at most `size`: the bytes read, 0 when the peer closed, kStreamTimeout, or -1 on
    // an error.
    virtual long read_some(char* buffer, size_t size, uint64_t deadline_ns) = 0;
};

}  // namespace vesp

// The byte stream under a RELP session: a plain TCP connection or a TLS session over one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// What read_some() returns when nothing came before its deadline.
constexpr long kStreamTimeout = -2;

class Stream {
  public:
    // Writes all `length` bytes; returns 0 or the result code of the failure.
    virtual int write_all(const char* data, size_t length) = 0;
    // Reads what has arrived, waiting up to `deadline_ns` on the monotonic clock: returns the
    // bytes read, 0 when the peer closed, kStreamTimeout, or -1 on an error.
    virtual long read_some(char* buffer, size_t size, uint64_t deadline_ns) = 0;

  protected:
    // Never deleted through this interface; members of transports that live at namespace
    // scope, kept free of exit-time registration.
    ~Stream() = default;
};

}  // namespace vesp

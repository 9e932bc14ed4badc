// The sockets of a small TCP service that runs on a thread of its own beside a run (the HTTP
// server of --metrics): a listening socket, its connections, and a wait on them. Each object
// keeps its own error, so the service shares no state with the run's platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/destination.h"

namespace vesp {

// What read() returns when nothing waits on the connection now.
constexpr long kServiceNothingYet = -2;

class ServiceSocket {
  public:
    // The most handles one wait() takes.
    static constexpr size_t kMostWaited = 32;

    // A non-blocking TCP socket bound to `where` and listening; -1 with error() set.
    int listen_tcp(const Destination& where);
    // The port a socket is bound to, host byte order; 0 when it cannot be told.
    uint16_t port(int handle);
    // A waiting connection as a non-blocking socket; -1 when none waits or on failure.
    int accept(int listener);
    // Bytes read, 0 at the end, kServiceNothingYet, or -1 with error() set.
    long read(int handle, char* buffer, size_t size);
    // Writes all `size` bytes, waiting for room up to `timeout_ms` in all; false on failure
    // or when the time is up, error() set.
    bool write_all(int handle, const char* data, size_t size, int timeout_ms);
    // Waits up to `timeout_ms` until one of at most kMostWaited handles has input or an end;
    // ready[i] says which. Returns how many are ready, 0 after the time.
    int wait(const int* handles, size_t count, int timeout_ms, bool* ready);
    void close(int handle);
    // The system's error number of the last failure.
    int error() const { return error_; }

  private:
    int error_ = 0;
};

}  // namespace vesp

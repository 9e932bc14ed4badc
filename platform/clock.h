// The monotonic and real-time clocks and the bounded waits of the transports: reading the
// clock for a deadline, sleeping, and polling a descriptor with a bound. Platform and
// vesp-check's Listener still read the clocks and wait in their own implementations.
#pragma once

#include <cstdint>

namespace vesp {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;

// How long a connect, a send, a TLS handshake or a RELP answer may go without progress
// before it fails.
constexpr uint64_t kPeerWaitNs = 10 * kNsPerSecond;

// The monotonic clock in nanoseconds.
uint64_t monotonic_now_ns();

// The real-time clock in nanoseconds since 1970.
uint64_t realtime_now_ns();

// The deadline `nanoseconds` from now on the monotonic clock.
inline uint64_t deadline_in_ns(uint64_t nanoseconds) {
    return monotonic_now_ns() + nanoseconds;
}

// Sleeps for `nanoseconds`, resumed after a signal.
void sleep_for_ns(uint64_t nanoseconds);

// What waiting for a descriptor came to.
enum class Wait { kReady, kTimedOut, kFailed };

// Waits until `handle` can be read, or written when `write` is set, or `deadline_ns` has
// passed; a signal resumes the wait. kFailed with errno set on an error of the poll.
Wait wait_for_descriptor(int handle, bool write, uint64_t deadline_ns);

// True when the peer of the stream socket `handle` has ended the connection, or it failed;
// looked at without waiting, and what the peer sent before stays unread.
bool peer_hung_up(int handle);

// Before a wait for the peer's answer on a TCP socket: what arrives is acknowledged at once.
// A delayed acknowledgement would hold back the peer's next small write (its Nagle algorithm)
// for 40 ms. The kernel leaves this mode by itself, so it is asked for before each wait.
void acknowledge_at_once(int handle);

// Waits as wait_for_descriptor() does for the peer's answer on the TCP socket `handle`, which
// is first told to acknowledge at once, when there is time left to wait.
inline Wait wait_for_answer(int handle, bool write, uint64_t deadline_ns) {
    if (deadline_ns > monotonic_now_ns()) {
        acknowledge_at_once(handle);
    }
    return wait_for_descriptor(handle, write, deadline_ns);
}

}  // namespace vesp

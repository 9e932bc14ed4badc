// The clocks, sleeps and the bounded poll, and the socket mode for a wait.
#include "platform/clock.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

namespace vesp {
namespace {

// One poll waits no longer than this; a longer wait is several.
constexpr int kLongestPollMs = 1000000;

}  // namespace

uint64_t monotonic_now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t realtime_now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

void sleep_for_ns(uint64_t nanoseconds) {
    struct timespec left = {static_cast<time_t>(nanoseconds / kNsPerSecond),
                            static_cast<long>(nanoseconds % kNsPerSecond)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

Wait wait_for_descriptor(int handle, bool write, uint64_t deadline_ns) {
    struct pollfd entry = {handle, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    for (;;) {
        // Rounded up, so that a wait never ends just before its deadline; a deadline that
        // has passed still gets one look.
        const uint64_t now_ns = monotonic_now_ns();
        const uint64_t left_ms =
            now_ns >= deadline_ns ? 0 : (deadline_ns - now_ns + kNsPerMs - 1) / kNsPerMs;
        const int timeout_ms =
            left_ms > kLongestPollMs ? kLongestPollMs : static_cast<int>(left_ms);
        int ready = poll(&entry, 1, timeout_ms);
        if (ready > 0) {
            return Wait::kReady;
        }
        if (ready < 0 && errno != EINTR) {
            return Wait::kFailed;
        }
        if (left_ms == 0) {
            return Wait::kTimedOut;
        }
    }
}

bool peer_hung_up(int handle) {
    struct pollfd entry = {handle, POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void acknowledge_at_once(int handle) {
    const int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace vesp

// The clocks, sleeps and the bounded poll on Windows.
#include "platform/clock.h"

#include <windows.h>
#include <winsock2.h>

namespace vesp {
namespace {

// One poll waits no longer than this; a longer wait is several.
constexpr uint64_t kLongestPollMs = 1000000;

uint64_t counter_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

}  // namespace

uint64_t monotonic_now_ns() {
    // Read once: the frequency is fixed at boot.
    static const uint64_t frequency = counter_frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    // In two parts, so that the product cannot overflow after a long uptime.
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

uint64_t realtime_now_ns() {
    // 100 ns units since 1601; 1970 is 11644473600 seconds later.
    constexpr uint64_t kUnixEpochTicks = 116444736000000000u;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                           static_cast<uint64_t>(now.dwLowDateTime);
    return ticks < kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) * 100;
}

void sleep_for_ns(uint64_t nanoseconds) {
    // Sleep() counts whole milliseconds; rounded up, so a sleep is never shorter than asked.
    const uint64_t deadline_ns = monotonic_now_ns() + nanoseconds;
    for (;;) {
        const uint64_t now_ns = monotonic_now_ns();
        if (now_ns >= deadline_ns) {
            return;
        }
        const uint64_t left_ms = (deadline_ns - now_ns + kNsPerMs - 1) / kNsPerMs;
        Sleep(static_cast<DWORD>(left_ms > kLongestPollMs ? kLongestPollMs : left_ms));
    }
}

Wait wait_for_descriptor(int handle, bool write, uint64_t deadline_ns) {
    WSAPOLLFD entry = {static_cast<SOCKET>(handle), static_cast<SHORT>(write ? POLLOUT : POLLIN),
                       0};
    for (;;) {
        const uint64_t now_ns = monotonic_now_ns();
        const uint64_t left_ms =
            now_ns >= deadline_ns ? 0 : (deadline_ns - now_ns + kNsPerMs - 1) / kNsPerMs;
        const int timeout_ms =
            left_ms > kLongestPollMs ? static_cast<int>(kLongestPollMs) : static_cast<int>(left_ms);
        const int ready = WSAPoll(&entry, 1, timeout_ms);
        if (ready > 0) {
            return Wait::kReady;
        }
        if (ready < 0) {
            return Wait::kFailed;
        }
        if (left_ms == 0) {
            return Wait::kTimedOut;
        }
    }
}

bool peer_hung_up(int handle) {
    // Winsock has no POLLRDHUP: a readable socket whose peek finds the end, or an error,
    // has been closed by its peer. A peek leaves what the peer sent unread.
    WSAPOLLFD entry = {static_cast<SOCKET>(handle), POLLIN, 0};
    if (WSAPoll(&entry, 1, 0) != 1) {
        return false;
    }
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    char byte;
    return recv(static_cast<SOCKET>(handle), &byte, 1, MSG_PEEK) <= 0;
}

void acknowledge_at_once(int) {
    // Windows has no per-wait quick acknowledgement; its delayed ACK stays as it is.
}

}  // namespace vesp

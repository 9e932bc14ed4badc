// The platform on Windows: the C runtime's streams, Winsock, the resolver, the services
// database; the keyboard is in terminal_keyboard.cc, the clock and its waits in clock.cc.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <bcrypt.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/platform.h"
#include "platform/terminal_keyboard.h"
#include "platform/windows/socket_address.h"

namespace vesp {
namespace {

static_assert(kHostNotFoundError == WSAHOST_NOT_FOUND, "the resolver's own number");
static_assert(kNoAddressError == WSANO_DATA, "the resolver's own number");

// How long a connect or a send may go without progress before it fails.
constexpr DWORD kSocketTimeoutMs = static_cast<DWORD>(kPeerWaitNs / kNsPerMs);
constexpr uint64_t kSocketTimeoutNs = kSocketTimeoutMs * kNsPerMs;
// How often a wait on a pipe, which Windows cannot wait on, looks again.
constexpr DWORD kPipeLookMs = 10;

SOCKET as_socket(int handle) {
    return static_cast<SOCKET>(handle);
}

// Switches a socket to non-blocking for the calls of one send that waits in slices, and
// back for the blocking sends of the original options; Winsock has no MSG_DONTWAIT.
class NonBlocking {
  public:
    explicit NonBlocking(int handle) : handle_(handle) { set(1); }
    ~NonBlocking() { set(0); }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

  private:
    void set(u_long on) { ioctlsocket(as_socket(handle_), FIONBIO, &on); }
    int handle_;
};

// One task of run_together() and its thread.
struct Together {
    void (*task)(void*, size_t);
    void* context;
    size_t index;
    HANDLE thread;
};

DWORD WINAPI run_one(void* argument) {
    Together* together = static_cast<Together*>(argument);
    together->task(together->context, together->index);
    return 0;
}

class WindowsPlatform : public Platform {
  public:
    WindowsPlatform() {
        // Unbuffered, as on other systems: the C runtime here would hold standard error back
        // until the end when it is redirected, with the notices meant to show at once.
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }

    void write_out(std::string_view text) override {
        // Standard output in text mode: each line feed goes out as CR LF.
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void flush_out() override { std::fflush(stdout); }
    void write_err(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    void sleep_ms(int milliseconds) override {
        sleep_for_ns(static_cast<uint64_t>(milliseconds) * kNsPerMs);
    }

    bool service_port(const char* service, const char* protocol, uint16_t* port_network) override {
        const struct servent* found = getservbyname(service, protocol);
        if (found == nullptr) {
            return false;
        }
        *port_network = static_cast<uint16_t>(found->s_port);
        return true;
    }

    uint32_t parse_ipv4(const char* text) override { return inet_addr(text); }

    bool lookup_host(const char* name, uint32_t* address) override {
        const struct hostent* found = gethostbyname(name);
        if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
            found->h_addr_list[0] == nullptr) {
            last_error_ = found == nullptr ? WSAGetLastError() : WSANO_DATA;
            return false;
        }
        std::memcpy(address, found->h_addr_list[0], 4);
        return true;
    }

    int last_error() override { return last_error_; }

    bool local_host_name(char* buffer, size_t size) override {
        if (gethostname(buffer, static_cast<int>(size)) != 0) {
            return false;
        }
        buffer[size - 1] = '\0';
        return true;
    }

    void local_timestamp(char* buffer, size_t size) override {
        format_local_time(std::time(nullptr), buffer, size);
    }

    void local_timestamp_rfc3339(char* buffer, size_t size) override {
        const uint64_t now_ns = realtime_now_ns();
        format_local_time_rfc3339(static_cast<std::time_t>(now_ns / kNsPerSecond),
                                  static_cast<long>(now_ns % kNsPerSecond / 1000), buffer, size);
    }

    bool parse_ipv6(const char* text, Destination* destination) override {
        // Numeric only: this never asks a resolver, and it reads the zone of "fe80::1%12".
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
        struct addrinfo* found = nullptr;
        if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) {
            return false;
        }
        const struct sockaddr_in6* in6 =
            reinterpret_cast<const struct sockaddr_in6*>(found->ai_addr);
        destination->family = Family::kIpv6;
        std::memcpy(destination->ipv6, &in6->sin6_addr, sizeof destination->ipv6);
        destination->scope_id = in6->sin6_scope_id;
        freeaddrinfo(found);
        return true;
    }

    bool lookup_host6(const char* name, Destination* destination) override {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET6;
        struct addrinfo* found = nullptr;
        const int result = getaddrinfo(name, nullptr, &hints, &found);
        if (result != 0 || found == nullptr) {
            // getaddrinfo() answers with the Winsock numbers themselves (EAI_NONAME is
            // WSAHOST_NOT_FOUND).
            last_error_ = result != 0 ? result : WSANO_DATA;
            return false;
        }
        const struct sockaddr_in6* in6 =
            reinterpret_cast<const struct sockaddr_in6*>(found->ai_addr);
        std::memcpy(destination->ipv6, &in6->sin6_addr, sizeof destination->ipv6);
        destination->family = Family::kIpv6;
        destination->scope_id = 0;
        freeaddrinfo(found);
        return true;
    }

    void destination_text(const Destination& destination, char* buffer, size_t size) override {
        buffer[0] = '\0';
        if (destination.family == Family::kLocal) {
            std::snprintf(buffer, size, "%s", destination.path);
            return;
        }
        if (destination.family == Family::kIpv4) {
            struct in_addr in;
            in.s_addr = destination.ipv4;
            if (inet_ntop(AF_INET, &in, buffer, size) == nullptr) {
                buffer[0] = '\0';
            }
            return;
        }
        struct in6_addr in6;
        std::memcpy(&in6, destination.ipv6, sizeof destination.ipv6);
        if (inet_ntop(AF_INET6, &in6, buffer, size) == nullptr) {
            buffer[0] = '\0';
            return;
        }
        // Windows names an IPv6 zone by its interface number.
        if (destination.scope_id != 0) {
            size_t used = std::strlen(buffer);
            std::snprintf(buffer + used, size - used, "%%%lu",
                          static_cast<unsigned long>(destination.scope_id));
        }
    }

    bool can(Ability) override {
        // wine has no AF_UNIX, and Windows' own Unix sockets take no datagrams; TLS would be
        // Schannel's, which this build does not have.
        return false;
    }

    bool start_sockets() override {
        // Version 1.1, and only exactly that: a library that grants another is stopped again.
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            return false;
        }
        if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != LOBYTE(data.wVersion)) {
            WSACleanup();
            return false;
        }
        return true;
    }
    void stop_sockets() override {
        // Each sender of run_together() ends with a stop of its own, but Winsock is one per
        // process: stopped under the others, it would take their sockets with it. The stop
        // then waits for the last of them.
        if (together_ > 0) {
            stop_pending_ = true;
            return;
        }
        WSACleanup();
    }

    int open_socket(Family family, bool stream) override {
        if (family == Family::kLocal) {
            last_error_ = WSAEAFNOSUPPORT;
            return -1;
        }
        SOCKET handle = socket(family == Family::kIpv4 ? AF_INET : AF_INET6,
                               stream ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (handle == INVALID_SOCKET) {
            last_error_ = WSAGetLastError();
            return -1;
        }
        // Not inherited by a process that the run might start.
        SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
        // A peer that stops reading must not hold the tool forever: the send then fails.
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO,
                   reinterpret_cast<const char*>(&kSocketTimeoutMs), sizeof kSocketTimeoutMs);
        return static_cast<int>(handle);
    }

    bool connect_socket(int handle, const Destination& destination) override {
        if (handle < 0) {
            // Keep the error of the socket call: it says why there is nothing to connect.
            return false;
        }
        struct sockaddr_storage peer;
        const int peer_size = socket_address(destination, &peer);
        if (peer_size == 0) {
            last_error_ = WSAEAFNOSUPPORT;
            return false;
        }
        if (connect(as_socket(handle), reinterpret_cast<struct sockaddr*>(&peer), peer_size) != 0) {
            last_error_ = WSAGetLastError();
            return false;
        }
        return true;
    }

    bool local_address(int handle, Destination* local) override {
        struct sockaddr_storage own;
        int size = sizeof own;
        if (getsockname(as_socket(handle), reinterpret_cast<struct sockaddr*>(&own), &size) != 0) {
            last_error_ = WSAGetLastError();
            return false;
        }
        if (own.ss_family == AF_INET) {
            const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&own);
            local->family = Family::kIpv4;
            local->ipv4 = in->sin_addr.s_addr;
            local->port = ntohs(in->sin_port);
            return true;
        }
        if (own.ss_family == AF_INET6) {
            const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(&own);
            local->family = Family::kIpv6;
            std::memcpy(local->ipv6, &in6->sin6_addr, sizeof local->ipv6);
            local->scope_id = in6->sin6_scope_id;
            local->port = ntohs(in6->sin6_port);
            return true;
        }
        last_error_ = WSAEAFNOSUPPORT;
        return false;
    }

    bool send_all(int handle, const char* data, size_t length) override {
        // The send timeout bounds each call, the deadline the whole record.
        const uint64_t deadline_ns = deadline_in_ns(kSocketTimeoutNs);
        size_t sent = 0;
        while (sent < length) {
            const int piece =
                length - sent > 0x40000000 ? 0x40000000 : static_cast<int>(length - sent);
            const int result = send(as_socket(handle), data + sent, piece, 0);
            if (result == SOCKET_ERROR) {
                last_error_ = WSAGetLastError();
                return false;
            }
            sent += static_cast<size_t>(result);
            if (sent < length && monotonic_now_ns() >= deadline_ns) {
                last_error_ = WSAETIMEDOUT;
                return false;
            }
        }
        return true;
    }

    void close_socket(int handle) override { closesocket(as_socket(handle)); }

    SendEnd send_stream(int handle, const char* data, size_t length, SendWatch& watch,
                        size_t* written) override {
        const uint64_t deadline_ns = deadline_in_ns(kSocketTimeoutNs);
        NonBlocking mode(handle);
        *written = 0;
        while (*written < length) {
            const size_t left = length - *written;
            const int piece = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
            const int result = send(as_socket(handle), data + *written, piece, 0);
            if (result > 0) {
                *written += static_cast<size_t>(result);
                continue;
            }
            SendEnd waited = wait_after(handle, result, deadline_ns, watch);
            if (waited != SendEnd::kDone) {
                return waited;
            }
        }
        return SendEnd::kDone;
    }

    long receive(int handle, char* buffer, size_t size, uint64_t deadline_ns) override {
        NonBlocking mode(handle);
        for (;;) {
            Wait waited = wait_for_descriptor(handle, false, deadline_ns);
            if (waited == Wait::kTimedOut) {
                return kReceiveTimeout;
            }
            if (waited == Wait::kFailed) {
                last_error_ = WSAGetLastError();
                return -1;
            }
            const int length = recv(as_socket(handle), buffer,
                                    size > 0x40000000 ? 0x40000000 : static_cast<int>(size), 0);
            if (length >= 0) {
                return length;
            }
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
                last_error_ = error;
                return -1;
            }
        }
    }

    SendEnd send_datagrams(int handle, const char* data, const size_t* ends, size_t count,
                           SendWatch& watch, size_t* sent) override {
        // Winsock has no call for many datagrams: one send each, the same datagrams.
        const uint64_t deadline_ns = deadline_in_ns(kSocketTimeoutNs);
        NonBlocking mode(handle);
        *sent = 0;
        while (*sent < count) {
            const size_t start = *sent == 0 ? 0 : ends[*sent - 1];
            const int result =
                send(as_socket(handle), data + start, static_cast<int>(ends[*sent] - start), 0);
            if (result >= 0) {
                ++*sent;
                continue;
            }
            SendEnd waited = wait_after(handle, result, deadline_ns, watch);
            if (waited != SendEnd::kDone) {
                return waited;
            }
        }
        return SendEnd::kDone;
    }

    bool unacknowledged_bytes(int, uint64_t*) override {
        // Winsock does not say what the peer has acknowledged: everything written since the
        // last answer is in doubt.
        last_error_ = WSAEOPNOTSUPP;
        return false;
    }

    bool peer_closed(int handle) override { return peer_hung_up(handle); }

    PeerState peer_state(int handle) override {
        NonBlocking mode(handle);
        char byte = 0;
        const int peeked = recv(as_socket(handle), &byte, 1, MSG_PEEK);
        if (peeked == 0) {
            return PeerState::kEnded;
        }
        if (peeked < 0) {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
                last_error_ = error;
                return PeerState::kReset;
            }
        }
        return PeerState::kOpen;
    }

    StreamClose finish_stream(int handle) override {
        // Winsock does not say what the peer has acknowledged, so there is nothing to wait
        // for: a peer that has already ended its side may not have taken everything.
        const PeerState peer = peer_state(handle);
        if (peer == PeerState::kReset) {
            return StreamClose::kReset;
        }
        if (peer == PeerState::kEnded) {
            return StreamClose::kClosedEarly;
        }
        // A receiver reads to the end of what was sent and then ends its side; one that throws
        // records away unread resets the connection instead.
        shutdown(as_socket(handle), SD_SEND);
        return StreamClose::kWell;
    }

    StreamClose await_stream_end(int handle, uint64_t deadline_ns) override {
        NonBlocking mode(handle);
        for (;;) {
            const Wait waited = wait_for_descriptor(handle, false, deadline_ns);
            if (waited == Wait::kTimedOut) {
                return StreamClose::kWell;
            }
            if (waited == Wait::kFailed) {
                last_error_ = WSAGetLastError();
                return StreamClose::kReset;
            }
            char scratch[4096];
            const int got = recv(as_socket(handle), scratch, sizeof scratch, 0);
            if (got == 0) {
                return StreamClose::kWell;
            }
            if (got < 0) {
                const int error = WSAGetLastError();
                if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
                    last_error_ = error;
                    return StreamClose::kReset;
                }
            }
        }
    }

    bool can_segment(int) override { return false; }

    SegmentSend send_segments(int, const char*, size_t, size_t, SendWatch&) override {
        return SegmentSend::kRefused;
    }

    bool reserve_descriptors(size_t) override {
        // Windows sets no limit on the sockets of a process.
        return true;
    }

    void run_together(size_t count, void (*task)(void*, size_t), void* context) override {
        ++together_;
        Together* together = static_cast<Together*>(std::calloc(count, sizeof(Together)));
        if (together == nullptr) {
            // No room to go at once: one after the other.
            for (size_t i = 0; i < count; ++i) {
                task(context, i);
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                together[i] = {task, context, i, nullptr};
                together[i].thread = CreateThread(nullptr, 0, run_one, &together[i], 0, nullptr);
                if (together[i].thread == nullptr) {
                    task(context, i);
                }
            }
            for (size_t i = 0; i < count; ++i) {
                if (together[i].thread != nullptr) {
                    WaitForSingleObject(together[i].thread, INFINITE);
                    CloseHandle(together[i].thread);
                }
            }
            std::free(together);
        }
        if (--together_ == 0 && stop_pending_.exchange(false)) {
            WSACleanup();
        }
    }

    uint64_t monotonic_ns() override { return monotonic_now_ns(); }

    uint64_t realtime_ns() override { return realtime_now_ns(); }

    bool random_bytes(unsigned char* buffer, size_t size) override {
        if (BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            last_error_ = static_cast<int>(GetLastError());
            return false;
        }
        return true;
    }

    void sleep_ns(uint64_t nanoseconds) override { sleep_for_ns(nanoseconds); }

    bool stderr_is_terminal() override {
        DWORD mode;
        return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }
    void status_line_shown(bool shown) override { terminal_status_line_shown(shown); }

    bool stdin_is_keyboard() override { return terminal_is_standard_input(); }

    int open_input(const char* path) override {
        if (std::strcmp(path, "-") == 0) {
            if (_get_osfhandle(0) == -1 || GetStdHandle(STD_INPUT_HANDLE) == nullptr) {
                last_error_ = EBADF;
                return -1;
            }
            // The bytes as they are, as on any other system: no CR LF folding, no Ctrl-Z end.
            _setmode(0, _O_BINARY);
            return 0;
        }
        const int handle = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (handle < 0) {
            last_error_ = errno;
            return handle;
        }
        struct _stat64 status;
        if (_fstat64(handle, &status) == 0 && (status.st_mode & _S_IFDIR) != 0) {
            _close(handle);
            last_error_ = EISDIR;
            return -1;
        }
        return handle;
    }

    long read_input(int handle, char* buffer, size_t size, int timeout_ms) override {
        // Waiting first lets the caller send what it holds while a pipe is idle, and notice a
        // key or the end of --duration meanwhile; a file is always ready.
        if (!input_ready(handle, timeout_ms)) {
            return kInputIdle;
        }
        // The system's read, not the C runtime's: that one keeps an end of file it met once
        // (under wine), so a followed file that grows would never be read again.
        DWORD length = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(handle)), buffer,
                      size > 0x40000000 ? 0x40000000u : static_cast<DWORD>(size), &length,
                      nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone reads as its end.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                return 0;
            }
            // In the C runtime's numbers, which the diagnostics word.
            last_error_ = EIO;
            return -1;
        }
        return static_cast<long>(length);
    }

    void close_input(int handle) override {
        if (handle > 0) {
            _close(handle);
        }
    }

    void keyboard_begin() override { terminal_keyboard_begin(); }
    void keyboard_end() override { terminal_keyboard_end(); }
    bool key_waiting() override { return terminal_key_waiting(); }
    void read_key() override { terminal_read_key(); }

  private:
    // True when a read of `handle` would not block; false when its wait of `timeout_ms` (-1:
    // no bound) is over with nothing. A pipe is looked at in steps, since nothing can wait
    // on it.
    static bool input_ready(int handle, int timeout_ms) {
        HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
        const DWORD type = GetFileType(file);
        if (type == FILE_TYPE_CHAR) {
            DWORD mode;
            if (GetConsoleMode(file, &mode)) {
                const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
                return WaitForSingleObject(file, wait) == WAIT_OBJECT_0;
            }
            return true;
        }
        if (type != FILE_TYPE_PIPE) {
            return true;
        }
        const uint64_t deadline_ns =
            timeout_ms < 0 ? UINT64_MAX
                           : deadline_in_ns(static_cast<uint64_t>(timeout_ms) * kNsPerMs);
        for (;;) {
            DWORD waiting = 0;
            // A failed look is the end of the pipe (or an error), which the read then tells.
            if (!PeekNamedPipe(file, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0) {
                return true;
            }
            const uint64_t now_ns = monotonic_now_ns();
            if (now_ns >= deadline_ns) {
                return false;
            }
            const uint64_t left_ms = (deadline_ns - now_ns + kNsPerMs - 1) / kNsPerMs;
            Sleep(left_ms < kPipeLookMs ? static_cast<DWORD>(left_ms) : kPipeLookMs);
        }
    }

    // After a call that moved nothing: kFailed for an error other than a full buffer, else
    // the end of a wait for room.
    SendEnd wait_after(int handle, int result, uint64_t deadline_ns, SendWatch& watch) {
        if (result < 0) {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
                last_error_ = error;
                return SendEnd::kFailed;
            }
        }
        const uint64_t now_ns = monotonic_now_ns();
        if (now_ns >= deadline_ns) {
            last_error_ = WSAETIMEDOUT;
            return SendEnd::kFailed;
        }
        wait_for_descriptor(handle, true, end_of_slice(now_ns, deadline_ns));
        return watch.stop_waiting() ? SendEnd::kStopped : SendEnd::kDone;
    }

    // Set by the loops of several connections at once.
    std::atomic<int> last_error_{0};
    // Runs of run_together() going on, and a stop_sockets() that waits for their end.
    std::atomic<int> together_{0};
    std::atomic<bool> stop_pending_{false};
};

// At namespace scope, not a function-local static: that would be guarded by the C++
// runtime's thread-safe initialisation; nothing asks for the platform before main().
WindowsPlatform g_platform;

}  // namespace

Platform& system_platform() {
    return g_platform;
}

}  // namespace vesp

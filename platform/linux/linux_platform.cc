// The platform on Linux: stdio, BSD sockets, the resolver, the services database; the
// keyboard is in terminal_keyboard.cc, the clock and its waits in clock.cc.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/linux/socket_address.h"
#include "platform/local_time.h"
#include "platform/platform.h"
#include "platform/terminal_keyboard.h"

namespace vesp {
namespace {

static_assert(kHostNotFoundError == HOST_NOT_FOUND, "the resolver's own number");
static_assert(kNoAddressError == NO_DATA, "the resolver's own number");

// How long a connect or a send may go without progress before it fails.
constexpr struct timeval kSocketTimeout = {static_cast<time_t>(kPeerWaitNs / kNsPerSecond), 0};

// A byte buffer on malloc that can grow; data() is null when the first allocation failed.
// Not std::vector, so that the binary needs no C++ runtime support for exceptions, which
// would be set up at every start.
class ByteBuffer {
  public:
    explicit ByteBuffer(size_t size)
        : data_(static_cast<char*>(std::malloc(size))), size_(data_ != nullptr ? size : 0) {}
    ~ByteBuffer() { std::free(data_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() { return data_; }
    size_t size() const { return size_; }
    // False, with the buffer as it was, when there is no memory for `size` bytes.
    bool grow(size_t size) {
        char* bigger = static_cast<char*>(std::realloc(data_, size));
        if (bigger == nullptr) {
            return false;
        }
        data_ = bigger;
        size_ = size;
        return true;
    }

  private:
    char* data_;
    size_t size_;
};

// Datagrams handed to the kernel in one sendmmsg call.
constexpr size_t kDatagramsPerCall = 64;

// A standard descriptor that the caller left closed would go to the next descriptor opened,
// the socket, and the text meant for that stream would go onto the wire or into a dead
// connection. Holding each closed one on /dev/null keeps the socket above them.
// Returns true when standard input was one of them.
// One task of run_together() and its thread.
struct Together {
    void (*task)(void*, size_t);
    void* context;
    size_t index;
    pthread_t thread;
    bool started;
};

void* run_one(void* argument) {
    Together* together = static_cast<Together*>(argument);
    together->task(together->context, together->index);
    return nullptr;
}

// The lowest free descriptor, which dup() hands out: new descriptors are numbered from there.
int lowest_free_descriptor() {
    int probe = dup(0);
    if (probe < 0) {
        probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (probe >= 0) {
        close(probe);
    }
    return probe < 0 ? 2 : probe;
}

bool hold_standard_descriptors() {
    bool input_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        // open() takes the lowest free descriptor, and every lower one is open by now.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            input_closed = input_closed || fd == 0;
            if (open("/dev/null", O_RDWR) != fd) {
                break;
            }
        }
    }
    return input_closed;
}

class LinuxPlatform : public Platform {
  public:
    LinuxPlatform() {
        input_closed_ = hold_standard_descriptors();
        // A reader that went away (vesp ... | head -1) makes writes fail, not end the run:
        // the exit status must still tell how the send went.
        signal(SIGPIPE, SIG_IGN);
    }

    void write_out(std::string_view text) override {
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
        struct servent entry;
        struct servent* found = nullptr;
        char buffer[1024];
        if (getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr) {
            return false;
        }
        *port_network = static_cast<uint16_t>(found->s_port);
        return true;
    }

    uint32_t parse_ipv4(const char* text) override { return inet_addr(text); }

    bool lookup_host(const char* name, uint32_t* address) override {
        return first_address(name, AF_INET, address);
    }

    int last_error() override { return last_error_; }

    bool local_host_name(char* buffer, size_t size) override {
        if (gethostname(buffer, size) != 0) {
            return false;
        }
        buffer[size - 1] = '\0';
        return true;
    }

    void local_timestamp(char* buffer, size_t size) override {
        format_local_time(time(nullptr), buffer, size);
    }

    void local_timestamp_rfc3339(char* buffer, size_t size) override {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        format_local_time_rfc3339(now.tv_sec, static_cast<long>(now.tv_nsec / 1000), buffer, size);
    }

    bool parse_ipv6(const char* text, Destination* destination) override {
        // Numeric only: this never asks a resolver, and it reads the zone of "fe80::1%lo".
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
        if (!first_address(name, AF_INET6, destination->ipv6)) {
            return false;
        }
        destination->family = Family::kIpv6;
        destination->scope_id = 0;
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
            if (inet_ntop(AF_INET, &in, buffer, static_cast<socklen_t>(size)) == nullptr) {
                buffer[0] = '\0';
            }
            return;
        }
        if (inet_ntop(AF_INET6, destination.ipv6, buffer, static_cast<socklen_t>(size)) ==
            nullptr) {
            buffer[0] = '\0';
            return;
        }
        char zone[IF_NAMESIZE];
        if (destination.scope_id != 0 && if_indextoname(destination.scope_id, zone) != nullptr) {
            size_t used = std::strlen(buffer);
            std::snprintf(buffer + used, size - used, "%%%s", zone);
        }
    }

    bool can(Ability) override { return true; }

    bool start_sockets() override { return true; }
    void stop_sockets() override {}

    int open_socket(Family family, bool stream) override {
        static constexpr int kDomains[] = {AF_INET, AF_INET6, AF_UNIX};
        int handle = socket(kDomains[static_cast<int>(family)],
                            (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (handle < 0) {
            last_error_ = errno;
            return handle;
        }
        // A peer that stops reading, or a connect that is never answered, must not hold the
        // tool forever: on Linux this bounds connect() as well as send(), which then fail.
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
        return handle;
    }

    bool connect_socket(int handle, const Destination& destination) override {
        if (handle < 0) {
            // Keep the error of the socket call: it says why there is nothing to connect.
            return false;
        }
        struct sockaddr_storage peer;
        socklen_t peer_size = socket_address(destination, &peer);
        if (peer_size == 0) {
            last_error_ = ENAMETOOLONG;
            return false;
        }
        int result;
        do {
            result = connect(handle, reinterpret_cast<struct sockaddr*>(&peer), peer_size);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            last_error_ = errno;
            return false;
        }
        return true;
    }

    bool local_address(int handle, Destination* local) override {
        struct sockaddr_storage own;
        socklen_t size = sizeof own;
        if (getsockname(handle, reinterpret_cast<struct sockaddr*>(&own), &size) != 0) {
            last_error_ = errno;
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
        last_error_ = EAFNOSUPPORT;
        return false;
    }

    bool send_all(int handle, const char* data, size_t length) override {
        // The send timeout bounds each call, the deadline the whole record: a short send
        // (a signal, or the timeout part way) is finished, but a peer that takes a few
        // bytes at a time cannot hold the tool without bound.
        const uint64_t deadline_ns =
            deadline_in_ns(static_cast<uint64_t>(kSocketTimeout.tv_sec) * kNsPerSecond);
        size_t sent = 0;
        while (sent < length) {
            // MSG_NOSIGNAL: a peer that closed the connection is an error to report, not a
            // SIGPIPE that kills us silently.
            ssize_t result = send(handle, data + sent, length - sent, MSG_NOSIGNAL);
            if (result < 0 && errno != EINTR) {
                last_error_ = errno;
                return false;
            }
            if (result > 0) {
                sent += static_cast<size_t>(result);
            }
            if (sent < length && monotonic_now_ns() >= deadline_ns) {
                last_error_ = ETIMEDOUT;
                return false;
            }
        }
        return true;
    }

    void close_socket(int handle) override {
        if (handle == refusals_kept_) {
            refusals_kept_ = -1;
        }
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        close(handle);
    }

    SendEnd send_stream(int handle, const char* data, size_t length, SendWatch& watch,
                        size_t* written) override {
        const uint64_t deadline_ns =
            deadline_in_ns(static_cast<uint64_t>(kSocketTimeout.tv_sec) * kNsPerSecond);
        *written = 0;
        while (*written < length) {
            // MSG_DONTWAIT: a peer that takes nothing is waited for in poll(), in slices, so
            // that a key or the end of --duration is seen meanwhile.
            ssize_t result =
                send(handle, data + *written, length - *written, MSG_NOSIGNAL | MSG_DONTWAIT);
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
        for (;;) {
            Wait waited = wait_for_answer(handle, false, deadline_ns);
            if (waited == Wait::kTimedOut) {
                return kReceiveTimeout;
            }
            if (waited == Wait::kFailed) {
                last_error_ = errno;
                return -1;
            }
            // MSG_DONTWAIT: the poll said ready, but a socket that another reader emptied
            // must not block past the deadline.
            ssize_t length = recv(handle, buffer, size, MSG_DONTWAIT);
            if (length >= 0) {
                return static_cast<long>(length);
            }
            if (errno != EINTR && errno != EAGAIN) {
                last_error_ = errno;
                return -1;
            }
        }
    }

    SendEnd send_datagrams(int handle, const char* data, const size_t* ends, size_t count,
                           SendWatch& watch, size_t* sent) override {
        // One system call for many datagrams: on loopback the call itself costs about as much
        // as moving a small datagram, so this is what keeps up with a C program's send loop.
        const uint64_t deadline_ns =
            deadline_in_ns(static_cast<uint64_t>(kSocketTimeout.tv_sec) * kNsPerSecond);
        const bool queues_refusals = keep_refusals(handle);
        struct mmsghdr messages[kDatagramsPerCall];
        struct iovec pieces[kDatagramsPerCall];
        *sent = 0;
        while (*sent < count) {
            size_t batch = count - *sent < kDatagramsPerCall ? count - *sent : kDatagramsPerCall;
            std::memset(messages, 0, sizeof(messages[0]) * batch);
            for (size_t i = 0; i < batch; ++i) {
                size_t index = *sent + i;
                size_t start = index == 0 ? 0 : ends[index - 1];
                pieces[i].iov_base = const_cast<char*>(data + start);
                pieces[i].iov_len = ends[index] - start;
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int result = sendmmsg(handle, messages, static_cast<unsigned>(batch),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
            if (result > 0) {
                *sent += static_cast<size_t>(result);
                // A call that stops short took an error for the datagram after the last one
                // sent, and returned no error: a refusal (an ICMP error for an earlier
                // datagram) is then only in the error queue. Anything else is retried.
                if (static_cast<size_t>(result) < batch && queues_refusals &&
                    refusal_queued(handle)) {
                    return SendEnd::kFailed;
                }
                continue;
            }
            SendEnd waited = wait_after(handle, result, deadline_ns, watch);
            if (waited != SendEnd::kDone) {
                return waited;
            }
        }
        return SendEnd::kDone;
    }

    bool unacknowledged_bytes(int handle, uint64_t* bytes) override {
        // TCP: written but not yet acknowledged, also after a reset; a local stream: written
        // but not yet read.
        int held = 0;
        if (ioctl(handle, SIOCOUTQ, &held) != 0 || held < 0) {
            last_error_ = errno;
            return false;
        }
        *bytes = static_cast<uint64_t>(held);
        return true;
    }

    bool peer_closed(int handle) override { return peer_hung_up(handle); }

    PeerState peer_state(int handle) override {
        // poll(), not a peek: bytes of the peer's still unread (a TLS server's session tickets)
        // would come before its end.
        struct pollfd entry = {handle, POLLRDHUP, 0};
        if (poll(&entry, 1, 0) != 1) {
            return PeerState::kOpen;
        }
        if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
            return PeerState::kReset;
        }
        return (entry.revents & POLLRDHUP) != 0 ? PeerState::kEnded : PeerState::kOpen;
    }

    StreamClose finish_stream(int handle) override {
        const uint64_t timeout_ns = static_cast<uint64_t>(kSocketTimeout.tv_sec) * kNsPerSecond;
        uint64_t deadline_ns = monotonic_now_ns() + timeout_ns;
        uint64_t pause_ns = 100000;
        long held_before = -1;
        for (;;) {
            int held = 0;
            if (ioctl(handle, SIOCOUTQ, &held) != 0) {
                last_error_ = errno;
                return StreamClose::kReset;
            }
            const PeerState peer = peer_state(handle);
            if (peer == PeerState::kReset) {
                return StreamClose::kReset;
            }
            if (peer == PeerState::kEnded) {
                // Ended after it took every byte, it has them all; before, it drops the rest.
                return held > 0 ? StreamClose::kClosedEarly : StreamClose::kWell;
            }
            if (held == 0) {
                break;
            }
            const uint64_t now_ns = monotonic_now_ns();
            if (held_before >= 0 && held < held_before) {
                deadline_ns = now_ns + timeout_ns;
            }
            held_before = held;
            if (now_ns >= deadline_ns) {
                return StreamClose::kNotTaken;
            }
            sleep_for_ns(pause_ns);
            pause_ns = pause_ns < 10000000 ? pause_ns * 2 : pause_ns;
        }
        // A receiver reads to the end of what was sent and then ends its side; one that throws
        // records away unread resets the connection instead.
        shutdown(handle, SHUT_WR);
        return StreamClose::kWell;
    }

    StreamClose await_stream_end(int handle, uint64_t deadline_ns) override {
        for (;;) {
            Wait waited = wait_for_descriptor(handle, false, deadline_ns);
            if (waited == Wait::kTimedOut) {
                return StreamClose::kWell;
            }
            if (waited == Wait::kFailed) {
                last_error_ = errno;
                return StreamClose::kReset;
            }
            char scratch[4096];
            const ssize_t got = recv(handle, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got == 0) {
                return StreamClose::kWell;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                last_error_ = errno;
                return StreamClose::kReset;
            }
        }
    }

    bool can_segment(int handle) override {
        // Kernels before 4.18 know no UDP_SEGMENT and answer ENOPROTOOPT.
        int size = 0;
        socklen_t length = sizeof size;
        return getsockopt(handle, SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
    }

    SegmentSend send_segments(int handle, const char* data, size_t length, size_t segment,
                              SendWatch& watch) override {
        // The segment size goes with this send only (a control message), not as a socket
        // option, so that a send of one datagram stays exactly that.
        union {
            char bytes[CMSG_SPACE(sizeof(uint16_t))];
            struct cmsghdr align;
        } control;
        std::memset(&control, 0, sizeof control);
        struct iovec piece = {const_cast<char*>(data), length};
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t size = static_cast<uint16_t>(segment);
        std::memcpy(CMSG_DATA(header), &size, sizeof size);
        const uint64_t deadline_ns =
            deadline_in_ns(static_cast<uint64_t>(kSocketTimeout.tv_sec) * kNsPerSecond);
        for (;;) {
            ssize_t result = sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (result >= 0) {
                return SegmentSend::kSent;
            }
            // The kernel's answers for "no offload here": no UDP_SEGMENT at all, a device
            // without checksum offload, or a segment the path cannot carry (EMSGSIZE past
            // the route's MTU, where one datagram alone would be fragmented). Nothing went.
            if (errno == ENOPROTOOPT || errno == EIO || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EMSGSIZE) {
                return SegmentSend::kRefused;
            }
            SendEnd waited = wait_after(handle, static_cast<long>(result), deadline_ns, watch);
            if (waited != SendEnd::kDone) {
                return waited == SendEnd::kFailed ? SegmentSend::kFailed : SegmentSend::kStopped;
            }
        }
    }

    bool reserve_descriptors(size_t count) override {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            last_error_ = errno;
            return false;
        }
        // Descriptors are handed out lowest first, so the new ones are numbered from the
        // lowest free one on.
        const rlim_t needed = static_cast<rlim_t>(lowest_free_descriptor()) + count;
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
                last_error_ = EMFILE;
                return false;
            }
            limit.rlim_cur = needed;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                last_error_ = errno;
                return false;
            }
        }
        return true;
    }

    void run_together(size_t count, void (*task)(void*, size_t), void* context) override {
        // On malloc, and POSIX threads rather than std::thread, so that the binary keeps
        // needing none of the C++ runtime's exception support.
        Together* together = static_cast<Together*>(std::calloc(count, sizeof(Together)));
        if (together == nullptr) {
            // No room to go at once: one after the other.
            for (size_t i = 0; i < count; ++i) {
                task(context, i);
            }
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            together[i] = {task, context, i, {}, false};
            together[i].started =
                pthread_create(&together[i].thread, nullptr, run_one, &together[i]) == 0;
            if (!together[i].started) {
                task(context, i);
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (together[i].started) {
                pthread_join(together[i].thread, nullptr);
            }
        }
        std::free(together);
    }

    uint64_t monotonic_ns() override { return monotonic_now_ns(); }

    uint64_t realtime_ns() override { return realtime_now_ns(); }

    bool random_bytes(unsigned char* buffer, size_t size) override {
        size_t filled = 0;
        while (filled < size) {
            // The urandom pool: never blocks once the system has booted.
            ssize_t got = getrandom(buffer + filled, size - filled, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                last_error_ = got < 0 ? errno : EIO;
                return false;
            }
            filled += static_cast<size_t>(got);
        }
        return true;
    }

    void sleep_ns(uint64_t nanoseconds) override { sleep_for_ns(nanoseconds); }

    bool stderr_is_terminal() override { return isatty(2) == 1; }
    void status_line_shown(bool shown) override { terminal_status_line_shown(shown); }

    bool stdin_is_keyboard() override { return terminal_is_standard_input(); }

    int open_input(const char* path) override {
        if (std::strcmp(path, "-") == 0) {
            if (input_closed_) {
                // What stands there is our /dev/null, not the caller's input.
                last_error_ = EBADF;
                return -1;
            }
            return 0;
        }
        int handle;
        // O_NONBLOCK: a FIFO without a writer would block open() without bound; the reads
        // wait in poll() instead.
        do {
            handle = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            last_error_ = errno;
            return handle;
        }
        struct stat status;
        if (fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
            close(handle);
            last_error_ = EISDIR;
            return -1;
        }
        return handle;
    }

    long read_input(int handle, char* buffer, size_t size, int timeout_ms) override {
        // Waiting first lets the caller send what it holds while a pipe is idle (tail -f),
        // and notice a key or the end of --duration meanwhile; a file is always ready.
        const uint64_t deadline_ns =
            timeout_ms < 0 ? UINT64_MAX
                           : deadline_in_ns(static_cast<uint64_t>(timeout_ms) * kNsPerMs);
        if (wait_for_descriptor(handle, false, deadline_ns) == Wait::kTimedOut) {
            return kInputIdle;
        }
        ssize_t length;
        do {
            length = read(handle, buffer, size);
        } while (length < 0 && errno == EINTR);
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return kInputIdle;
        }
        if (length < 0) {
            last_error_ = errno;
            return -1;
        }
        return static_cast<long>(length);
    }

    void close_input(int handle) override {
        if (handle > 0) {
            close(handle);
        }
    }

    void keyboard_begin() override { terminal_keyboard_begin(); }
    void keyboard_end() override { terminal_keyboard_end(); }
    bool key_waiting() override { return terminal_key_waiting(); }
    void read_key() override { terminal_read_key(); }

  private:
    static bool would_block(int error) {
        return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
    }

    // After a call that moved nothing: kFailed for an error other than a full buffer, else
    // the end of a wait for room.
    SendEnd wait_after(int handle, long result, uint64_t deadline_ns, SendWatch& watch) {
        if (result < 0 && !would_block(errno)) {
            last_error_ = errno;
            return SendEnd::kFailed;
        }
        return wait_writable(handle, deadline_ns, watch);
    }

    // Waits up to one slice for room on `handle`, then asks the watch; kFailed once the
    // deadline has passed.
    SendEnd wait_writable(int handle, uint64_t deadline_ns, SendWatch& watch) {
        const uint64_t now_ns = monotonic_now_ns();
        if (now_ns >= deadline_ns) {
            last_error_ = ETIMEDOUT;
            return SendEnd::kFailed;
        }
        wait_for_descriptor(handle, true, end_of_slice(now_ns, deadline_ns));
        return watch.stop_waiting() ? SendEnd::kStopped : SendEnd::kDone;
    }

    // Has the kernel queue the ICMP errors of a UDP socket, which a batch may otherwise lose;
    // false for a socket that has no such queue (a local one). Once per socket.
    bool keep_refusals(int handle) {
        if (handle == refusals_kept_) {
            return true;
        }
        const int on = 1;
        if (setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
            return false;
        }
        // An IPv6 socket takes the IPv4 option for mapped addresses, and needs its own too.
        setsockopt(handle, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        refusals_kept_ = handle;
        return true;
    }

    // True, with last_error_ set to the refusal, when an ICMP error waits in the queue.
    bool refusal_queued(int handle) {
        char control[256];
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            return false;
        }
        last_error_ = ECONNREFUSED;
        for (struct cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
             entry = CMSG_NXTHDR(&message, entry)) {
            if ((entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_RECVERR) ||
                (entry->cmsg_level == IPPROTO_IPV6 && entry->cmsg_type == IPV6_RECVERR)) {
                struct sock_extended_err error;
                std::memcpy(&error, CMSG_DATA(entry), sizeof error);
                last_error_ = static_cast<int>(error.ee_errno);
            }
        }
        return true;
    }

    // The first address of `family` (AF_INET: 4 bytes, AF_INET6: 16) that the resolver
    // knows for `name`, into `address`; false with last_error_ set when it has none.
    bool first_address(const char* name, int family, void* address) {
        struct hostent entry;
        struct hostent* found = nullptr;
        int lookup_error = 0;
        ByteBuffer buffer(1024);
        if (buffer.data() == nullptr) {
            last_error_ = ENOMEM;
            return false;
        }
        const int length = family == AF_INET ? 4 : 16;
        int result;
        // The answer may need more room than the first buffer; stop growing at 1 MiB.
        do {
            result = family == AF_INET ? gethostbyname_r(name, &entry, buffer.data(), buffer.size(),
                                                         &found, &lookup_error)
                                       : gethostbyname2_r(name, family, &entry, buffer.data(),
                                                          buffer.size(), &found, &lookup_error);
        } while (result == ERANGE && buffer.size() < (1u << 20) && buffer.grow(buffer.size() * 2));
        if (result == 0 && found != nullptr && found->h_addrtype == family &&
            found->h_length == length && found->h_addr_list[0] != nullptr) {
            std::memcpy(address, found->h_addr_list[0], static_cast<size_t>(length));
            return true;
        }
        if (found == nullptr && lookup_error > 0) {
            last_error_ = lookup_error;
        } else {
            // NETDB_INTERNAL: the reason is in errno, or the answer held no such address.
            last_error_ = result > 0 ? result : (errno > 0 ? errno : NO_DATA);
        }
        return false;
    }

    // Set by the loops of several connections at once.
    std::atomic<int> last_error_{0};
    int refusals_kept_ = -1;     // the socket that queues its ICMP errors
    bool input_closed_ = false;  // standard input was closed when the run began
};

// At namespace scope, not a function-local static: that would be guarded by the C++
// runtime's thread-safe initialisation, whose error path pulls in exception support. It is
// made before main(), so before any thread of a run starts, and nothing asks for it sooner.
LinuxPlatform g_platform;

}  // namespace

Platform& system_platform() {
    return g_platform;
}

}  // namespace vesp

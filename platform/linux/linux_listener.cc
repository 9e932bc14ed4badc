// The listener on Linux: non-blocking sockets, recvmmsg, poll, stat, signalfd.
#include <errno.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/linux/socket_address.h"
#include "platform/listener.h"

namespace vesp {
namespace {

// Connections waiting to be accepted; the kernel caps it at somaxconn.
constexpr int kBacklog = 4096;
// The receive buffer a datagram socket asks for unless told otherwise.
constexpr int kDatagramBuffer = 8 << 20;
// Datagrams read by one recvmmsg call at most.
constexpr size_t kMostDatagrams = 256;

class LinuxListener : public Listener {
  public:
    int listen_at(const Destination& where, bool stream, int receive_buffer) override {
        const int domain = where.family == Family::kIpv4   ? AF_INET
                           : where.family == Family::kIpv6 ? AF_INET6
                                                           : AF_UNIX;
        const int type = (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
        const int handle = socket(domain, type, 0);
        if (handle < 0) {
            last_error_ = errno;
            return -1;
        }
        const int on = 1;
        if (domain != AF_UNIX) {
            // A port left in TIME_WAIT by the check before can be taken again at once.
            setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (domain == AF_INET6) {
            setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        // Datagrams that find the buffer full are lost, so a datagram socket asks for a
        // large one; the kernel caps it at net.core.rmem_max.
        const int buffer = receive_buffer > 0 ? receive_buffer : stream ? 0 : kDatagramBuffer;
        if (buffer > 0) {
            setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        struct sockaddr_storage address;
        const socklen_t size = socket_address(where, &address);
        // bind() of a local socket fails with EADDRINUSE on any existing file, so nothing at
        // the path is ever replaced.
        if (size == 0) {
            last_error_ = ENAMETOOLONG;
        } else if (bind(handle, reinterpret_cast<struct sockaddr*>(&address), size) != 0 ||
                   (stream && listen(handle, kBacklog) != 0)) {
            last_error_ = errno;
        } else {
            return handle;
        }
        close(handle);
        return -1;
    }

    uint16_t bound_port(int handle) override {
        struct sockaddr_storage address;
        socklen_t size = sizeof address;
        if (getsockname(handle, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) {
            return 0;
        }
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
        }
        return 0;
    }

    int accept_connection(int listener) override {
        int handle;
        do {
            handle = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        } while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            last_error_ = errno;
            if (errno == EMFILE || errno == ENFILE) {
                return kNoHandleLeft;
            }
        }
        return handle;
    }

    void raise_handle_limit() override {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    long read_stream(int handle, char* buffer, size_t size) override {
        ssize_t length;
        do {
            length = recv(handle, buffer, size, 0);
        } while (length < 0 && errno == EINTR);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return kNothingYet;
            }
            last_error_ = errno;
            return -1;
        }
        return static_cast<long>(length);
    }

    int read_datagrams(int handle, char* buffer, size_t slot_size, size_t count,
                       size_t* lengths) override {
        if (count > kMostDatagrams) {
            count = kMostDatagrams;
        }
        struct iovec pieces[kMostDatagrams];
        struct mmsghdr messages[kMostDatagrams];
        std::memset(messages, 0, sizeof(struct mmsghdr) * count);
        for (size_t i = 0; i < count; ++i) {
            pieces[i].iov_base = buffer + i * slot_size;
            pieces[i].iov_len = slot_size;
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int received;
        do {
            received =
                recvmmsg(handle, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        } while (received < 0 && errno == EINTR);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return 0;
            }
            last_error_ = errno;
            return -1;
        }
        for (int i = 0; i < received; ++i) {
            lengths[i] = messages[i].msg_len;
        }
        return received;
    }

    uint64_t dropped_datagrams(int handle) override {
        // The socket's own drop counter, up to date at any moment (the one that comes with
        // received datagrams misses the drops after the last of them).
        uint32_t memory[SK_MEMINFO_VARS];
        socklen_t size = sizeof memory;
        if (getsockopt(handle, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
            size <= SK_MEMINFO_DROPS * sizeof memory[0]) {
            return 0;
        }
        return memory[SK_MEMINFO_DROPS];
    }

    int wait_input(const int* handles, size_t count, int timeout_ms, bool* ready) override {
        entries_.resize(count + 1);
        for (size_t i = 0; i < count; ++i) {
            entries_[i] = {handles[i], POLLIN, 0};
        }
        // The interrupt keys end the wait as input on a handle of its own.
        entries_[count] = {signals_, POLLIN, 0};
        const int result = poll(entries_.data(), count + 1, timeout_ms);
        int found = 0;
        for (size_t i = 0; i < count; ++i) {
            ready[i] = result > 0 && entries_[i].revents != 0;
            found += ready[i] ? 1 : 0;
        }
        return found;
    }

    bool threads_safe() const override { return true; }

    int wait_streams(const int* handles, size_t count, int timeout_ms, bool* ready) override {
        // Entries of its own on the stack: other threads wait at the same time.
        constexpr size_t kMostHere = 64;
        struct pollfd here[kMostHere];
        std::vector<struct pollfd> more;
        struct pollfd* entries = here;
        if (count > kMostHere) {
            more.resize(count);
            entries = more.data();
        }
        for (size_t i = 0; i < count; ++i) {
            entries[i] = {handles[i], POLLIN, 0};
        }
        const int result = poll(entries, count, timeout_ms);
        int found = 0;
        for (size_t i = 0; i < count; ++i) {
            ready[i] = result > 0 && entries[i].revents != 0;
            found += ready[i] ? 1 : 0;
        }
        return found;
    }

    void close_handle(int handle) override { close(handle); }

    void remove_socket_file(const char* path) override { unlink(path); }

    void remove_file(const char* path) override { unlink(path); }

    int create_file(const char* path) override {
        const int handle = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        last_error_ = handle < 0 ? errno : 0;
        return handle;
    }

    bool write_file(int handle, const char* data, size_t length) override {
        while (length > 0) {
            const ssize_t wrote = write(handle, data, length);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                last_error_ = wrote < 0 ? errno : EIO;
                return false;
            }
            data += wrote;
            length -= static_cast<size_t>(wrote);
        }
        return true;
    }

    uint64_t realtime_ns() override {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    }

    bool file_identity(const char* path, FileIdentity* identity) override {
        struct stat status;
        return stat(path, &status) == 0 && identify(status, identity);
    }

    bool handle_identity(int handle, FileIdentity* identity) override {
        struct stat status;
        return fstat(handle, &status) == 0 && identify(status, identity);
    }

    void catch_interrupts() override {
        if (signals_ >= 0) {
            return;
        }
        // Blocked and read from a descriptor, the signals need no handler and no flag of
        // the process's own.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }

    bool interrupted() override {
        if (signals_ < 0) {
            return false;
        }
        struct signalfd_siginfo info;
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            interrupted_ = true;
        }
        return interrupted_;
    }

    int last_error() override { return last_error_; }
    const char* error_text(int error) override { return std::strerror(error); }

  private:
    static bool identify(const struct stat& status, FileIdentity* identity) {
        identity->device = static_cast<uint64_t>(status.st_dev);
        identity->inode = static_cast<uint64_t>(status.st_ino);
        identity->size = static_cast<uint64_t>(status.st_size);
        return true;
    }

    std::atomic<int> last_error_{0};
    int signals_ = -1;
    bool interrupted_ = false;
    std::vector<struct pollfd> entries_;
};

}  // namespace

Listener& system_listener() {
    static LinuxListener listener;
    return listener;
}

}  // namespace vesp

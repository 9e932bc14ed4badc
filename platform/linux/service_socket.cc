// The sockets of the metrics service on Linux.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/linux/socket_address.h"
#include "platform/service_socket.h"

namespace vesp {
namespace {

constexpr int kBacklog = 64;

}  // namespace

int ServiceSocket::listen_tcp(const Destination& where) {
    const int domain = where.family == Family::kIpv6 ? AF_INET6 : AF_INET;
    const int handle = socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        error_ = errno;
        return -1;
    }
    const int on = 1;
    // A port left in TIME_WAIT by the run before can be taken again at once.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (domain == AF_INET6) {
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    struct sockaddr_storage address;
    const socklen_t size = socket_address(where, &address);
    if (bind(handle, reinterpret_cast<struct sockaddr*>(&address), size) != 0 ||
        listen(handle, kBacklog) != 0) {
        error_ = errno;
        ::close(handle);
        return -1;
    }
    return handle;
}

uint16_t ServiceSocket::port(int handle) {
    struct sockaddr_storage address;
    socklen_t size = sizeof address;
    if (getsockname(handle, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

int ServiceSocket::accept(int listener) {
    int handle;
    do {
        handle = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        error_ = errno;
    }
    return handle;
}

long ServiceSocket::read(int handle, char* buffer, size_t size) {
    ssize_t length;
    do {
        length = recv(handle, buffer, size, 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kServiceNothingYet;
        }
        error_ = errno;
        return -1;
    }
    return static_cast<long>(length);
}

bool ServiceSocket::write_all(int handle, const char* data, size_t size, int timeout_ms) {
    const uint64_t deadline_ns = deadline_in_ns(static_cast<uint64_t>(timeout_ms) * kNsPerMs);
    size_t written = 0;
    while (written < size) {
        // MSG_NOSIGNAL: a client that went away is a failed write, not a SIGPIPE.
        const ssize_t n = send(handle, data + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = errno;
            return false;
        }
        const uint64_t now_ns = monotonic_now_ns();
        if (now_ns >= deadline_ns) {
            error_ = ETIMEDOUT;
            return false;
        }
        struct pollfd entry = {handle, POLLOUT, 0};
        poll(&entry, 1, static_cast<int>((deadline_ns - now_ns) / kNsPerMs) + 1);
    }
    return true;
}

int ServiceSocket::wait(const int* handles, size_t count, int timeout_ms, bool* ready) {
    struct pollfd entries[kMostWaited];
    count = count < kMostWaited ? count : kMostWaited;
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

void ServiceSocket::close(int handle) {
    ::close(handle);
}

}  // namespace vesp

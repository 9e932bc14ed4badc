// The sockets of the metrics service on Windows: non-blocking Winsock sockets and WSAPoll.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/clock.h"
#include "platform/service_socket.h"
#include "platform/windows/socket_address.h"

namespace vesp {
namespace {

SOCKET as_socket(int handle) {
    return static_cast<SOCKET>(handle);
}

}  // namespace

int ServiceSocket::listen_tcp(const Destination& where) {
    // Winsock counts its start-ups: this one lasts as long as the process.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error_ = WSASYSNOTREADY;
        return -1;
    }
    struct sockaddr_storage address;
    const int size = socket_address(where, &address);
    if (size == 0) {
        error_ = WSAEAFNOSUPPORT;
        return -1;
    }
    const SOCKET handle =
        socket(where.family == Family::kIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (handle == INVALID_SOCKET) {
        error_ = WSAGetLastError();
        return -1;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    const DWORD on = 1;
    // Windows lets another socket take a bound port with SO_REUSEADDR; this one keeps it.
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    if (where.family == Family::kIpv6) {
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                   sizeof on);
    }
    u_long nonblocking = 1;
    if (bind(handle, reinterpret_cast<struct sockaddr*>(&address), size) != 0 ||
        listen(handle, SOMAXCONN) != 0 || ioctlsocket(handle, FIONBIO, &nonblocking) != 0) {
        error_ = WSAGetLastError();
        closesocket(handle);
        return -1;
    }
    return static_cast<int>(handle);
}

uint16_t ServiceSocket::port(int handle) {
    struct sockaddr_storage address;
    int size = sizeof address;
    if (getsockname(as_socket(handle), reinterpret_cast<struct sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

int ServiceSocket::accept(int listener) {
    const SOCKET handle = ::accept(as_socket(listener), nullptr, nullptr);
    if (handle == INVALID_SOCKET) {
        error_ = WSAGetLastError();
        return -1;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    u_long nonblocking = 1;
    ioctlsocket(handle, FIONBIO, &nonblocking);
    return static_cast<int>(handle);
}

long ServiceSocket::read(int handle, char* buffer, size_t size) {
    const int length =
        recv(as_socket(handle), buffer, size > 0x40000000 ? 0x40000000 : static_cast<int>(size), 0);
    if (length >= 0) {
        return length;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
        return kServiceNothingYet;
    }
    error_ = error;
    return -1;
}

bool ServiceSocket::write_all(int handle, const char* data, size_t size, int timeout_ms) {
    const uint64_t deadline_ns = deadline_in_ns(static_cast<uint64_t>(timeout_ms) * kNsPerMs);
    size_t written = 0;
    while (written < size) {
        const size_t left = size - written;
        const int n = send(as_socket(handle), data + written,
                           left > 0x40000000 ? 0x40000000 : static_cast<int>(left), 0);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (n < 0 && error != WSAEWOULDBLOCK && error != WSAEINTR) {
            error_ = error;
            return false;
        }
        const uint64_t now_ns = monotonic_now_ns();
        if (now_ns >= deadline_ns) {
            error_ = WSAETIMEDOUT;
            return false;
        }
        WSAPOLLFD entry = {as_socket(handle), POLLWRNORM, 0};
        WSAPoll(&entry, 1, static_cast<int>((deadline_ns - now_ns) / kNsPerMs) + 1);
    }
    return true;
}

int ServiceSocket::wait(const int* handles, size_t count, int timeout_ms, bool* ready) {
    WSAPOLLFD entries[kMostWaited];
    count = count < kMostWaited ? count : kMostWaited;
    for (size_t i = 0; i < count; ++i) {
        entries[i] = {as_socket(handles[i]), POLLRDNORM, 0};
    }
    const int result = WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
    int found = 0;
    for (size_t i = 0; i < count; ++i) {
        ready[i] = result > 0 && entries[i].revents != 0;
        found += ready[i] ? 1 : 0;
    }
    return found;
}

void ServiceSocket::close(int handle) {
    closesocket(as_socket(handle));
}

}  // namespace vesp

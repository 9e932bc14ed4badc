// Loopback sockets for the black-box tests.
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "binary_runner.h"

namespace vesp {

int bind_loopback(int type, uint16_t* port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    *port = ntohs(address.sin_port);
    return fd;
}

bool wait_readable(int fd, int timeout_ms) {
    struct pollfd entry = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::vector<std::string> datagrams(UdpReceiver& receiver, size_t most, int timeout_ms) {
    std::vector<std::string> got;
    std::string datagram;
    while (got.size() < most && receiver.receive(&datagram, timeout_ms)) {
        got.push_back(datagram);
    }
    return got;
}

UdpReceiver::UdpReceiver() {
    fd_ = bind_loopback(SOCK_DGRAM, &port_);
}

UdpReceiver::~UdpReceiver() {
    close();
}

bool UdpReceiver::receive(std::string* datagram, int timeout_ms) {
    if (fd_ < 0 || !wait_readable(fd_, timeout_ms)) {
        return false;
    }
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) {
        return false;
    }
    datagram->assign(buffer, static_cast<size_t>(n));
    return true;
}

void UdpReceiver::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpReceiver::TcpReceiver() {
    listener_ = bind_loopback(SOCK_STREAM, &port_);
    if (listen(listener_, 4) != 0) {
        std::abort();
    }
}

TcpReceiver::~TcpReceiver() {
    close_connection();
    ::close(listener_);
}

bool TcpReceiver::accept_connection(int timeout_ms) {
    if (!wait_readable(listener_, timeout_ms)) {
        return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool TcpReceiver::read_stream(std::string* data, size_t bytes, int timeout_ms) {
    const double deadline = now_seconds() + timeout_ms / 1000.0;
    while (data->size() < bytes) {
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left_ms <= 0 || !wait_readable(connection_, left_ms)) {
            return false;
        }
        char buffer[65536];
        ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
        data->append(buffer, static_cast<size_t>(n));
    }
    return false;
}

void TcpReceiver::close_connection() {
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
}

StreamPeer::StreamPeer() {
    listener_ = bind_loopback(SOCK_STREAM, &port_);
    // Set before listen(), so the connection inherits it and offers a small window.
    int small = 65536;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (listen(listener_, 1) != 0) {
        std::abort();
    }
}

StreamPeer::~StreamPeer() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    ::close(listener_);
}

bool StreamPeer::accept_one(int timeout_ms) {
    if (!wait_readable(listener_, timeout_ms)) {
        return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

size_t StreamPeer::read(size_t bytes, int timeout_ms) {
    char buffer[65536];
    size_t total = 0;
    const double give_up = now_seconds() + timeout_ms / 1000.0;
    while (total < bytes && now_seconds() < give_up && wait_readable(connection_, 100)) {
        size_t want = bytes - total < sizeof buffer ? bytes - total : sizeof buffer;
        ssize_t got = recv(connection_, buffer, want, 0);
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return total;
}

size_t StreamPeer::unread() const {
    int queued = 0;
    ioctl(connection_, FIONREAD, &queued);
    return static_cast<size_t>(queued);
}

void StreamPeer::end(bool reset) {
    if (reset) {
        struct linger abort = {1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(connection_);
    connection_ = -1;
}

uint16_t closed_tcp_port() {
    uint16_t port = 0;
    int fd = bind_loopback(SOCK_STREAM, &port);
    // Bound but never listening: connections are refused for as long as the port is ours.
    // Closing it would let another process take the port; the descriptor is kept open.
    (void)fd;
    return port;
}

int connect_loopback(const std::string& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vesp

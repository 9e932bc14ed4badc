// Receivers on 127.0.0.1 with ports the kernel picks, for the black-box tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesp {

// A UDP socket bound to 127.0.0.1, port 0.
class UdpReceiver {
  public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // One datagram, or false when none came within `timeout_ms`.
    bool receive(std::string* datagram, int timeout_ms);
    // Closes the socket, so later datagrams to the port are refused.
    void close();

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The datagrams that arrive, at most `most`, until none came within `timeout_ms`.
std::vector<std::string> datagrams(UdpReceiver& receiver, size_t most, int timeout_ms);

// A TCP listener on 127.0.0.1, port 0, and the one connection it accepts.
class TcpReceiver {
  public:
    TcpReceiver();
    ~TcpReceiver();
    TcpReceiver(const TcpReceiver&) = delete;
    TcpReceiver& operator=(const TcpReceiver&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // Accepts one connection; false when none came within `timeout_ms`.
    bool accept_connection(int timeout_ms);
    // Appends what arrives until `bytes` are there, the peer closes, or the time is up;
    // returns true when the peer closed.
    bool read_stream(std::string* data, size_t bytes, int timeout_ms);
    // The accepted connection's descriptor, -1 before one was accepted.
    int connection() const { return connection_; }
    void close_connection();

  private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
};

// A TCP listener on 127.0.0.1 with a small window, whose one connection reads no more than
// the test tells it: a receiver that stalls, or that goes away part way.
class StreamPeer {
  public:
    StreamPeer();
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    std::string port() const { return std::to_string(port_); }
    // Accepts the connection; false when none came within `timeout_ms`.
    bool accept_one(int timeout_ms);
    // Reads `bytes`, or less when the sender ends first or the time is up; returns the count.
    size_t read(size_t bytes, int timeout_ms);
    // The bytes that this side's TCP took, and so acknowledged, but nobody has read yet.
    size_t unread() const;
    // Closes the connection, with a reset when `reset`; unread bytes make it a reset anyway.
    void end(bool reset);

  private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
};

// A socket of `type` bound to 127.0.0.1 on a port the kernel picks, stored in `*port`.
int bind_loopback(int type, uint16_t* port);

// True when `fd` has input (or an end) within `timeout_ms`.
bool wait_readable(int fd, int timeout_ms);

// A loopback TCP port with nothing listening on it.
uint16_t closed_tcp_port();

// A TCP connection of the test's own to 127.0.0.1:`port`, as a sender that is not vesp;
// -1 when it is refused.
int connect_loopback(const std::string& port);

// Writes all of `data` to `fd`; false when a write fails.
bool write_all(int fd, const std::string& data);

}  // namespace vesp

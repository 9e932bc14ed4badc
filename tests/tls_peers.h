// TLS peers for the black-box tests: `openssl s_server` on loopback, and a relay in front of
// it that keeps every byte the client put on the wire.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vesp {

// `openssl s_server` for one connection on a port the kernel picks.
class TlsServer {
  public:
    // Runs "openssl s_server -accept ADDRESS:0 -naccept 1" and `options`; ADDRESS is
    // 127.0.0.1 or ::1. A failure to start is a test failure, and port() is then 0.
    explicit TlsServer(const std::vector<std::string>& options,
                       const std::string& address = "127.0.0.1");
    ~TlsServer();  // kills the server if it still runs
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // True once at least `bytes` of application data have arrived; false at the timeout.
    bool wait_for_data(size_t bytes, int timeout_ms);
    // Waits for the server's end, which follows its one connection; kills it at the timeout.
    void finish(int timeout_ms);

    // The application data received so far, byte for byte.
    std::string data() const;
    // The handshake succeeded (the server printed the session).
    bool handshake_done() const;
    // The connection ended with the client's close_notify (only known after finish()).
    bool clean_close() const;
    // What the server printed, for failure messages.
    std::string transcript() const { return out_ + err_; }

  private:
    // Reads what the server printed until `until` returns true or the time is up.
    template <typename Done>
    bool pump(int timeout_ms, Done until);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;  // kept open: the server ends when its input does
    int out_fd_ = -1;
    int err_fd_ = -1;
    uint16_t port_ = 0;
    std::string out_;
    std::string err_;
};

// A TCP relay on 127.0.0.1 for one connection to a server on 127.0.0.1.
class WireTap {
  public:
    // `late_ms`: what the server sends after its first flight is held back this long, as a
    // slow network would.
    // `strip_proxy_header`: a PROXY protocol header that opens the client's bytes is kept in
    // client_bytes() but not passed on, as a load balancer takes it.
    explicit WireTap(uint16_t server_port, int late_ms = 0, bool strip_proxy_header = false);
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // Waits for the relayed connection to end (at most 20 s from the start) and returns
    // every byte the client sent.
    std::string client_bytes();

  private:
    void relay();

    int listener_ = -1;
    uint16_t port_ = 0;
    uint16_t server_port_ = 0;
    int late_ms_ = 0;
    bool strip_proxy_header_ = false;
    std::string client_bytes_;
    std::thread thread_;
};

}  // namespace vesp

// The operating system as the tool sees it: output, sleep, name lookups, the clock,
// sockets and the keyboard. Nothing outside platform/ includes a system header for these;
// tests substitute a fake that records what it was asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesp {

// The resolver's "host not found" error number, as last_error() reports it after a failed
// lookup_host(). The diagnostic for a failed lookup is suppressed for this one number.
constexpr int kHostNotFoundError = 1;

// The all-ones address that parse_ipv4() returns for text that is not a dotted address.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

class Platform {
  public:
    virtual ~Platform() = default;

    // Standard output is buffered when redirected; flush_out() pushes it out now.
    virtual void write_out(std::string_view text) = 0;
    virtual void flush_out() = 0;
    virtual void write_err(std::string_view text) = 0;
    virtual void sleep_ms(int milliseconds) = 0;

    // The services database: true and the port in network byte order, or false for no entry.
    virtual bool service_port(const char* service, const char* protocol,
                              uint16_t* port_network) = 0;
    // Dotted-decimal text to an address in network byte order, kNoAddress when it is none.
    virtual uint32_t parse_ipv4(const char* text) = 0;
    // The first IPv4 address of a host name, network byte order; false and last_error() set
    // when the resolver has none.
    virtual bool lookup_host(const char* name, uint32_t* address) = 0;
    // The error number of the last failed lookup or socket call; never negative.
    virtual int last_error() = 0;
    // The local host name, terminated within `size` bytes; false when it is not available.
    virtual bool local_host_name(char* buffer, size_t size) = 0;
    // The local time now as "%b %d %H:%M:%S" in the "C" locale, TZ honoured; terminated.
    virtual void local_timestamp(char* buffer, size_t size) = 0;
    // An address in network byte order as dotted-decimal text, terminated.
    virtual void ipv4_text(uint32_t address, char* buffer, size_t size) = 0;

    // Sockets need no start-up on every system; false when the library did not start.
    virtual bool start_sockets() = 0;
    virtual void stop_sockets() = 0;
    // A new IPv4 socket, a stream when `stream` is set, else a datagram socket; -1 on failure.
    virtual int open_socket(bool stream) = 0;
    // Connects to `address` (network order) and `port` (host order); false on failure.
    virtual bool connect_socket(int handle, uint32_t address, uint16_t port) = 0;
    // Sends all `length` bytes, finishing short writes; false on failure, also when the peer
    // did not take them all within the send timeout.
    virtual bool send_all(int handle, const char* data, size_t length) = 0;
    virtual void close_socket(int handle) = 0;

    // The keyboard is the controlling terminal. keyboard_begin() makes single keys count
    // without echo; keyboard_end() puts the terminal back as it was.
    virtual void keyboard_begin() = 0;
    virtual void keyboard_end() = 0;
    // True when a key press is waiting; never blocks.
    virtual bool key_waiting() = 0;
    // Consumes one whole key press.
    virtual void read_key() = 0;

    // printf-style writes of one line to standard output (diagnostics) and standard error
    // (the error line), each whole, whatever its length, in a single write.
    void print_out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void print_err(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The platform of the running system.
Platform& system_platform();

}  // namespace vesp

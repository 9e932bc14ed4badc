// The operating system as the tool sees it: output, sleep, name lookups, the clock,
// sockets, input and the keyboard. Nothing outside platform/ includes a system header for
// these; tests substitute a fake that records what it was asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/destination.h"
#include "platform/printf_format.h"
#include "platform/send_watch.h"

namespace vesp {

// Back to the start of the line and erase to its end: what wipes a progress line.
constexpr char kWipeLine[] = "\r\033[K";

// The resolver's "host not found" error number, as last_error() reports it after a failed
// lookup_host(). The diagnostic for a failed lookup is suppressed for this one number.
// The resolver's "the name has no address of this family" error number.
#ifdef _WIN32
constexpr int kHostNotFoundError = 11001;  // WSAHOST_NOT_FOUND
constexpr int kNoAddressError = 11004;     // WSANO_DATA
#else
constexpr int kHostNotFoundError = 1;  // HOST_NOT_FOUND
constexpr int kNoAddressError = 4;     // NO_DATA
#endif

// What read_input() returns when no input came within its wait.
constexpr long kInputIdle = -2;
// What receive() returns when nothing came before its deadline.
constexpr long kReceiveTimeout = -2;

// What send_segments() did.
enum class SegmentSend {
    kSent,     // every datagram went
    kRefused,  // the kernel does not segment this send; nothing went
    kFailed,   // the send failed, last_error() says why
    kStopped,  // the watch stopped it while the socket took nothing; nothing went
};

// What the system of a build may lack; each is refused when asked for.
enum class Ability {
    kLocalSockets,  // Unix domain sockets
    kTls,           // a TLS library
};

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
    // A numeric IPv6 address, with an optional "%zone", into `destination` (family, address
    // and scope); false when the text is none.
    virtual bool parse_ipv6(const char* text, Destination* destination) = 0;
    // The first IPv6 address of a host name into `destination`; false and last_error() set
    // when the resolver has none.
    virtual bool lookup_host6(const char* name, Destination* destination) = 0;
    // The error number of the last failed lookup or socket call; never negative.
    virtual int last_error() = 0;
    // The local host name, terminated within `size` bytes; false when it is not available.
    virtual bool local_host_name(char* buffer, size_t size) = 0;
    // The local time now as "%b %d %H:%M:%S" in the "C" locale, TZ honoured; terminated.
    virtual void local_timestamp(char* buffer, size_t size) = 0;
    // The local time now as RFC 3339 with microseconds and the UTC offset,
    // "2026-12-24T06:13:04.123456+01:00" (32 characters), TZ honoured; terminated.
    virtual void local_timestamp_rfc3339(char* buffer, size_t size) = 0;
    // The address of `destination` in its usual text form (dotted, IPv6 with its zone, or
    // the socket path), terminated.
    virtual void destination_text(const Destination& destination, char* buffer, size_t size) = 0;

    // True when this system has `ability`.
    virtual bool can(Ability ability) = 0;

    // Sockets need no start-up on every system; false when the library did not start.
    virtual bool start_sockets() = 0;
    virtual void stop_sockets() = 0;
    // A new socket of the destination's family, a stream when `stream` is set, else a
    // datagram socket; -1 on failure.
    virtual int open_socket(Family family, bool stream) = 0;
    // Connects to `destination`; false on failure.
    virtual bool connect_socket(int handle, const Destination& destination) = 0;
    // The local address and port of a connected socket into `local`; false on failure.
    virtual bool local_address(int handle, Destination* local) = 0;
    // Sends all `length` bytes, finishing short writes; false on failure, also when the peer
    // did not take them all within the send timeout.
    virtual bool send_all(int handle, const char* data, size_t length) = 0;
    virtual void close_socket(int handle) = 0;
    // Sends all `length` bytes on a stream within one send timeout for the whole call,
    // asking `watch` while the peer takes nothing; `*written` the bytes that went.
    virtual SendEnd send_stream(int handle, const char* data, size_t length, SendWatch& watch,
                                size_t* written) = 0;
    // Waits until `deadline_ns` (the clock of monotonic_ns()) for bytes on a stream socket
    // and reads at most `size`: the bytes read, 0 when the peer closed, kReceiveTimeout, or
    // -1 with last_error() set.
    virtual long receive(int handle, char* buffer, size_t size, uint64_t deadline_ns) = 0;
    // Sends `count` datagrams from `data`, datagram i ending at ends[i] (and starting where
    // the one before it ended), within one send timeout for the whole call, asking `watch`
    // while the socket takes nothing; `*sent` the datagrams that went. A datagram refused,
    // also one whose refusal the kernel reported and dropped in the middle of a batch, ends
    // it with kFailed.
    virtual SendEnd send_datagrams(int handle, const char* data, const size_t* ends, size_t count,
                                   SendWatch& watch, size_t* sent) = 0;
    // The bytes written to a stream socket that the peer has not yet acknowledged (TCP) or
    // read (a local stream), as the kernel counts them; false when it cannot say.
    virtual bool unacknowledged_bytes(int handle, uint64_t* bytes) = 0;
    // True when the peer of a stream socket has ended the connection (or it failed), asked
    // without waiting; what the peer sent before stays unread.
    virtual bool peer_closed(int handle) = 0;
    // What the peer of a stream socket did so far, asked without waiting; it may consume an
    // error the next send would have reported.
    virtual PeerState peer_state(int handle) = 0;
    // Ends the sending side of a stream socket so that the peer's answer can be seen: waits
    // until the peer has acknowledged (read, for a local stream) every byte written, failing
    // after a send timeout in which it took none, then shuts the sending side.
    virtual StreamClose finish_stream(int handle) = 0;
    // After finish_stream(): waits until `deadline_ns` for the peer to end its side (well) or
    // to reset the connection; a peer that keeps its side open until then is taken to have
    // ended well.
    virtual StreamClose await_stream_end(int handle, uint64_t deadline_ns) = 0;
    // True when the kernel can cut one send on this UDP socket into many datagrams (UDP
    // segmentation offload); asks only, sets nothing.
    virtual bool can_segment(int handle) = 0;
    // Sends `length` bytes in one call that the kernel cuts into datagrams of `segment` bytes
    // each, the last one possibly shorter, within one send timeout, asking `watch` while the
    // socket takes nothing.
    virtual SegmentSend send_segments(int handle, const char* data, size_t length, size_t segment,
                                      SendWatch& watch) = 0;
    // Makes room for `count` more open descriptors than the process holds now, raising the
    // soft limit toward the hard one when needed; false when the hard limit is too low.
    virtual bool reserve_descriptors(size_t count) = 0;
    // Runs task(context, i) for each i below `count` at once, each in a thread of its own,
    // and returns when all have ended.
    virtual void run_together(size_t count, void (*task)(void* context, size_t i),
                              void* context) = 0;

    // The monotonic clock, for pacing and the statistics of many records.
    virtual uint64_t monotonic_ns() = 0;
    // The real-time clock in nanoseconds since 1970, for the send time of a mark.
    virtual uint64_t realtime_ns() = 0;
    // Fills `buffer` with `size` bytes from the system's random source; false when it has
    // none to give.
    virtual bool random_bytes(unsigned char* buffer, size_t size) = 0;
    // The value of the environment variable `name`, null when it is not set. The C library's
    // getenv serves every system, so this one has a body of its own (platform.cc).
    virtual const char* environment(const char* name);
    virtual void sleep_ns(uint64_t nanoseconds) = 0;
    // True when standard error is a terminal, where a progress line may be shown.
    virtual bool stderr_is_terminal() = 0;
    // Whether a progress line is on standard error now, which a signal that ends the run
    // then wipes on its way out.
    virtual void status_line_shown(bool shown) = 0;
    // True when standard input is the controlling terminal, which is also the keyboard.
    virtual bool stdin_is_keyboard() = 0;
    // The input of --input: `path`, or standard input for "-". Returns a handle, or -1 with
    // last_error() set.
    virtual int open_input(const char* path) = 0;
    // Waits up to `timeout_ms` for input (a negative one: without bound), then reads at most
    // `size` bytes of what is there: returns the bytes read, 0 at the end of the input,
    // kInputIdle when nothing came in time, or -1 with last_error() set.
    virtual long read_input(int handle, char* buffer, size_t size, int timeout_ms) = 0;
    // Releases the handle; standard input itself stays open.
    virtual void close_input(int handle) = 0;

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
    void print_out(const char* format, ...) VESP_PRINTF_FORMAT(2, 3);
    void print_err(const char* format, ...) VESP_PRINTF_FORMAT(2, 3);
};

// The platform of the running system.
Platform& system_platform();

}  // namespace vesp

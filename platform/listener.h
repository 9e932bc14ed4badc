// The operating system as vesp-check needs it beyond the sender's Platform: sockets that
// listen, their connections and datagrams, a wait on many of them at once, the identity of
// a followed file, the real-time clock and the interrupt keys. Tests substitute a fake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/destination.h"

namespace vesp {

// What read_stream() returns when nothing waits on the connection now.
constexpr long kNothingYet = -2;
// What accept_connection() returns when no descriptor is left for a connection.
constexpr int kNoHandleLeft = -3;

// A file as stat() tells it: which one it is, and how long.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
};

class Listener {
  public:
    virtual ~Listener() = default;

    // A non-blocking socket bound to `where`, listening when `stream` is set; a receive
    // buffer of `receive_buffer` bytes when above 0. An IPv6 socket takes IPv6 only. A local
    // socket never replaces a file already at its path. Returns -1 with last_error() set.
    virtual int listen_at(const Destination& where, bool stream, int receive_buffer) = 0;
    // The port the socket is bound to, host byte order; 0 for a local socket.
    virtual uint16_t bound_port(int handle) = 0;
    // A waiting connection as a non-blocking socket; -1 when none waits or on failure,
    // kNoHandleLeft when the process or the system has no descriptor left for it.
    virtual int accept_connection(int listener) = 0;
    // Raises the soft limit of open descriptors as far as the hard one goes, for the many
    // connections a check may hold; where there is no such limit, nothing to do.
    virtual void raise_handle_limit() {}
    // Reads what the stream holds: bytes, 0 at its end, kNothingYet, or -1 with last_error().
    virtual long read_stream(int handle, char* buffer, size_t size) = 0;
    // The datagrams waiting now, at most `count`, each in a slot of `slot_size` bytes of
    // `buffer` with its length (cut to the slot) in `lengths`, in one call to the kernel;
    // returns how many, 0 when none waits, -1 with last_error() set.
    virtual int read_datagrams(int handle, char* buffer, size_t slot_size, size_t count,
                               size_t* lengths) = 0;
    // Datagrams the kernel dropped on this socket for want of room so far; 0 where it keeps
    // no count.
    virtual uint64_t dropped_datagrams(int handle) = 0;
    // Waits up to `timeout_ms` (-1: no bound) until one of the handles has input or an end;
    // ready[i] says which, and a negative handle is never ready. Returns how many are ready,
    // 0 after the time or an interrupt.
    virtual int wait_input(const int* handles, size_t count, int timeout_ms, bool* ready) = 0;
    // True when read_stream(), wait_streams(), close_handle(), realtime_ns() and
    // last_error() may be called from several threads at once.
    virtual bool threads_safe() const { return false; }
    // wait_input() for stream connections alone, without the interrupt keys (the thread of
    // wait_input() sees those); safe from several threads where threads_safe() says so.
    virtual int wait_streams(const int* handles, size_t count, int timeout_ms, bool* ready) {
        return wait_input(handles, count, timeout_ms, ready);
    }
    virtual void close_handle(int handle) = 0;
    // Removes the file of a local socket that listen_at() made.
    virtual void remove_socket_file(const char* path) = 0;
    // A file made empty or new for writing (a report); -1 with last_error() set.
    virtual int create_file(const char* path) = 0;
    // Removes a report file that create_file() made and nothing was written to.
    virtual void remove_file(const char* path) = 0;
    // Writes all of `length` bytes to a file of create_file(); false with last_error() set.
    virtual bool write_file(int handle, const char* data, size_t length) = 0;

    // Nanoseconds since 1970 on the real-time clock, the clock of a mark's send time.
    virtual uint64_t realtime_ns() = 0;
    // The file at `path`, or open as `handle`; false when there is none.
    virtual bool file_identity(const char* path, FileIdentity* identity) = 0;
    virtual bool handle_identity(int handle, FileIdentity* identity) = 0;

    // From now on SIGINT and SIGTERM end a wait_input() and set interrupted() instead of
    // ending the process, so that the check can still report.
    virtual void catch_interrupts() = 0;
    virtual bool interrupted() = 0;

    // The error number of the last failed call, and its text.
    virtual int last_error() = 0;
    virtual const char* error_text(int error) = 0;
};

// The listener of the running system.
Listener& system_listener();

}  // namespace vesp

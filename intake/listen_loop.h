// Listening itself: every --listen socket and every connection they accept, in one wait,
// until nothing new came for the idle time or every expected record is there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/check_settings.h"
#include "intake/stream_framer.h"

namespace vesp {

class CheckProgress;
class Listener;
class Platform;
class Tally;
class TlsServerContext;
class TlsServerSession;

class ListenLoop {
  public:
    // `tls` makes the sessions of tls: listeners; null when there are none.
    ListenLoop(Platform& platform, Listener& listener, TlsServerContext* tls, Tally* tally,
               CheckProgress* progress);
    // Closes every socket, and removes the local socket files it made.
    ~ListenLoop();
    ListenLoop(const ListenLoop&) = delete;
    ListenLoop& operator=(const ListenLoop&) = delete;

    // Binds every address of `settings`, with the certificate of its tls: listeners loaded
    // first; 0, or kCheckCannotListen with the address or file and the reason in `*problem`.
    int open(const CheckSettings& settings, std::string* problem);
    // The port the i-th listener is bound to, which the kernel picked for port 0.
    uint16_t port(size_t index) const;
    // From now on the plain stream connections (TCP, local) are read in `count` threads of
    // their own, which find the marks themselves and hand the tally what they found in
    // blocks; 0, or a listener that is not threads_safe(), keeps them in the loop's thread.
    void read_streams_in_threads(size_t count) { reader_count_ = count; }
    // Reads until `idle_ms` pass with nothing new, every expected record has come, or an
    // interrupt key; the records left partial at the end are counted as they are.
    void run(uint64_t idle_ms);
    // Datagrams the kernel dropped on the check's sockets, as far as it counts them.
    uint64_t dropped_datagrams() const;
    // TLS connections that ended in their handshake, and the reason of the last one.
    uint64_t tls_failures() const { return tls_failures_; }
    const std::string& last_tls_failure() const { return last_tls_failure_; }
    // The memory of partial records that all connections share, and what it cut or dropped.
    const PartialMemory& partial_memory() const { return partial_; }

  private:
    struct Source {
        ListenKind kind;
        int handle;
        std::string socket_path;  // a local socket's file, removed at the end
    };
    // A stream connection accepted from a listener, with what its records are cut by.
    struct Accepted {
        int handle;
        StreamFramer framer;
        std::unique_ptr<TlsServerSession> tls;  // null for a plain stream
        bool shown = false;                     // bytes have come: past the handshake
        bool pending = false;                   // more to read than the last turn took
    };
    enum class Read { kDrained, kMore, kEnded };
    class Reader;

    static void run_task(void* loop, size_t index);
    void run_loop();
    void run_reader(Reader& reader);
    bool complete();
    bool read_source(size_t index);
    Read read_connection(Accepted* connection);
    void close_connection(size_t index);

    Platform& platform_;
    Listener& listener_;
    TlsServerContext* tls_;
    Tally* tally_;
    CheckProgress* progress_;
    std::vector<Source> sources_;
    // Before the connections, whose framers give their memory back to it.
    PartialMemory partial_;
    std::vector<std::unique_ptr<Accepted>> connections_;
    std::unique_ptr<char[]> buffer_;
    std::vector<size_t> lengths_;
    uint64_t dropped_ = 0;
    uint64_t idle_ms_ = 0;
    size_t reader_count_ = 0;
    std::vector<std::unique_ptr<Reader>> readers_;
    size_t next_reader_ = 0;
    // Held by whoever changes or reads the tally while readers run.
    std::mutex tally_lock_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> reader_news_ns_{0};  // the monotonic clock at a reader's last bytes
    std::atomic<size_t> reader_connections_{0};
    std::atomic<uint64_t> reader_closed_{0};    // connections the readers closed so far
    std::atomic<bool> reader_complete_{false};  // a reader found the tally complete
    // Accepting waits until then, as no descriptor was left (monotonic clock).
    uint64_t accept_paused_until_ns_ = 0;
    uint64_t tls_failures_ = 0;
    std::string last_tls_failure_;
};

}  // namespace vesp

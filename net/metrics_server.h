// The HTTP/1.1 server of --metrics: GET /metrics answers with the Prometheus text of the
// run so far, anything else with 404; requests of at most 8 KiB, one answer per connection,
// which is then closed. It runs on a thread of its own and reads only what its source gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/destination.h"
#include "platform/service_socket.h"

namespace vesp {

class Platform;
class TextBuffer;

// What GET /metrics is answered with.
class MetricsSource {
  public:
    virtual ~MetricsSource() = default;
    // Appends the exposition text of now to `out`, on the server's thread; true when its
    // figures are those of the end of the run.
    virtual bool render(TextBuffer* out) = 0;
};

class MetricsServer {
  public:
    // The most connections served at once; more are closed as they come.
    static constexpr size_t kMostConnections = 16;
    // The longest request (its line and headers); a longer one is answered with 431.
    static constexpr size_t kMostRequest = 8192;
    static_assert(kMostConnections + 1 <= ServiceSocket::kMostWaited, "one wait for them all");

    // Nothing is made until open(): a server never opened costs nothing.
    MetricsServer(Platform& platform, MetricsSource& source)
        : platform_(platform), source_(source) {}
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds a TCP socket to `where` and listens; false with error() set (the system's
    // number).
    bool open(const Destination& where);
    // The port it listens on, as bound (the one the kernel picked for port 0).
    uint16_t port() const { return port_; }
    int error() const { return error_; }

    // Serves until finish() was called and then either one answer with the final figures
    // went out or the linger was over; on the server's thread.
    void serve();
    // From the run's thread: the run is over. The server goes on until it has answered one
    // request with the final figures, for at most `linger_ms` (0: it ends at once).
    void finish(uint64_t linger_ms);

    // Runs `run(context)` on one thread while serve() runs on another, calls finish() when
    // the run returns, waits for the server to end and returns the run's code.
    int serve_during(int (*run)(void* context), void* context, uint64_t linger_ms);

  private:
    struct Connection {
        int handle = -1;
        size_t length = 0;
        uint64_t opened_ns = 0;
        char request[kMostRequest];
    };

    void accept_waiting();
    // Reads what connection `slot` sent; answers and closes it once its request is whole.
    void read_request(Connection& connection);
    void answer(Connection& connection);
    void close_connection(Connection& connection);

    Platform& platform_;
    ServiceSocket sockets_;
    MetricsSource& source_;
    int socket_ = -1;
    uint16_t port_ = 0;
    int error_ = 0;
    Connection* connections_ = nullptr;  // kMostConnections of them, on malloc
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> linger_end_ns_{0};
    bool served_final_ = false;
};

}  // namespace vesp

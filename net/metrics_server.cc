// The small HTTP server of the metrics.
#include "net/metrics_server.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/text_buffer.h"
#include "platform/platform.h"

namespace vesp {
namespace {

constexpr int kWaitMs = 50;
// A connection that sends no whole request in this time is closed.
constexpr uint64_t kRequestTimeoutNs = 5000000000u;
// The longest wait for a client to take an answer.
constexpr int kWriteTimeoutMs = 5000;
constexpr uint64_t kNsPerMs = 1000000u;
// The error number of a failed allocation (ENOMEM), without the system's header.
constexpr int kNoMemory = 12;

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kPlainType[] = "text/plain; charset=utf-8";

// The end of the request's headers in `request`, or nullptr while it has not come.
const char* headers_end(const char* request, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (request[i] == '\n' &&
            (request[i + 1] == '\n' ||
             (request[i + 1] == '\r' && i + 2 < length && request[i + 2] == '\n'))) {
            return request + i;
        }
    }
    return nullptr;
}

// True for "GET /metrics HTTP/1.x" (a query after the path is allowed and passed over).
bool asks_for_metrics(const char* request, size_t length) {
    constexpr char kGet[] = "GET /metrics";
    const size_t get = sizeof kGet - 1;
    if (length <= get || std::memcmp(request, kGet, get) != 0) {
        return false;
    }
    return request[get] == ' ' || request[get] == '?';
}

struct Run {
    int (*task)(void*);
    void* context;
    MetricsServer* server;
    uint64_t linger_ms;
    int code;
};

void run_or_serve(void* context, size_t index) {
    Run& run = *static_cast<Run*>(context);
    if (index == 0) {
        run.code = run.task(run.context);
        run.server->finish(run.linger_ms);
    } else {
        run.server->serve();
    }
}

}  // namespace

MetricsServer::~MetricsServer() {
    for (size_t i = 0; connections_ != nullptr && i < kMostConnections; ++i) {
        close_connection(connections_[i]);
    }
    std::free(connections_);
    if (socket_ >= 0) {
        sockets_.close(socket_);
    }
}

bool MetricsServer::open(const Destination& where) {
    connections_ = static_cast<Connection*>(std::malloc(kMostConnections * sizeof(Connection)));
    if (connections_ == nullptr) {
        error_ = kNoMemory;
        return false;
    }
    for (size_t i = 0; i < kMostConnections; ++i) {
        connections_[i].handle = -1;
        connections_[i].length = 0;
    }
    socket_ = sockets_.listen_tcp(where);
    if (socket_ < 0) {
        error_ = sockets_.error();
        return false;
    }
    port_ = sockets_.port(socket_);
    return true;
}

void MetricsServer::finish(uint64_t linger_ms) {
    linger_end_ns_.store(platform_.monotonic_ns() + linger_ms * kNsPerMs,
                         std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
}

void MetricsServer::serve() {
    int handles[kMostConnections + 1];
    bool ready[kMostConnections + 1];
    Connection* waiting[kMostConnections + 1];
    for (;;) {
        if (finished_.load(std::memory_order_acquire) &&
            (served_final_ ||
             platform_.monotonic_ns() >= linger_end_ns_.load(std::memory_order_relaxed))) {
            return;
        }
        size_t count = 0;
        handles[count] = socket_;
        waiting[count++] = nullptr;
        for (size_t i = 0; i < kMostConnections; ++i) {
            if (connections_[i].handle >= 0) {
                handles[count] = connections_[i].handle;
                waiting[count++] = &connections_[i];
            }
        }
        sockets_.wait(handles, count, kWaitMs, ready);
        if (ready[0]) {
            accept_waiting();
        }
        const uint64_t now_ns = platform_.monotonic_ns();
        for (size_t i = 1; i < count; ++i) {
            Connection& connection = *waiting[i];
            if (ready[i]) {
                read_request(connection);
            } else if (now_ns - connection.opened_ns > kRequestTimeoutNs) {
                close_connection(connection);
            }
        }
    }
}

void MetricsServer::accept_waiting() {
    for (;;) {
        const int handle = sockets_.accept(socket_);
        if (handle < 0) {
            return;
        }
        Connection* free_slot = nullptr;
        for (size_t i = 0; i < kMostConnections && free_slot == nullptr; ++i) {
            free_slot = connections_[i].handle < 0 ? &connections_[i] : nullptr;
        }
        if (free_slot == nullptr) {
            sockets_.close(handle);
            continue;
        }
        free_slot->handle = handle;
        free_slot->length = 0;
        free_slot->opened_ns = platform_.monotonic_ns();
    }
}

void MetricsServer::read_request(Connection& connection) {
    const long length = sockets_.read(connection.handle, connection.request + connection.length,
                                      kMostRequest - connection.length);
    if (length == kServiceNothingYet) {
        return;
    }
    if (length <= 0) {
        close_connection(connection);
        return;
    }
    connection.length += static_cast<size_t>(length);
    if (headers_end(connection.request, connection.length) != nullptr ||
        connection.length == kMostRequest) {
        answer(connection);
        close_connection(connection);
    }
}

void MetricsServer::answer(Connection& connection) {
    TextBuffer body;
    const char* status = "404 Not Found";
    const char* type = kPlainType;
    bool final_figures = false;
    if (headers_end(connection.request, connection.length) == nullptr) {
        status = "431 Request Header Fields Too Large";
        body.add_text("request too large\n");
    } else if (asks_for_metrics(connection.request, connection.length)) {
        status = "200 OK";
        type = kMetricsType;
        // Asked before the figures are read: figures read after the end of the run are final.
        const bool over = finished_.load(std::memory_order_acquire);
        final_figures = source_.render(&body) && over;
    } else {
        body.add_text("not found: only GET /metrics is served\n");
    }
    // The head and the body go in one write.
    TextBuffer answer;
    answer.add(
        "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
        status, type, body.length());
    answer.add_text(body.view());
    if (answer.failed() || body.failed()) {
        return;
    }
    const bool sent = sockets_.write_all(connection.handle, answer.view().data(), answer.length(),
                                         kWriteTimeoutMs);
    served_final_ = served_final_ || (sent && final_figures);
}

void MetricsServer::close_connection(Connection& connection) {
    if (connection.handle >= 0) {
        sockets_.close(connection.handle);
        connection.handle = -1;
    }
}

int MetricsServer::serve_during(int (*run)(void* context), void* context, uint64_t linger_ms) {
    Run together = {run, context, this, linger_ms, 0};
    platform_.run_together(2, run_or_serve, &together);
    return together.code;
}

}  // namespace vesp

// The loop of a check that listens.
#include "intake/listen_loop.h"

#include "core/check_status.h"
#include "intake/progress.h"
#include "net/tls/tls_server.h"
#include "platform/listener.h"
#include "platform/platform.h"
#include "tally/tally.h"

namespace vesp {
namespace {

// Datagrams are read into slots big enough for any UDP datagram, this many per call.
constexpr size_t kSlotSize = 65536;
constexpr size_t kSlots = 64;
constexpr size_t kBufferSize = kSlotSize * kSlots;
// Reads of one socket per wake at most, so that one busy sender cannot starve the others.
constexpr int kReadsPerWake = 16;
// The longest wait without a tick of the progress line.
constexpr uint64_t kTickMs = 250;
// With no descriptor left for a new connection, accepting pauses this long (or until a
// connection ends), as the waiting ones would wake every wait at once.
constexpr uint64_t kAcceptPauseMs = 100;

bool is_stream(ListenKind kind) {
    return kind == ListenKind::kTcp || kind == ListenKind::kTls || kind == ListenKind::kUnixStream;
}

}  // namespace

ListenLoop::ListenLoop(Platform& platform, Listener& listener, TlsServerContext* tls, Tally* tally,
                       CheckProgress* progress)
    : platform_(platform),
      listener_(listener),
      tls_(tls),
      tally_(tally),
      progress_(progress),
      buffer_(new char[kBufferSize]),
      lengths_(kSlots) {}

ListenLoop::~ListenLoop() {
    while (!connections_.empty()) {
        close_connection(connections_.size() - 1);
    }
    for (const Source& source : sources_) {
        listener_.close_handle(source.handle);
        if (!source.socket_path.empty()) {
            listener_.remove_socket_file(source.socket_path.c_str());
        }
    }
}

int ListenLoop::open(const CheckSettings& settings, std::string* problem) {
    listener_.raise_handle_limit();
    if (tls_ != nullptr) {
        char reason[256];
        if (tls_->open(settings.cert.c_str(), settings.key.c_str(), reason, sizeof reason) !=
            TlsFailure::kNone) {
            *problem = reason;
            return kCheckCannotListen;
        }
    }
    for (const ListenAddress& address : settings.listens) {
        if (address.kind == ListenKind::kTls && tls_ == nullptr) {
            *problem = address.text + ": no TLS library was set up for it";
            return kCheckCannotListen;
        }
        const int handle = listener_.listen_at(listen_destination(address), is_stream(address.kind),
                                               settings.receive_buffer);
        if (handle < 0) {
            *problem = address.text + ": " + listener_.error_text(listener_.last_error());
            return kCheckCannotListen;
        }
        sources_.push_back(
            Source{address.kind, handle, address.family == Family::kLocal ? address.path : ""});
    }
    return 0;
}

uint16_t ListenLoop::port(size_t index) const {
    return listener_.bound_port(sources_[index].handle);
}

uint64_t ListenLoop::dropped_datagrams() const {
    return dropped_;
}

bool ListenLoop::read_source(size_t index) {
    const Source& source = sources_[index];
    if (is_stream(source.kind)) {
        bool accepted = false;
        for (;;) {
            const int handle = listener_.accept_connection(source.handle);
            if (handle == kNoHandleLeft) {
                accept_paused_until_ns_ = platform_.monotonic_ns() + kAcceptPauseMs * 1000000u;
                break;
            }
            if (handle < 0) {
                break;
            }
            accepted = true;
            std::unique_ptr<TlsServerSession> session;
            if (source.kind == ListenKind::kTls) {
                session = tls_->accept(handle);
                if (!session) {
                    listener_.close_handle(handle);
                    ++tls_failures_;
                    last_tls_failure_ = "no memory for a session";
                    continue;
                }
            }
            connections_.emplace_back(
                new Connection{handle, StreamFramer(false, &partial_), std::move(session)});
        }
        // A new connection is news too; a failed accept is none.
        return accepted;
    }
    bool got = false;
    for (int i = 0; i < kReadsPerWake; ++i) {
        const int count = listener_.read_datagrams(source.handle, buffer_.get(), kSlotSize, kSlots,
                                                   lengths_.data());
        if (count <= 0) {
            break;
        }
        got = true;
        const uint64_t arrival = listener_.realtime_ns();
        for (int d = 0; d < count; ++d) {
            tally_->add_line(buffer_.get() + static_cast<size_t>(d) * kSlotSize, lengths_[d],
                             arrival);
        }
    }
    return got;
}

ListenLoop::Read ListenLoop::read_connection(Connection* connection) {
    for (int i = 0; i < kReadsPerWake; ++i) {
        char reason[256] = "";
        const long length =
            connection->tls
                ? connection->tls->read_some(buffer_.get(), kBufferSize, reason, sizeof reason)
                : listener_.read_stream(connection->handle, buffer_.get(), kBufferSize);
        if (length == kNothingYet) {
            return Read::kDrained;
        }
        if (length <= 0) {
            if (length < 0 && connection->tls && !connection->shown) {
                ++tls_failures_;
                last_tls_failure_ = reason;
            }
            return Read::kEnded;
        }
        connection->shown = true;
        connection->framer.feed(buffer_.get(), static_cast<size_t>(length), tally_,
                                listener_.realtime_ns());
    }
    // A session may hold bytes it has read already, which no wait would tell of.
    return Read::kMore;
}

void ListenLoop::close_connection(size_t index) {
    Connection& connection = *connections_[index];
    connection.framer.finish(tally_, listener_.realtime_ns());
    listener_.close_handle(connection.handle);
    // Its descriptor is free for a waiting connection.
    accept_paused_until_ns_ = 0;
    // The last one takes its place: the order of connections does not matter.
    connections_[index] = std::move(connections_.back());
    connections_.pop_back();
}

void ListenLoop::run(uint64_t idle_ms) {
    listener_.catch_interrupts();
    std::vector<int> handles;
    std::unique_ptr<bool[]> flags;
    size_t room = 0;
    uint64_t last_news = platform_.monotonic_ns();
    const uint64_t idle_ns = idle_ms * 1000000u;
    // Some connection has more to read than one turn took.
    bool more = false;
    while (!tally_->complete() && !listener_.interrupted()) {
        const uint64_t now = platform_.monotonic_ns();
        if (now - last_news >= idle_ns) {
            break;
        }
        uint64_t left_ms = (idle_ns - (now - last_news) + 999999u) / 1000000u;
        if (left_ms > kTickMs) {
            left_ms = kTickMs;
        }
        const bool paused = now < accept_paused_until_ns_;
        if (paused && left_ms > (accept_paused_until_ns_ - now) / 1000000u + 1) {
            left_ms = (accept_paused_until_ns_ - now) / 1000000u + 1;
        }
        if (more) {
            left_ms = 0;
        }
        handles.clear();
        for (const Source& source : sources_) {
            handles.push_back(paused && is_stream(source.kind) ? -1 : source.handle);
        }
        for (const auto& connection : connections_) {
            handles.push_back(connection->handle);
        }
        if (room < handles.size()) {
            room = handles.size() * 2;
            flags.reset(new bool[room]);
        }
        const int count = listener_.wait_input(handles.data(), handles.size(),
                                               static_cast<int>(left_ms), flags.get());
        progress_->tick(*tally_);
        if (count <= 0 && !more) {
            continue;
        }
        bool got = false;
        more = false;
        // Connections first, from the last, so that closing one moves only those done.
        for (size_t i = handles.size(); i-- > sources_.size();) {
            const size_t index = i - sources_.size();
            Connection* connection = connections_[index].get();
            if (!flags[i] && !connection->pending) {
                continue;
            }
            got = true;
            const Read read = read_connection(connection);
            connection->pending = read == Read::kMore;
            more = more || connection->pending;
            if (read == Read::kEnded) {
                close_connection(index);
            }
        }
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (flags[i]) {
                got = read_source(i) || got;
            }
        }
        if (got) {
            last_news = platform_.monotonic_ns();
        }
    }
    dropped_ = 0;
    for (const Source& source : sources_) {
        dropped_ += listener_.dropped_datagrams(source.handle);
    }
    while (!connections_.empty()) {
        close_connection(connections_.size() - 1);
    }
}

}  // namespace vesp

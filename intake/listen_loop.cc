// The loop of a check that listens.
#include "intake/listen_loop.h"

#include "core/check_status.h"
#include "intake/progress.h"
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

bool is_stream(ListenKind kind) {
    return kind == ListenKind::kTcp || kind == ListenKind::kTls ||
           kind == ListenKind::kUnixStream;
}

}  // namespace

ListenLoop::ListenLoop(Platform& platform, Listener& listener, Tally* tally,
                       CheckProgress* progress)
    : platform_(platform),
      listener_(listener),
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
    for (const ListenSpec& spec : settings.listens) {
        const int handle = listener_.listen_at(listen_destination(spec), is_stream(spec.kind),
                                               settings.receive_buffer);
        if (handle < 0) {
            *problem = spec.text + ": " + listener_.error_text(listener_.last_error());
            return kCheckCannotListen;
        }
        sources_.push_back(Source{spec.kind, handle, spec.family == Family::kLocal ? spec.path : ""});
    }
    return 0;
}

uint16_t ListenLoop::port(size_t index) const {
    return listener_.bound_port(sources_[index].handle);
}

uint64_t ListenLoop::dropped_datagrams() const {
    return dropped_;
}

bool ListenLoop::read_source(size_t index, uint64_t* batches) {
    const Source& source = sources_[index];
    bool got = false;
    if (is_stream(source.kind)) {
        for (;;) {
            const int handle = listener_.accept_connection(source.handle);
            if (handle < 0) {
                break;
            }
            connections_.emplace_back(new Connection{handle, StreamFramer()});
        }
        return false;
    }
    for (int i = 0; i < kReadsPerWake; ++i) {
        const int count =
            listener_.read_datagrams(source.handle, buffer_.get(), kSlotSize, kSlots,
                                     lengths_.data());
        if (count <= 0) {
            break;
        }
        got = true;
        ++*batches;
        const uint64_t arrival = listener_.realtime_ns();
        for (int d = 0; d < count; ++d) {
            tally_->add_line(buffer_.get() + static_cast<size_t>(d) * kSlotSize, lengths_[d],
                             arrival);
        }
    }
    return got;
}

bool ListenLoop::read_connection(Connection* connection) {
    for (int i = 0; i < kReadsPerWake; ++i) {
        const long length = listener_.read_stream(connection->handle, buffer_.get(), kBufferSize);
        if (length == kNothingYet) {
            return true;
        }
        if (length <= 0) {
            return false;
        }
        connection->framer.feed(buffer_.get(), static_cast<size_t>(length), tally_,
                                listener_.realtime_ns());
    }
    return true;
}

void ListenLoop::close_connection(size_t index) {
    Connection& connection = *connections_[index];
    connection.framer.finish(tally_, listener_.realtime_ns());
    listener_.close_handle(connection.handle);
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
    while (!tally_->complete() && !listener_.interrupted()) {
        const uint64_t now = platform_.monotonic_ns();
        if (now - last_news >= idle_ns) {
            break;
        }
        uint64_t left_ms = (idle_ns - (now - last_news) + 999999u) / 1000000u;
        if (left_ms > kTickMs) {
            left_ms = kTickMs;
        }
        handles.clear();
        for (const Source& source : sources_) {
            handles.push_back(source.handle);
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
        if (count <= 0) {
            continue;
        }
        bool got = false;
        uint64_t batches = 0;
        // Connections first, from the last, so that closing one moves only those done.
        for (size_t i = handles.size(); i-- > sources_.size();) {
            if (!flags[i]) {
                continue;
            }
            const size_t index = i - sources_.size();
            got = true;
            if (!read_connection(connections_[index].get())) {
                close_connection(index);
            }
        }
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (flags[i]) {
                got = read_source(i, &batches) || got;
                // A new connection is news too.
                got = got || is_stream(sources_[i].kind);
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

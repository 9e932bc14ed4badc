// The loop of a check that listens.
#include "intake/listen_loop.h"

#include <cstring>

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
// While readers hold connections, the loop looks this often whether their records made the
// tally complete or they had news.
constexpr uint64_t kReaderTickMs = 1;
// A reader's longest wait before it looks for connections handed to it and for the end.
constexpr int kReaderWaitMs = 10;
// A reader's reads of one connection in a turn, and its buffer for each.
constexpr size_t kReaderBufferSize = 1 << 20;
// Records a reader scans before it offers them to the tally, and the most it keeps while the
// tally is busy with another reader's.
constexpr size_t kScannedBlock = 1024;
constexpr size_t kScannedMost = 8 * kScannedBlock;
// With no descriptor left for a new connection, accepting pauses this long (or until a
// connection ends), as the waiting ones would wake every wait at once.
constexpr uint64_t kAcceptPauseMs = 100;

bool is_stream(ListenKind kind) {
    return kind == ListenKind::kTcp || kind == ListenKind::kTls || kind == ListenKind::kUnixStream;
}

}  // namespace

// A thread's share of the stream connections: it reads them, cuts the records, finds their
// marks, and hands the tally what it found in blocks, under the tally's lock.
class ListenLoop::Reader final : public LineSink {
  public:
    explicit Reader(ListenLoop& loop) : buffer(new char[kReaderBufferSize]), loop_(loop) {}

    void add_line(const char* line, size_t length, uint64_t arrival_ns) override {
        if (length == 0) {
            return;
        }
        loop_.tally_->scan_line(scanner_, line, length, arrival_ns, &scanned_);
        Entry& entry = entries_[count_++];
        entry.record.arrival_ns = arrival_ns;
        entry.scan = scanned_.scan;
        entry.whole_length = scanned_.whole.size();
        if (entry.whole_length > 0) {
            entry.at = wholes_.size();
            wholes_ += scanned_.whole;
        } else if (entry.scan == MarkScan::kFound) {
            entry.record.sequence = scanned_.mark.sequence;
            entry.record.sent_ns = scanned_.mark.sent_ns;
            entry.at = run_slot(scanned_);
        }
        if (count_ % kScannedBlock == 0) {
            hand_over(count_ == kScannedMost);
        }
    }
    // Hands what was scanned to the tally; with `wait` unset only when no other reader
    // holds it now. True when nothing is left.
    bool hand_over(bool wait) {
        if (count_ == 0) {
            return true;
        }
        std::unique_lock<std::mutex> hold(loop_.tally_lock_, std::defer_lock);
        if (wait) {
            hold.lock();
        } else if (!hold.try_lock()) {
            return false;
        }
        Tally& tally = *loop_.tally_;
        for (size_t i = 0; i < count_; ++i) {
            const Entry& entry = entries_[i];
            if (entry.whole_length > 0) {
                tally.add_line(wholes_.data() + entry.at, entry.whole_length,
                               entry.record.arrival_ns);
            } else if (entry.scan == MarkScan::kFound) {
                // The marks of one run in a row go together.
                size_t marks = 0;
                for (size_t j = i;
                     j < count_ && entries_[j].whole_length == 0 &&
                     entries_[j].scan == MarkScan::kFound && entries_[j].at == entry.at;
                     ++j) {
                    marked_[marks++] = entries_[j].record;
                }
                tally.add_marks(run_ids_[entry.at].text, marked_, marks);
                i += marks - 1;
            } else {
                tally.add_unmarked(entry.scan);
            }
        }
        // Told here, so that the loop need not take the lock to look.
        if (tally.complete()) {
            loop_.reader_complete_.store(true);
        }
        hold.unlock();
        count_ = 0;
        run_ids_.clear();
        wholes_.clear();
        return true;
    }

    std::mutex lock;          // over `handed`
    std::vector<int> handed;  // accepted by the loop, not yet taken by the reader
    std::vector<std::unique_ptr<Accepted>> connections;
    std::unique_ptr<char[]> buffer;

  private:
    // What one line held, kept small: the tally takes many of them under its lock.
    struct Entry {
        MarkedRecord record;  // its sequence and send time when a mark was found
        size_t at;            // the run id in run_ids_, or the whole line in wholes_
        size_t whole_length;  // not 0: the line came whole
        MarkScan scan;
    };
    struct RunId {
        char text[kMaxRunIdLength + 1];
    };

    // The slot of the run id of `scanned` for the entries held: the last one's when it is
    // the same (the scanner tells, without a comparison), as records of one run come in long
    // stretches, else a new one.
    size_t run_slot(const ScannedLine& scanned) {
        if (!run_ids_.empty() && scanned.run_id_changes == last_changes_) {
            return run_ids_.size() - 1;
        }
        last_changes_ = scanned.run_id_changes;
        run_ids_.emplace_back();
        std::memcpy(run_ids_.back().text, scanned.mark.run_id,
                    std::strlen(scanned.mark.run_id) + 1);
        return run_ids_.size() - 1;
    }

    ListenLoop& loop_;
    MarkScanner scanner_;
    ScannedLine scanned_;
    Entry entries_[kScannedMost];
    MarkedRecord marked_[kScannedMost];  // a stretch of entries of one run, for the tally
    size_t count_ = 0;
    std::vector<RunId> run_ids_;
    uint64_t last_changes_ = 0;  // the scanner's run_id_changes() for the last slot
    std::string wholes_;
};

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
            if (!readers_.empty() && source.kind != ListenKind::kTls) {
                Reader& reader = *readers_[next_reader_++ % readers_.size()];
                std::lock_guard<std::mutex> hold(reader.lock);
                reader.handed.push_back(handle);
                ++reader_connections_;
                continue;
            }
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
                new Accepted{handle, StreamFramer(false, &partial_), std::move(session)});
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
        std::lock_guard<std::mutex> hold(tally_lock_);
        for (int d = 0; d < count; ++d) {
            tally_->add_line(buffer_.get() + static_cast<size_t>(d) * kSlotSize, lengths_[d],
                             arrival);
        }
    }
    return got;
}

ListenLoop::Read ListenLoop::read_connection(Accepted* connection) {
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
        std::lock_guard<std::mutex> hold(tally_lock_);
        connection->framer.feed(buffer_.get(), static_cast<size_t>(length), tally_,
                                listener_.realtime_ns());
    }
    // A session may hold bytes it has read already, which no wait would tell of.
    return Read::kMore;
}

void ListenLoop::close_connection(size_t index) {
    Accepted& connection = *connections_[index];
    {
        std::lock_guard<std::mutex> hold(tally_lock_);
        connection.framer.finish(tally_, listener_.realtime_ns());
    }
    listener_.close_handle(connection.handle);
    // Its descriptor is free for a waiting connection.
    accept_paused_until_ns_ = 0;
    // The last one takes its place: the order of connections does not matter.
    connections_[index] = std::move(connections_.back());
    connections_.pop_back();
}

void ListenLoop::run(uint64_t idle_ms) {
    idle_ms_ = idle_ms;
    bool streams = false;
    for (const Source& source : sources_) {
        streams = streams || (is_stream(source.kind) && source.kind != ListenKind::kTls);
    }
    if (reader_count_ == 0 || !streams || !listener_.threads_safe()) {
        run_loop();
        return;
    }
    for (size_t i = 0; i < reader_count_; ++i) {
        readers_.emplace_back(new Reader(*this));
    }
    // The loop itself is task 0; the readers end when it has.
    platform_.run_together(reader_count_ + 1, run_task, this);
    readers_.clear();
}

void ListenLoop::run_task(void* loop, size_t index) {
    ListenLoop& self = *static_cast<ListenLoop*>(loop);
    if (index == 0) {
        self.run_loop();
        self.stop_.store(true);
    } else {
        self.run_reader(*self.readers_[index - 1]);
    }
}

void ListenLoop::run_reader(Reader& reader) {
    std::vector<int> handles;
    std::unique_ptr<bool[]> flags;
    size_t room = 0;
    bool more = false;  // a connection had more to read than one turn took
    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> hold(reader.lock);
            for (int handle : reader.handed) {
                reader.connections.emplace_back(
                    new Accepted{handle, StreamFramer(false, &partial_), nullptr});
            }
            reader.handed.clear();
        }
        handles.clear();
        for (const auto& connection : reader.connections) {
            handles.push_back(connection->handle);
        }
        if (room < handles.size() + 1) {
            room = handles.size() * 2 + 1;
            flags.reset(new bool[room]);
        }
        listener_.wait_streams(handles.data(), handles.size(), more ? 0 : kReaderWaitMs,
                               flags.get());
        bool got = false;
        more = false;
        for (size_t i = handles.size(); i-- > 0;) {
            Accepted& connection = *reader.connections[i];
            if (!flags[i] && !connection.pending) {
                continue;
            }
            bool ended = false;
            connection.pending = true;
            for (int turn = 0; turn < kReadsPerWake; ++turn) {
                const long length = listener_.read_stream(connection.handle, reader.buffer.get(),
                                                          kReaderBufferSize);
                if (length == kNothingYet) {
                    connection.pending = false;
                    break;
                }
                if (length <= 0) {
                    ended = true;
                    break;
                }
                got = true;
                connection.framer.feed(reader.buffer.get(), static_cast<size_t>(length), &reader,
                                       listener_.realtime_ns());
            }
            more = more || connection.pending;
            if (ended) {
                connection.framer.finish(&reader, listener_.realtime_ns());
                listener_.close_handle(connection.handle);
                reader.connections[i] = std::move(reader.connections.back());
                reader.connections.pop_back();
                --reader_connections_;
                ++reader_closed_;
                got = true;
            }
        }
        // After every turn, so that the loop sees the tally complete as soon as it is: at
        // once when the tally is free or nothing came, else right after the next look.
        if (!reader.hand_over(!got)) {
            more = true;
        }
        if (got) {
            reader_news_ns_.store(platform_.monotonic_ns());
        }
    }
    // The end, as the loop's own connections end: the part records count as they are.
    std::lock_guard<std::mutex> hold(reader.lock);
    for (int handle : reader.handed) {
        listener_.close_handle(handle);
    }
    reader.handed.clear();
    for (const auto& connection : reader.connections) {
        connection->framer.finish(&reader, listener_.realtime_ns());
        listener_.close_handle(connection->handle);
    }
    reader.connections.clear();
    reader.hand_over(true);
}

bool ListenLoop::complete() {
    if (reader_complete_.load()) {
        return true;
    }
    // Not while a reader hands its records over: it tells when they complete the tally.
    std::unique_lock<std::mutex> hold(tally_lock_, std::try_to_lock);
    return hold.owns_lock() && tally_->complete();
}

void ListenLoop::run_loop() {
    const uint64_t idle_ms = idle_ms_;
    listener_.catch_interrupts();
    std::vector<int> handles;
    std::unique_ptr<bool[]> flags;
    size_t room = 0;
    uint64_t last_news = platform_.monotonic_ns();
    const uint64_t idle_ns = idle_ms * 1000000u;
    // Some connection has more to read than one turn took.
    bool more = false;
    uint64_t reader_closed = 0;
    while (!complete() && !listener_.interrupted()) {
        // A descriptor a reader freed ends a pause of accepting, as one the loop freed does.
        if (reader_closed_.load() != reader_closed) {
            reader_closed = reader_closed_.load();
            accept_paused_until_ns_ = 0;
        }
        const uint64_t reader_news = reader_news_ns_.load();
        const uint64_t now = platform_.monotonic_ns();
        if (reader_news > last_news) {
            last_news = reader_news < now ? reader_news : now;
        }
        if (now - last_news >= idle_ns) {
            break;
        }
        uint64_t left_ms = (idle_ns - (now - last_news) + 999999u) / 1000000u;
        const uint64_t tick_ms = reader_connections_.load() > 0 ? kReaderTickMs : kTickMs;
        if (left_ms > tick_ms) {
            left_ms = tick_ms;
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
        {
            // The progress line can wait for a turn when a reader holds the tally.
            std::unique_lock<std::mutex> hold(tally_lock_, std::try_to_lock);
            if (hold.owns_lock()) {
                progress_->tick(*tally_);
            }
        }
        if (count <= 0 && !more) {
            continue;
        }
        bool got = false;
        more = false;
        // Connections first, from the last, so that closing one moves only those done.
        for (size_t i = handles.size(); i-- > sources_.size();) {
            const size_t index = i - sources_.size();
            Accepted* connection = connections_[index].get();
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

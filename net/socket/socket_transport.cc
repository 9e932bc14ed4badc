// The plain socket: one datagram per send on a connected socket, or bytes on a stream.
#include "net/socket/socket_transport.h"

#include "core/result_code.h"
#include "net/record_batch.h"
#include "net/socket/datagram_groups.h"
#include "net/socket/proxy_header.h"
#include "platform/platform.h"

static_assert(vesp::kStreamTimeout == vesp::kReceiveTimeout, "one value for a read in vain");

namespace vesp {

void print_connect_failure(const SendSettings& settings, Platform& platform) {
    platform.print_out("Connect() failed: error %d\n", platform.last_error());
    print_attempted_destination(settings, platform);
}

void print_attempted_destination(const SendSettings& settings, Platform& platform) {
    const Destination& destination = settings.destination;
    char address[kDestinationTextSize];
    platform.destination_text(destination, address, sizeof address);
    if (destination.family == Family::kLocal) {
        platform.print_out("Attempted socket %s.\n", address);
        return;
    }
    platform.print_out("Attempted server %s, port %d.\n", address,
                       static_cast<int>(destination.port));
}

int SocketTransport::open(const SendSettings& settings, Platform& platform) {
    platform_ = &platform;
    failed_ = false;
    discarded_ = false;
    ended_ = false;
    peer_ended_first_ = false;
    partial_ = 0;
    has_pending_ = false;
    pending_held_ = 0;
    written_since_pending_ = 0;
    counts_after_failure_ = settings.destination.family != Family::kLocal;
    // A socket that could not be created shows as a failed connect.
    handle_ = platform.open_socket(settings.destination.family, stream_);
    if (platform.connect_socket(handle_, settings.destination)) {
        // Asked at the first batch, so that a run of one record makes no call for it.
        segmenting_ = !stream_ && settings.destination.family != Family::kLocal;
        segmenting_asked_ = false;
        first_sent_ = false;
        return stream_ ? send_proxy_header(settings) : kSuccess;
    }
    print_connect_failure(settings, platform);
    return kOpenFailed;
}

// The header goes first on the connection, before a TLS handshake or any record, as a load
// balancer would put it there.
int SocketTransport::send_proxy_header(const SendSettings& settings) {
    if (settings.proxy == ProxyVersion::kNone) {
        return kSuccess;
    }
    Destination source = settings.proxy_source;
    if (!settings.proxy_source_given && !platform_->local_address(handle_, &source)) {
        return kSendFailed;
    }
    char header[kMaxProxyHeader];
    size_t length =
        write_proxy_header(settings.proxy, source, settings.destination, *platform_, header);
    return length != 0 && platform_->send_all(handle_, header, length) ? kSuccess : kSendFailed;
}

int SocketTransport::send(const char* data, size_t length) {
    return platform_->send_all(handle_, data, length) ? kSuccess : kSendFailed;
}

bool SocketTransport::peer_closed() {
    return stream_ && handle_ >= 0 && platform_->peer_closed(handle_);
}

int SocketTransport::send_batch(const RecordBatch& batch, size_t* delivered) {
    if (watch_ == nullptr) {
        return Transport::send_batch(batch, delivered);
    }
    SendEnd end;
    if (stream_) {
        look_before_send();
        size_t written = 0;
        end = platform_->send_stream(handle_, batch.data, batch.bytes, *watch_, &written);
        *delivered = batch.records_within(written);
        partial_ = written - (*delivered == 0 ? 0 : batch.ends[*delivered - 1]);
        written_since_pending_ += written;
    } else {
        end = send_datagram_batch(batch, delivered);
    }
    if (end == SendEnd::kFailed) {
        note_failed_send();
        return kSendFailed;
    }
    return kSuccess;
}

void SocketTransport::look_before_send() {
    // Seen before the send, whose failure would hide it.
    if (stream_ && counts_after_failure_ && !peer_ended_first_) {
        peer_ended_first_ = platform_->peer_state(handle_) == PeerState::kEnded;
    }
}

void SocketTransport::note_failed_send() {
    failed_ = true;
    // A TCP receiver that reset the connection without ending its side first threw away what
    // its kernel held unread; one that ended it first had read what it took, and one that
    // stopped reading still holds it. A local stream's count is of what the receiver read.
    discarded_ = stream_ && counts_after_failure_ && !peer_ended_first_ &&
                 platform_->peer_state(handle_) != PeerState::kOpen;
}

int SocketTransport::finish_records() {
    if (!stream_ || handle_ < 0 || failed_) {
        return kSuccess;
    }
    return ended(platform_->finish_stream(handle_));
}

int SocketTransport::await_end(uint64_t deadline_ns) {
    if (!stream_ || handle_ < 0 || failed_) {
        return kSuccess;
    }
    return ended(platform_->await_stream_end(handle_, deadline_ns));
}

// How the end of the stream went, as the transport keeps it.
int SocketTransport::ended(StreamClose end) {
    if (end == StreamClose::kWell) {
        return kSuccess;
    }
    failed_ = true;
    ended_ = end == StreamClose::kClosedEarly || end == StreamClose::kReset;
    discarded_ = end == StreamClose::kReset && counts_after_failure_;
    return kSendFailed;
}

SendEnd SocketTransport::send_datagram_batch(const RecordBatch& batch, size_t* delivered) {
    *delivered = 0;
    if (!segmenting_asked_) {
        segmenting_asked_ = true;
        segmenting_ = segmenting_ && platform_->can_segment(handle_);
    }
    // Runs of records of one length go as one segmented send each; the records between them
    // go one datagram each, many per call, as they do where the kernel has no offload.
    size_t each_from = 0;
    size_t next = 0;
    if (!first_sent_) {
        // The first datagram of a connection goes alone: a port that refuses it is then
        // reported at the next send, before a whole group has gone to it.
        first_sent_ = true;
        next = 1;
    }
    while (segmenting_ && next < batch.count) {
        const size_t group = segment_group(batch, next);
        if (group < 2) {
            ++next;
            continue;
        }
        SendEnd end = send_each(batch, each_from, next, delivered);
        if (end != SendEnd::kDone) {
            return end;
        }
        each_from = next;
        const size_t bytes = batch.ends[next + group - 1] - (next == 0 ? 0 : batch.ends[next - 1]);
        SegmentSend sent = platform_->send_segments(handle_, batch.record(next), bytes,
                                                    batch.length(next), *watch_);
        if (sent == SegmentSend::kRefused) {
            segmenting_ = false;
            break;
        }
        if (sent != SegmentSend::kSent) {
            return sent == SegmentSend::kFailed ? SendEnd::kFailed : SendEnd::kStopped;
        }
        *delivered += group;
        next += group;
        each_from = next;
    }
    return send_each(batch, each_from, batch.count, delivered);
}

SendEnd SocketTransport::send_each(const RecordBatch& batch, size_t from, size_t to,
                                   size_t* delivered) {
    if (from == to) {
        return SendEnd::kDone;
    }
    // The platform counts offsets from the first datagram it is given.
    size_t shifted[RecordBatch::kMaxRecords];
    const size_t* ends = batch.ends;
    if (from != 0) {
        for (size_t i = from; i < to; ++i) {
            shifted[i - from] = batch.ends[i] - batch.ends[from - 1];
        }
        ends = shifted;
    }
    size_t sent = 0;
    SendEnd end =
        platform_->send_datagrams(handle_, batch.record(from), ends, to - from, *watch_, &sent);
    *delivered += sent;
    return end;
}

bool SocketTransport::unacknowledged(uint64_t* bytes) {
    if (!stream_) {
        return false;
    }
    uint64_t held = 0;
    if (counts_after_failure_) {
        if (!platform_->unacknowledged_bytes(handle_, &held)) {
            return false;
        }
    } else {
        // The peer took bytes written after the pending count, so it was there when the count
        // was taken; what it held then is still held, or was read since.
        const bool proven = has_pending_ && written_since_pending_ > 0;
        held = pending_held_ + written_since_pending_;
        uint64_t fresh = 0;
        if (!failed_ && platform_->unacknowledged_bytes(handle_, &fresh)) {
            has_pending_ = true;
            pending_held_ = fresh;
            written_since_pending_ = 0;
        }
        if (!proven) {
            return false;
        }
    }
    // The part of a record that went last is the latest of the bytes held.
    *bytes = held > partial_ ? held - partial_ : 0;
    return true;
}

int SocketTransport::close() {
    drop();
    return kSuccess;
}

void SocketTransport::drop() {
    if (handle_ >= 0) {
        platform_->close_socket(handle_);
        handle_ = -1;
    }
}

long SocketTransport::read_some(char* buffer, size_t size, uint64_t deadline_ns) {
    return platform_->receive(handle_, buffer, size, deadline_ns);
}

}  // namespace vesp

// The plain socket: one datagram per send on a connected socket, or bytes on a stream.
#include "net/socket_transport.h"

#include "core/result_code.h"
#include "net/record_batch.h"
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
    return open_as(settings, platform, settings.use_tcp);
}

int SocketTransport::open_as(const SendSettings& settings, Platform& platform, bool stream) {
    platform_ = &platform;
    stream_ = stream;
    failed_ = false;
    partial_ = 0;
    has_pending_ = false;
    pending_held_ = 0;
    written_since_pending_ = 0;
    counts_after_failure_ = settings.destination.family != Family::kLocal;
    // A socket that could not be created shows as a failed connect.
    handle_ = platform.open_socket(settings.destination.family, stream);
    if (platform.connect_socket(handle_, settings.destination)) {
        return kSuccess;
    }
    print_connect_failure(settings, platform);
    return kOpenFailed;
}

int SocketTransport::send(const char* data, size_t length) {
    return platform_->send_all(handle_, data, length) ? kSuccess : kSendFailed;
}

int SocketTransport::send_batch(const RecordBatch& batch, size_t* delivered) {
    if (watch_ == nullptr) {
        return Transport::send_batch(batch, delivered);
    }
    SendEnd end;
    if (stream_) {
        size_t written = 0;
        end = platform_->send_stream(handle_, batch.data, batch.bytes, *watch_, &written);
        *delivered = batch.records_within(written);
        partial_ = written - (*delivered == 0 ? 0 : batch.ends[*delivered - 1]);
        written_since_pending_ += written;
    } else {
        end = platform_->send_datagrams(handle_, batch.data, batch.ends, batch.count, *watch_,
                                        delivered);
    }
    if (end == SendEnd::kFailed) {
        failed_ = true;
        return kSendFailed;
    }
    return kSuccess;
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

// TLS on top of the TCP socket: the session's failures mapped to their codes and diagnostics.
#include "net/tls/tls_transport.h"

#include <cstdio>

#include "core/ip_address.h"
#include "core/result_code.h"
#include "net/record_batch.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// What each failure to start the session prints before the error line, and its code.
struct TlsFailureRow {
    TlsFailure failure;
    int code;
    const char* diagnostic;  // followed by the reason
    bool names_server;       // the peer is at fault: the server tried is shown too
};

constexpr TlsFailureRow kTlsFailures[] = {
    {TlsFailure::kNoLibrary, kTlsLibraryMissing, "TLS library not loaded", false},
    {TlsFailure::kBadFile, kTlsBadFile, "TLS file not loaded", false},
    {TlsFailure::kKeyMismatch, kTlsKeyMismatch, "TLS key does not match its certificate", false},
    {TlsFailure::kHandshake, kTlsHandshakeFailed, "TLS handshake failed", true},
    {TlsFailure::kNotVerified, kTlsNotVerified, "TLS peer not verified", true},
};

// Where a failure of no row of its own goes.
constexpr size_t kHandshakeRow = 3;
static_assert(kTlsFailures[kHandshakeRow].failure == TlsFailure::kHandshake, "the fallback row");

const TlsFailureRow& row_of(TlsFailure failure) {
    for (const TlsFailureRow& row : kTlsFailures) {
        if (row.failure == failure) {
            return row;
        }
    }
    return kTlsFailures[kHandshakeRow];
}

}  // namespace

void TlsBatchMarks::wrote(uint64_t plain_bytes, uint64_t socket_bytes) {
    plain_written_ += plain_bytes;
    if (kept_ == kKept) {
        // The newest mark moves to the end of this batch: the two count as one from then on,
        // while the oldest, which the peer acknowledges first, stay as they were.
        marks_[(head_ + kept_ - 1) % kKept] = {plain_written_, socket_bytes};
        return;
    }
    marks_[(head_ + kept_) % kKept] = {plain_written_, socket_bytes};
    ++kept_;
}

uint64_t TlsBatchMarks::unacknowledged(uint64_t socket_bytes, uint64_t held) {
    const uint64_t acknowledged = socket_bytes > held ? socket_bytes - held : 0;
    while (kept_ > 0 && marks_[head_].socket_end <= acknowledged) {
        plain_acknowledged_ = marks_[head_].plain_end;
        head_ = (head_ + 1) % kKept;
        --kept_;
    }
    return plain_written_ - plain_acknowledged_;
}

TlsOptions tls_options_for(const SendSettings& settings, Platform& platform, char* address) {
    TlsOptions options;
    options.ca_file = is_given(settings.ca_file) ? settings.ca_file : nullptr;
    options.cert_file = is_given(settings.cert_file) ? settings.cert_file : nullptr;
    options.key_file = is_given(settings.key_file) ? settings.key_file : nullptr;
    options.verify = !settings.no_verify;
    const char* name = is_given(settings.server_name) ? settings.server_name
                       : is_given(settings.host_text) ? settings.host_text
                                                      : nullptr;
    Destination named;
    if (name == nullptr) {
        named = settings.destination;
    } else if (!read_ip_address(name, platform, &named)) {
        options.server_name = name;
        return options;
    }
    // The zone of an IPv6 address is the sender's own; no certificate names it.
    named.scope_id = 0;
    platform.destination_text(named, address, kDestinationTextSize);
    options.server_name = address;
    options.name_is_address = true;
    return options;
}

int TlsTransport::open(const SendSettings& settings, Platform& platform) {
    platform_ = &platform;
    settings_ = &settings;
    int code = socket_.open(settings, platform);
    if (code != kSuccess) {
        return code;
    }
    session_ = library_.new_session();
    const TlsOptions options = tls_options_for(settings, platform, address_);
    char reason[256];
    TlsFailure failure = TlsFailure::kNoLibrary;
    if (session_ == nullptr) {
        std::snprintf(reason, sizeof reason, "no memory for a session");
    } else {
        failure = session_->start(socket_.handle(), options, reason, sizeof reason);
    }
    if (failure != TlsFailure::kNone) {
        session_.reset();
        const TlsFailureRow& row = row_of(failure);
        platform.print_out("%s: %s\n", row.diagnostic, reason);
        if (row.names_server) {
            print_attempted_destination(settings, platform);
        }
        socket_.close();
        return row.code;
    }
    if (!options.verify) {
        platform.print_err("Warning: the TLS peer was not verified (--no-verify).\n");
    }
    return kSuccess;
}

int TlsTransport::send(const char* data, size_t length) {
    return session_ != nullptr && session_->send(data, length) ? kSuccess : kSendFailed;
}

int TlsTransport::send_batch(const RecordBatch& batch, size_t* delivered) {
    if (watch_ == nullptr || session_ == nullptr) {
        return Transport::send_batch(batch, delivered);
    }
    size_t written = 0;
    socket_.look_before_send();
    SendEnd end = session_->send_watched(batch.data, batch.bytes, *watch_, &written);
    // The records in TLS records written whole may have reached the peer, even when the
    // session failed or stopped after them.
    *delivered = batch.records_within(written);
    if (*delivered > 0) {
        marks_.wrote(batch.ends[*delivered - 1], session_->bytes_written());
    }
    if (end == SendEnd::kFailed) {
        socket_.note_failed_send();
        return kSendFailed;
    }
    return kSuccess;
}

bool TlsTransport::unacknowledged(uint64_t* bytes) {
    uint64_t held = 0;
    if (session_ == nullptr || !platform_->unacknowledged_bytes(socket_.handle(), &held)) {
        return false;
    }
    *bytes = marks_.unacknowledged(session_->bytes_written(), held);
    return true;
}

long TlsTransport::read_some(char* buffer, size_t size, uint64_t deadline_ns) {
    return session_ != nullptr ? session_->read_some(buffer, size, deadline_ns) : -1;
}

int TlsTransport::finish_records() {
    const int closed = finish_session();
    return closed != kSuccess ? closed : socket_.finish_records();
}

int TlsTransport::close() {
    const int closed = finish_session();
    socket_.close();
    return closed;
}

// Sends close_notify, once; 143 when the server had refused the session after all.
int TlsTransport::finish_session() {
    char reason[256];
    const bool accepted = session_ == nullptr || session_->close(reason, sizeof reason);
    session_.reset();
    if (!accepted) {
        // The records went out, to a server that had refused the session and dropped them.
        platform_->print_out("TLS handshake failed: %s, after the record was sent\n", reason);
        print_attempted_destination(*settings_, *platform_);
        return kTlsHandshakeFailed;
    }
    return kSuccess;
}

void TlsTransport::drop() {
    session_.reset();
    socket_.drop();
}

}  // namespace vesp

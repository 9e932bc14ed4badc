// The rows of the transports, and the one place that makes each.
#include "net/transport.h"

#include <new>

#include "core/result_code.h"
#include "net/record_batch.h"
#include "net/relp/relp_transport.h"
#include "net/socket/socket_transport.h"
#include "net/tls/tls_transport.h"
#include "net/transport_row.h"

namespace vesp {
namespace {

Transport* make_datagrams(TransportRoom* room, TlsLibrary&) {
    return ::new (room->bytes) SocketTransport(false);
}

Transport* make_stream(TransportRoom* room, TlsLibrary&) {
    return ::new (room->bytes) SocketTransport(true);
}

Transport* make_tls(TransportRoom* room, TlsLibrary& tls) {
    return ::new (room->bytes) TlsTransport(tls);
}

Transport* make_relp(TransportRoom* room, TlsLibrary& tls) {
    return ::new (room->bytes) RelpTransport(tls, TransportKind::kTcp);
}

Transport* make_relp_tls(TransportRoom* room, TlsLibrary& tls) {
    return ::new (room->bytes) RelpTransport(tls, TransportKind::kTls);
}

constexpr TransportRow kTransportRows[] = {
    // RELP, also over TLS, frames each record itself. It has no registered port; 2514 is the
    // one receivers are commonly set up with. rsyslog's imrelp takes no PROXY header.
    {TransportKind::kRelpTls,
     {&SendSettings::relp, &SendSettings::tls},
     make_relp_tls,
     true,
     true,
     false,
     true,
     true,
     nullptr,
     nullptr,
     2514,
     Framing::kNone,
     Framing::kNone},
    {TransportKind::kRelp,
     {&SendSettings::relp, nullptr},
     make_relp,
     true,
     false,
     false,
     true,
     true,
     nullptr,
     nullptr,
     2514,
     Framing::kNone,
     Framing::kNone},
    // RFC 5425 frames syslog over TLS by octet counting.
    {TransportKind::kTls,
     {&SendSettings::tls, nullptr},
     make_tls,
     true,
     true,
     true,
     true,
     false,
     "syslog-tls",
     "tcp",
     6514,
     Framing::kOctetCount,
     Framing::kOctetCount},
    // TCP and the local stream. Records that follow each other on a plain stream without
    // framing run together at the receiver, so a run of many records ends each with a line
    // feed; a single record of the original options keeps its bytes. The services entry is
    // looked up for UDP also when TCP is used.
    {TransportKind::kTcp,
     {&SendSettings::use_tcp, nullptr},
     make_stream,
     true,
     false,
     true,
     false,
     false,
     "syslog",
     "udp",
     514,
     Framing::kNone,
     Framing::kLineFeed},
    // UDP and the local datagram socket.
    {TransportKind::kUdp,
     {nullptr, nullptr},
     make_datagrams,
     false,
     false,
     false,
     false,
     false,
     "syslog",
     "udp",
     514,
     Framing::kNone,
     Framing::kNone},
};

bool chosen_by(const TransportRow& row, const SendSettings& settings) {
    for (bool SendSettings::*option : row.options) {
        if (option != nullptr && !(settings.*option)) {
            return false;
        }
    }
    return true;
}

static_assert(sizeof(SocketTransport) <= TransportRoom::kSize, "room for the transport");
static_assert(sizeof(TlsTransport) <= TransportRoom::kSize, "room for the transport");
static_assert(sizeof(RelpTransport) <= TransportRoom::kSize, "room for the transport");

}  // namespace

int Transport::send_batch(const RecordBatch& batch, size_t* delivered) {
    *delivered = 0;
    if (accepts_batches()) {
        int code = send(batch.data, batch.bytes);
        if (code == kSuccess) {
            *delivered = batch.count;
        }
        return code;
    }
    for (size_t i = 0; i < batch.count; ++i) {
        int code = send(batch.record(i), batch.length(i));
        if (code != kSuccess) {
            return code;
        }
        ++*delivered;
    }
    return kSuccess;
}

const TransportRow& transport_row(const SendSettings& settings) {
    for (const TransportRow& row : kTransportRows) {
        if (chosen_by(row, settings)) {
            return row;
        }
    }
    return kTransportRows[sizeof kTransportRows / sizeof kTransportRows[0] - 1];
}

const TransportRow& transport_row(TransportKind kind) {
    for (const TransportRow& row : kTransportRows) {
        if (row.kind == kind) {
            return row;
        }
    }
    return kTransportRows[0];
}

Transport* make_transport(const SendSettings& settings, TlsLibrary& tls, TransportRoom* room) {
    return transport_row(settings).make(room, tls);
}

}  // namespace vesp

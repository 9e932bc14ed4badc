// The one place that makes the transport of each kind.
#include "net/transport.h"

#include <new>

#include "core/result_code.h"
#include "net/record_batch.h"
#include "net/relp/relp_transport.h"
#include "net/socket_transport.h"
#include "net/tls/tls_transport.h"

namespace vesp {
namespace {

struct TransportMaker {
    TransportKind kind;
    Transport* (*make)(void* room, TlsLibrary& tls);
};

const TransportMaker kMakers[] = {
    {TransportKind::kSocket,
     [](void* room, TlsLibrary&) -> Transport* { return ::new (room) SocketTransport(); }},
    {TransportKind::kTls,
     [](void* room, TlsLibrary& tls) -> Transport* { return ::new (room) TlsTransport(tls); }},
    {TransportKind::kRelp,
     [](void* room, TlsLibrary& tls) -> Transport* { return ::new (room) RelpTransport(tls); }},
};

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

Transport* make_transport(const SendSettings& settings, TlsLibrary& tls, TransportRoom* room) {
    const TransportKind kind = transport_kind(settings);
    for (const TransportMaker& maker : kMakers) {
        if (maker.kind == kind) {
            return maker.make(room->bytes, tls);
        }
    }
    return nullptr;
}

}  // namespace vesp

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
    Transport* (*make)(TlsLibrary& tls);
};

const TransportMaker kMakers[] = {
    {TransportKind::kSocket,
     [](TlsLibrary&) -> Transport* { return new (std::nothrow) SocketTransport(); }},
    {TransportKind::kTls,
     [](TlsLibrary& tls) -> Transport* { return new (std::nothrow) TlsTransport(tls); }},
    {TransportKind::kRelp,
     [](TlsLibrary&) -> Transport* { return new (std::nothrow) RelpTransport(); }},
};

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

std::unique_ptr<Transport> make_transport(const SendSettings& settings, TlsLibrary& tls) {
    const TransportKind kind = transport_kind(settings);
    for (const TransportMaker& maker : kMakers) {
        if (maker.kind == kind) {
            return std::unique_ptr<Transport>(maker.make(tls));
        }
    }
    return nullptr;
}

}  // namespace vesp

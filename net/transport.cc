// The one place that picks the transport for a run.
#include "net/transport.h"

#include "core/result_code.h"
#include "net/record_batch.h"
#include "net/relp/relp_transport.h"
#include "net/socket_transport.h"
#include "net/tls/tls_transport.h"

namespace vesp {
namespace {

// At namespace scope with trivial construction, so a run pays nothing for the transports
// it does not use.
SocketTransport g_socket_transport;
TlsTransport g_tls_transport;
RelpTransport g_relp_transport;

struct TransportRow {
    TransportKind kind;
    Transport* transport;
};

const TransportRow kTransports[] = {
    {TransportKind::kSocket, &g_socket_transport},
    {TransportKind::kTls, &g_tls_transport},
    {TransportKind::kRelp, &g_relp_transport},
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

Transport& transport_for(const SendSettings& settings) {
    const TransportKind kind = transport_kind(settings);
    for (const TransportRow& row : kTransports) {
        if (row.kind == kind) {
            return *row.transport;
        }
    }
    return g_socket_transport;
}

}  // namespace vesp

// The one place that picks the transport for a run.
#include "net/transport.h"

#include "core/result_code.h"
#include "net/record_batch.h"
#include "net/relp_transport.h"
#include "net/socket_transport.h"

namespace vesp {
namespace {

// At namespace scope with trivial construction, so a run pays nothing for the transports
// it does not use.
SocketTransport g_socket_transport;
RelpTransport g_relp_transport;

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
    return settings.relp ? static_cast<Transport&>(g_relp_transport) : g_socket_transport;
}

}  // namespace vesp

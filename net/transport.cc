// The one place that picks the transport for a run.
#include "net/transport.h"

#include "net/relp_transport.h"
#include "net/socket_transport.h"

namespace vesp {
namespace {

// At namespace scope with trivial construction, so a run pays nothing for the transports
// it does not use.
SocketTransport g_socket_transport;
RelpTransport g_relp_transport;

}  // namespace

Transport& transport_for(const SendSettings& settings) {
    return settings.relp ? static_cast<Transport&>(g_relp_transport) : g_socket_transport;
}

}  // namespace vesp

// The one place that picks the transport for a run.
#include "net/transport.h"

#include "net/socket_transport.h"

namespace vesp {
namespace {

// At namespace scope with trivial construction, so a run pays nothing for the transports
// it does not use.
SocketTransport g_socket_transport;

}  // namespace

Transport& transport_for(const SendSettings&) {
    return g_socket_transport;
}

}  // namespace vesp

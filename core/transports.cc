// The rows of the transports.
#include "core/transports.h"

namespace vesp {
namespace {

constexpr TransportRow kTransportRows[] = {
    // UDP, TCP and the local socket. The services entry is looked up for UDP also when TCP is
    // used.
    {TransportKind::kSocket, "syslog", "udp", 514, Framing::kNone, false, false, true},
    // RFC 5425 frames syslog over TLS by octet counting.
    {TransportKind::kTls, "syslog-tls", "tcp", 6514, Framing::kOctetCount, false, true, true},
    // RELP, also over TLS, frames each record itself. It has no registered port; 2514 is the
    // one receivers are commonly set up with. rsyslog's imrelp takes no PROXY header.
    {TransportKind::kRelp, nullptr, nullptr, 2514, Framing::kNone, true, true, false},
};

}  // namespace

const TransportRow& transport_row(TransportKind kind) {
    for (const TransportRow& row : kTransportRows) {
        if (row.kind == kind) {
            return row;
        }
    }
    return kTransportRows[0];
}

}  // namespace vesp

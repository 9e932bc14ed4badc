// One row per kind of transport: what validation and the factory of net/ know of it. A new
// transport is a unit of net/ and a row here.
#pragma once

#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

struct TransportRow {
    TransportKind kind;
    // The port when -u is not given: the services entry, else the number.
    const char* service;   // nullptr: no services entry is asked
    const char* protocol;  // of the services entry
    uint16_t port;
    Framing framing;     // when --framing is not given
    bool frames_itself;  // the protocol frames each record: --framing is refused
    bool needs_host;     // runs over TCP to a host and port only: --socket is refused
    // Its stream connection may open with a PROXY protocol header (over TCP, for the socket
    // row); false where receivers take none: --proxy-protocol is refused.
    bool takes_proxy_header;
};

// The row of `kind`.
const TransportRow& transport_row(TransportKind kind);

// The row of the transport that the settings ask for.
inline const TransportRow& transport_row(const SendSettings& settings) {
    return transport_row(transport_kind(settings));
}

}  // namespace vesp

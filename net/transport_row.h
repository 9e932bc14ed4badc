// One row per transport: the options that choose it, how it is made, and what validation and
// the loops know of it. A new transport is its folder under net/, its row in net/transport.cc
// and its docs.
#pragma once

#include <cstdint>

#include "core/send_settings.h"

namespace vesp {

class TlsLibrary;
class Transport;
struct TransportRoom;

enum class TransportKind { kUdp, kTcp, kTls, kRelp, kRelpTls };

struct TransportRow {
    TransportKind kind;
    // The options that choose it, each given; the first row whose options are is the one.
    bool SendSettings::*options[2];
    // Makes it in `room`, not yet open; TLS sessions come from `tls`.
    Transport* (*make)(TransportRoom* room, TlsLibrary& tls);
    bool stream;  // a byte stream over a connection, not datagrams
    // Runs over TLS: it takes --ca-file, --cert, --key, --server-name and --no-verify, and
    // needs the system to have TLS.
    bool over_tls;
    bool takes_proxy_header;  // false where receivers take none: --proxy-protocol is refused
    bool needs_host;          // runs over TCP to a host and port only: --socket is refused
    bool frames_itself;       // the protocol frames each record: --framing is refused
    // The port when -u is not given: the services entry, else the number.
    const char* service;   // nullptr: no services entry is asked
    const char* protocol;  // of the services entry
    uint16_t port;
    Framing framing;       // when --framing is not given
    Framing many_framing;  // the same for a run of many records
};

// The row that the options of `settings` choose.
const TransportRow& transport_row(const SendSettings& settings);

// The row of `kind`.
const TransportRow& transport_row(TransportKind kind);

}  // namespace vesp

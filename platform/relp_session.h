// What the platform's RELP client is asked for and what it answers.
#pragma once

#include "platform/destination.h"
#include "platform/tls_options.h"

namespace vesp {

// Where and how to open a RELP session.
struct RelpTarget {
    const Destination* destination = nullptr;  // an IPv4 or IPv6 address and port
    int timeout_seconds = 10;  // for the connect and for each answer of the receiver
    // RELP over librelp's own TLS when set. librelp checks the server_name only when it
    // presents a client certificate, and verifies the chain even with verify false.
    const TlsOptions* tls = nullptr;
};

// The outcome of a RELP step.
enum class RelpStatus {
    kOk,
    kNoLibrary,       // librelp could not be loaded
    kConnectFailed,   // no TCP connection; last_error() holds the system's error number
    kRefused,         // the receiver answered with an error; relp_detail() holds its answer
    kNoAnswer,        // the receiver did not answer within the timeout
    kLost,            // the receiver closed the connection or the session broke
    kTlsBadFile,      // a CA, certificate or key file that librelp could not read or load
    kTlsHandshake,    // the TLS handshake failed
    kTlsNotVerified,  // the server's certificate was not trusted, or not for the name
};

// Room for a detail of the RELP client: the receiver's answer, librelp's reason for a TLS
// failure, or the loader's message.
constexpr unsigned kRelpDetailSize = 256;

}  // namespace vesp

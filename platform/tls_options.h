// What a TLS session is asked for and how starting one can fail, free of any library header:
// the words of the sessions of net/tls/, which --tls and RELP over TLS both run over.
#pragma once

#include <cstddef>

namespace vesp {

struct TlsOptions {
    const char* ca_file = nullptr;    // the trusted CAs; nullptr: the system's trust store
    const char* cert_file = nullptr;  // the client's certificate chain (PEM), or nullptr
    const char* key_file = nullptr;   // its private key (PEM), given with cert_file
    const char* server_name = "";     // checked against the certificate, sent as SNI
    bool name_is_address = false;     // server_name is an IP address: checked as one, no SNI
    bool verify = true;               // false: the peer's certificate is not checked at all
};

// The outcome of starting a session; each failure has its own result code.
enum class TlsFailure {
    kNone,
    kNoLibrary,    // the library could not be loaded
    kBadFile,      // a CA, certificate or key file that cannot be read or parsed
    kKeyMismatch,  // the key is not the certificate's
    kHandshake,    // the handshake failed, timed out, or the peer refused us
    kNotVerified,  // the peer's certificate was not trusted, or not for the name
};

}  // namespace vesp

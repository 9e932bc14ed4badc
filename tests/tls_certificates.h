// Certificates and keys made by the tests with the openssl command, once per test process,
// in a temporary folder removed at its end. All keys are EC P-256, so that a whole handshake
// stays far smaller than the records the tests send.
#pragma once

#include <string>

namespace vesp {

struct TlsFiles {
    std::string folder;
    std::string ca;           // the test CA
    std::string server_cert;  // localhost, 127.0.0.1 and ::1, from the test CA
    std::string server_key;
    std::string client_cert;  // a client certificate from the test CA
    std::string client_key;
    std::string expired_cert;           // as server_cert, with server_key, but expired
    std::string other_name_cert;        // other.example only, with server_key
    std::string common_name_only_cert;  // CN=localhost and no subjectAltName, with server_key
    std::string wildcard_cert;          // *.example.test only, with server_key
    std::string other_ca;               // a CA that signed nothing the tests trust
    std::string other_ca_server;        // as server_cert, with server_key, from the other CA
    std::string other_ca_client;        // as client_cert, with client_key, from the other CA
    std::string combined;               // client_cert and client_key in one file
    std::string encrypted_key;          // client_key under a passphrase
    std::string passphrase;             // that passphrase, which must never show in any output
    std::string garbage;                // a file that is no PEM at all
};

// The files, made on the first call; nullptr, with a test failure saying why, when openssl
// is missing or one of its commands fails.
const TlsFiles* tls_files();

}  // namespace vesp

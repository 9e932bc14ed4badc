// Records over TLS (RFC 5425) on a TCP connection, the peer verified unless --no-verify.
#pragma once

#include <memory>

#include "net/socket_transport.h"
#include "net/stream.h"
#include "net/tls/tls_session.h"
#include "platform/destination.h"

namespace vesp {

class TlsTransport : public Transport, public Stream {
  public:
    // Sessions come from `library`.
    explicit TlsTransport(TlsLibrary& library) : library_(library) {}

    // Connects over TCP, then runs the handshake; nothing is sent before it and the
    // verification have both succeeded.
    int open(const SendSettings& settings, Platform& platform) override;
    int send(const char* data, size_t length) override;
    // Sends close_notify, then closes the socket; 143 when the server had refused the session
    // after all, with an alert that came only after the handshake.
    int close() override;
    // Ends the session without close_notify and closes the socket.
    void drop() override;
    Stream* stream() override { return session_ != nullptr ? this : nullptr; }
    // Bounded from above: what TCP still holds of the encrypted bytes, and the rest of a TLS
    // record the peer cannot read until all of it has come; nothing only when TCP holds none.
    bool unacknowledged(uint64_t* bytes) override;

    int write_all(const char* data, size_t length) override { return send(data, length); }
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;

  private:
    TlsLibrary& library_;
    std::unique_ptr<TlsSession> session_;  // null before the handshake and after the end
    SocketTransport socket_;
    Platform* platform_ = nullptr;
    const SendSettings* settings_ = nullptr;
    // The text of the address, when it is the name to check.
    char address_[kDestinationTextSize] = {};
};

// The TLS options of the settings: the name to check is --server-name, else -h, else the
// address as text. A name that reads as an IP address, by the resolver's own rule, is
// checked as the address it reads as, written into `address` (kDestinationTextSize bytes).
TlsOptions tls_options_for(const SendSettings& settings, Platform& platform, char* address);

}  // namespace vesp

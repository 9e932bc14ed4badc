// Records over TLS (RFC 5425) on a TCP connection, the peer verified unless --no-verify.
#pragma once

#include "net/socket_transport.h"
#include "platform/destination.h"
#include "platform/tls_session.h"

namespace vesp {

class TlsTransport : public Transport {
  public:
    // Connects over TCP, then runs the handshake; nothing is sent before it and the
    // verification have both succeeded.
    int open(const SendSettings& settings, Platform& platform) override;
    int send(const char* data, size_t length) override;
    // Sends close_notify, then closes the socket; 143 when the server had refused the session
    // after all, with an alert that came only after the handshake.
    int close() override;

  private:
    SocketTransport socket_;
    Platform* platform_ = nullptr;
    const SendSettings* settings_ = nullptr;
    // The default address as text, when it is the name to check.
    char address_[kDestinationTextSize] = {};
};

// The TLS options of the settings: the name to check is --server-name, else -h, else the
// default address as text, written into `address` (kDestinationTextSize bytes).
TlsOptions tls_options_for(const SendSettings& settings, Platform& platform, char* address);

}  // namespace vesp

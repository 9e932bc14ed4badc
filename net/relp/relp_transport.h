// Records over RELP with vesp's own client: records go out under a window of unanswered
// transactions, and the run is a success only when the receiver acknowledged every one.
#pragma once

#include <cstdint>

#include "net/relp/session.h"
#include "net/relp/socket_stream.h"
#include "net/socket_transport.h"
#include "net/tls/tls_transport.h"

namespace vesp {

class RelpTransport : public Transport {
  public:
    // Connects over TCP, with --tls runs the handshake and checks the server exactly as
    // --tls does, then opens the session; no record goes before the receiver answered the
    // open.
    int open(const SendSettings& settings, Platform& platform) override;
    // One record, its answer waited for: a single record and repeat mode go one at a time.
    int send(const char* data, size_t length) override;
    // The records of a run of many, under the window; answers are taken as they come.
    int send_batch(const RecordBatch& batch, size_t* delivered) override;
    // Waits for every answer, then closes the session; 0 only when every record of the run
    // was acknowledged.
    int close() override;
    bool acknowledges() const override { return true; }
    uint64_t acknowledged() const override { return acknowledged_; }

  private:
    // Prints what ended the session and how far it got, ends it, and returns its code.
    int fail(RelpOutcome outcome);
    void release();

    // The connection: a plain socket, or --tls's transport with its checks.
    SocketTransport socket_;
    TlsTransport tls_;
    Transport* carrier_ = nullptr;
    SocketStream stream_;
    // Made by open() and deleted by close() or a failure: a pointer, so that the transport
    // needs no destructor of its own.
    RelpSession* session_ = nullptr;
    Platform* platform_ = nullptr;
    const SendSettings* settings_ = nullptr;
    uint64_t acknowledged_ = 0;
};

}  // namespace vesp

// Records over RELP with vesp's own client: records go out under a window of unanswered
// transactions, and the run is a success only when the receiver acknowledged every one.
#pragma once

#include <cstdint>
#include <memory>

#include "net/relp/session.h"
#include "net/transport.h"
#include "net/transport_row.h"

namespace vesp {

class TlsLibrary;

class RelpTransport : public Transport {
  public:
    // Over the transport of `carrier` (a TCP stream, or TLS with its sessions from `tls`).
    RelpTransport(TlsLibrary& tls, TransportKind carrier) : tls_(tls), carrier_kind_(carrier) {}
    ~RelpTransport() override { drop(); }

    // Connects over TCP, with --tls runs the handshake and checks the server exactly as
    // --tls does, then opens the session; no record goes before the receiver answered the
    // open.
    int open(const SendSettings& settings, Platform& platform) override;
    // One record, its answer waited for: a single record and repeat mode go one at a time.
    int send(const char* data, size_t length) override;
    // The records of a run of many, under the window; answers are taken as they come.
    // `*delivered` counts the records the session took, written or still queued.
    int send_batch(const RecordBatch& batch, size_t* delivered) override;
    // Waits for every answer, then closes the session; 0 only when every record of the run
    // was acknowledged.
    int close() override;
    // Ends the session without waiting for the receiver; what it had no answer for goes to
    // the queue of keep_unanswered().
    void drop() override;
    bool acknowledges() const override { return true; }
    uint64_t acknowledged() const override { return acknowledged_; }
    void keep_unanswered(RecordQueue* queue) override { keep_ = queue; }
    bool peer_closed() override { return carrier_ != nullptr && carrier_->peer_closed(); }

  private:
    // Prints what ended the session and how far it got, drops it, and returns its code.
    int fail(RelpOutcome outcome);
    // Ends the carrier made in carrier_room_.
    void end_carrier();

    TlsLibrary& tls_;
    // The connection under the session: a plain stream, or --tls's transport with its
    // checks, made in a room of its own that the next open() reuses.
    TransportKind carrier_kind_;
    std::unique_ptr<TransportRoom> carrier_room_;
    Transport* carrier_ = nullptr;
    std::unique_ptr<RelpSession> session_;
    Platform* platform_ = nullptr;
    const SendSettings* settings_ = nullptr;
    RecordQueue* keep_ = nullptr;
    uint64_t acknowledged_ = 0;
};

}  // namespace vesp

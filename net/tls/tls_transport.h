// Records over TLS (RFC 5425) on a TCP connection, the peer verified unless --no-verify.
#pragma once

#include <memory>

#include "net/socket/socket_transport.h"
#include "net/stream.h"
#include "net/tls/tls_session.h"
#include "platform/destination.h"

namespace vesp {

// Where each batch written on a session ends, in its own bytes and in the bytes of TLS records
// on the socket: what maps the kernel's count of unacknowledged TLS bytes back to records, a
// whole batch at a time, never counting a batch as acknowledged before all of it is.
class TlsBatchMarks {
  public:
    // The next `plain_bytes` of a batch went in full (all of it, or the records before a
    // failure), and the socket has had `socket_bytes` in all.
    void wrote(uint64_t plain_bytes, uint64_t socket_bytes);
    // Of the bytes of the batches written, those not known to be acknowledged, when the
    // socket has had `socket_bytes` in all and the kernel still holds `held` of them.
    uint64_t unacknowledged(uint64_t socket_bytes, uint64_t held);

  private:
    // Batches not yet acknowledged; beyond this many the newest mark takes the batches
    // after it, which are then acknowledged together.
    static constexpr size_t kKept = 32;
    struct Mark {
        uint64_t plain_end;
        uint64_t socket_end;
    };

    Mark marks_[kKept] = {};
    size_t head_ = 0;
    size_t kept_ = 0;
    uint64_t plain_written_ = 0;
    uint64_t plain_acknowledged_ = 0;
};

class TlsTransport : public Transport, public Stream {
  public:
    // Sessions come from `library`.
    explicit TlsTransport(TlsLibrary& library) : library_(library), socket_(true) {}

    // Connects over TCP, then runs the handshake; nothing is sent before it and the
    // verification have both succeeded.
    int open(const SendSettings& settings, Platform& platform) override;
    int send(const char* data, size_t length) override;
    // With a watch: each batch in one write, whose wait for the peer the watch may end.
    int send_batch(const RecordBatch& batch, size_t* delivered) override;
    bool unacknowledged(uint64_t* bytes) override;
    bool peer_closed() override { return socket_.peer_closed(); }
    // Sends close_notify, then ends the TCP connection as the socket transport does; 143 as
    // close() says.
    int finish_records() override;
    int await_end(uint64_t deadline_ns) override { return socket_.await_end(deadline_ns); }
    bool peer_discarded() const override { return socket_.peer_discarded(); }
    bool peer_ended() const override { return socket_.peer_ended(); }
    // Sends close_notify, then closes the socket; 143 when the server had refused the session
    // after all, with an alert that came only after the handshake.
    int close() override;
    // Ends the session without close_notify and closes the socket.
    void drop() override;
    Stream* stream() override { return session_ != nullptr ? this : nullptr; }

    int write_all(const char* data, size_t length) override { return send(data, length); }
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;

    // The connected socket under the session, for transports that run over it.
    int handle() const { return socket_.handle(); }

  private:
    int finish_session();

    TlsLibrary& library_;
    std::unique_ptr<TlsSession> session_;  // null before the handshake and after the end
    SocketTransport socket_;
    TlsBatchMarks marks_;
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

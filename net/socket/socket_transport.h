// Records over a plain socket: UDP, TCP, or the local socket as datagrams or a stream.
#pragma once

#include "net/stream.h"
#include "net/transport.h"
#include "platform/send_watch.h"

namespace vesp {

class SocketTransport : public Transport, public Stream {
  public:
    // As a stream when `stream` is set, else as datagrams.
    explicit SocketTransport(bool stream) : stream_(stream) {}
    ~SocketTransport() override { drop(); }
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    int open(const SendSettings& settings, Platform& platform) override;
    int send(const char* data, size_t length) override;
    int close() override;
    // A stream takes records back to back; datagrams go one per record, many per call.
    bool accepts_batches() const override { return stream_; }
    int send_batch(const RecordBatch& batch, size_t* delivered) override;
    bool unacknowledged(uint64_t* bytes) override;
    bool peer_closed() override;
    int finish_records() override;
    // For a transport that writes on this stream itself (TLS): before each of its sends, and
    // after one failed, so that peer_discarded() tells what the receiver did.
    void look_before_send();
    void note_failed_send();
    int await_end(uint64_t deadline_ns) override;
    bool peer_discarded() const override { return discarded_; }
    bool peer_ended() const override { return ended_; }
    void drop() override;
    // The socket itself when it is a stream.
    Stream* stream() override { return stream_ && handle_ >= 0 ? this : nullptr; }

    int write_all(const char* data, size_t length) override { return send(data, length); }
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;

    // The connected socket, for transports that run over it; -1 before open() and after
    // close().
    int handle() const { return handle_; }

  private:
    // Writes the PROXY protocol header that the settings ask for; returns 0 or 110.
    int send_proxy_header(const SendSettings& settings);
    int ended(StreamClose end);
    // The datagrams of `batch`, runs of one length in segmented sends where the kernel has
    // them; adds those that went to `*delivered`.
    SendEnd send_datagram_batch(const RecordBatch& batch, size_t* delivered);
    // Datagrams [from, to) of `batch` with one datagram per record; adds those that went to
    // `*delivered`.
    SendEnd send_each(const RecordBatch& batch, size_t from, size_t to, size_t* delivered);

    Platform* platform_ = nullptr;
    int handle_ = -1;
    const bool stream_;
    // UDP datagrams go in segmented sends while the kernel takes them.
    bool segmenting_ = false;
    bool segmenting_asked_ = false;  // whether the kernel was asked if it has the offload
    bool first_sent_ = false;        // whether a batch went on this connection
    // A local stream's peer that has gone frees what it had not read, so a count of what it
    // still holds is trusted only once a later write showed the peer still there: until
    // then the count waits in `pending_held_`, with the bytes written since it was taken.
    bool counts_after_failure_ = false;
    bool failed_ = false;
    bool discarded_ = false;         // see peer_discarded()
    bool ended_ = false;             // see peer_ended()
    bool peer_ended_first_ = false;  // the peer ended its side before a send failed
    uint64_t partial_ = 0;           // bytes written of a record that did not go in full
    bool has_pending_ = false;
    uint64_t pending_held_ = 0;
    uint64_t written_since_pending_ = 0;
};

// Prints the two connect diagnostics for the last failure to reach `settings.destination`.
void print_connect_failure(const SendSettings& settings, Platform& platform);

// Prints the second of them, the server or socket that was tried.
void print_attempted_destination(const SendSettings& settings, Platform& platform);

}  // namespace vesp

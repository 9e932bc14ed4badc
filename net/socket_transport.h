// Records over a plain socket: UDP, TCP, or the local socket as datagrams or a stream.
#pragma once

#include "net/stream.h"
#include "net/transport.h"

namespace vesp {

class SocketTransport : public Transport, public Stream {
  public:
    SocketTransport() = default;
    ~SocketTransport() override { drop(); }
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    int open(const SendSettings& settings, Platform& platform) override;
    // As open(), as a stream when `stream` is set, else as datagrams, whatever -t says.
    int open_as(const SendSettings& settings, Platform& platform, bool stream);
    int send(const char* data, size_t length) override;
    int close() override;
    // A stream takes records back to back; datagrams go one per record, many per call.
    bool accepts_batches() const override { return stream_; }
    int send_batch(const RecordBatch& batch, size_t* delivered) override;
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
    // Datagrams [from, to) of `batch` with one datagram per record; adds them to `*delivered`
    // as they go.
    int send_each(const RecordBatch& batch, size_t from, size_t to, size_t* delivered);

    Platform* platform_ = nullptr;
    int handle_ = -1;
    bool stream_ = false;
    // UDP datagrams go in segmented sends while the kernel takes them.
    bool segmenting_ = false;
    bool segmenting_asked_ = false;  // whether the kernel was asked if it has the offload
};

// Prints the two connect diagnostics for the last failure to reach `settings.destination`.
void print_connect_failure(const SendSettings& settings, Platform& platform);

// Prints the second of them, the server or socket that was tried.
void print_attempted_destination(const SendSettings& settings, Platform& platform);

}  // namespace vesp

// Records over a plain socket: UDP, TCP, or the local socket as datagrams or a stream.
#pragma once

#include "net/transport.h"

namespace vesp {

class SocketTransport : public Transport {
  public:
    int open(const SendSettings& settings, Platform& platform) override;
    int send(const char* data, size_t length) override;
    int close() override;
    // A stream takes records back to back; datagrams go one per record, many per call.
    bool accepts_batches() const override { return stream_; }
    int send_batch(const RecordBatch& batch, size_t* delivered) override;

    // The connected socket, for transports that run over it; -1 before open().
    int handle() const { return handle_; }

  private:
    Platform* platform_ = nullptr;
    int handle_ = -1;
    bool stream_ = false;
};

// Prints the two connect diagnostics for the last failure to reach `settings.destination`.
void print_connect_failure(const SendSettings& settings, Platform& platform);

}  // namespace vesp

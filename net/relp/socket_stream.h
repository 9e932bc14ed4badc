// A RELP session's stream: the connected socket itself, or the TLS session on it.
#pragma once

#include "net/relp/stream.h"

namespace vesp {

class Platform;

class SocketStream : public Stream {
  public:
    // `handle` is a connected stream socket that stays the caller's; with `tls` the bytes go
    // through the TLS session started on it.
    void attach(Platform& platform, int handle, bool tls) {
        platform_ = &platform;
        handle_ = handle;
        tls_ = tls;
    }
    int write_all(const char* data, size_t length) override;
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;

  private:
    Platform* platform_ = nullptr;
    int handle_ = -1;
    bool tls_ = false;
};

}  // namespace vesp

// A RELP session's stream when it runs over plain TCP: the connected socket itself.
#pragma once

#include "net/relp/stream.h"

namespace vesp {

class Platform;

class PlainStream : public Stream {
  public:
    // `handle` is a connected stream socket that stays the caller's.
    void attach(Platform& platform, int handle) {
        platform_ = &platform;
        handle_ = handle;
    }
    int write_all(const char* data, size_t length) override;
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;

  private:
    Platform* platform_ = nullptr;
    int handle_ = -1;
};

}  // namespace vesp

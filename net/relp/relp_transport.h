// Records over RELP: the receiver acknowledges each one before the next goes out, and the
// session ends with a clean RELP close.
#pragma once

#include "net/transport.h"
#include "platform/destination.h"

namespace vesp {

// How long the connect and each answer of the receiver may take, as for the other
// transports' connect and send.
constexpr int kRelpTimeoutSeconds = 10;

class RelpTransport : public Transport {
  public:
    int open(const SendSettings& settings, Platform& platform) override;
    // One record, waiting for the receiver's answer; on a failure the session is dropped.
    int send(const char* data, size_t length) override;
    // The receiver answers each record, so each goes in a send() of its own.
    bool accepts_batches() const override { return false; }
    // Closes the session; 0 only when every record of the run was acknowledged.
    int close() override;
    // Drops the session without waiting for the receiver.
    void drop() override;

  private:
    Platform* platform_ = nullptr;
    bool open_ = false;
    char address_[kDestinationTextSize] = {};  // the name checked under TLS, when -h gave none
};

}  // namespace vesp

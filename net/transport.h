// One way of moving records to the receiver: plain sockets (UDP, TCP, the local socket),
// and the others that build on them. The driver opens the one chosen for the settings,
// sends through it and closes it.
#pragma once

#include <cstddef>

#include "core/send_settings.h"

namespace vesp {

class Platform;
struct RecordBatch;

class Transport {
  public:
    // Connects to settings.destination; returns 0, or the result code after printing the
    // diagnostics of the failure.
    virtual int open(const SendSettings& settings, Platform& platform) = 0;
    // Delivers `length` bytes holding one framed record; returns 0 or the result code.
    virtual int send(const char* data, size_t length) = 0;
    // True when one send() may carry several framed records back to back (a byte stream);
    // false when each send() must carry exactly one (a protocol that answers every record).
    virtual bool accepts_batches() const { return true; }
    // True when the receiver answers every record before the next goes, so that the records
    // of a batch go one round trip after another.
    virtual bool answers_each_record() const { return false; }
    // Delivers the records of `batch` in order; returns 0, or the code of the first failure
    // with `*delivered` the records that went in full before it. By default one send() of
    // the whole batch when accepts_batches(), else one send() per record.
    virtual int send_batch(const RecordBatch& batch, size_t* delivered);
    // Ends the connection the way the protocol wants it and releases it; returns 0 or the
    // result code.
    virtual int close() = 0;

  protected:
    // Transports live at namespace scope and are never deleted through this interface; a
    // destructor that is not virtual keeps them free of exit-time registration.
    ~Transport() = default;
};

// The transport that the settings ask for.
Transport& transport_for(const SendSettings& settings);

}  // namespace vesp

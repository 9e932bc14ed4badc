// One connection from open to close: it makes the transport that the settings ask for,
// opens it, and lets it go on every path; one not closed in order is dropped at the end.
#pragma once

#include <memory>
#include <utility>

#include "core/heap_object.h"
#include "core/send_settings.h"
#include "net/transport.h"

namespace vesp {

class Platform;
class TlsLibrary;

class Connection : public HeapObject {
  public:
    Connection(const SendSettings& settings, Platform& platform, TlsLibrary& tls)
        : settings_(settings), platform_(platform), tls_(&tls) {}
    // A connection over a transport that is already open, which it takes over.
    Connection(const SendSettings& settings, Platform& platform, std::unique_ptr<Transport> opened)
        : settings_(settings),
          platform_(platform),
          adopted_(std::move(opened)),
          transport_(adopted_.get()),
          open_(true) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Makes and opens the transport; returns 0, or the result code after printing the
    // diagnostics. A transport that failed to open is released at once. Once only.
    int open();
    // The open transport; only after open() returned 0.
    Transport& transport() { return *transport_; }
    // Ends the connection the way its protocol wants; returns 0 or the result code.
    int close();

  private:
    const SendSettings& settings_;
    Platform& platform_;
    TlsLibrary* tls_ = nullptr;           // null for a transport taken over open
    std::unique_ptr<Transport> adopted_;  // a transport taken over open
    TransportRoom room_;                  // where open() makes the transport
    Transport* transport_ = nullptr;      // in room_, or adopted_
    bool open_ = false;
};

}  // namespace vesp

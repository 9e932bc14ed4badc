// One TLS session on a connected stream socket, and the library that makes sessions: OpenSSL
// in the tool (openssl_session.h), a fake in the tests. A session is an object of the
// transport that opened it; any number may be open at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/heap_object.h"
#include "platform/send_watch.h"
#include "platform/tls_options.h"

namespace vesp {

class TlsSession : public HeapObject {
  public:
    virtual ~TlsSession() = default;
    // Runs the handshake on `handle` within the socket timeout and checks the peer as
    // `options` say; kNone, or the failure with the library's reason, terminated, in `reason`
    // (never any key material).
    virtual TlsFailure start(int handle, const TlsOptions& options, char* reason, size_t size) = 0;
    // Sends all `length` bytes as TLS records within the send timeout; false on failure.
    virtual bool send(const char* data, size_t length) = 0;
    // As send(), for many records: while the peer takes nothing, `watch` is asked between
    // slices of the wait, and kStopped ends it when the watch says so. `written` is the part
    // of `data` in TLS records written whole, also when it fails or stops.
    virtual SendEnd send_watched(const char* data, size_t length, SendWatch& watch,
                                 size_t* written) = 0;
    // The bytes of TLS records written to the socket so far, the handshake's included: what
    // the kernel's count of unacknowledged bytes is a part of.
    virtual uint64_t bytes_written() const = 0;
    // As Stream::read_some: the bytes read, 0 when the peer ended the session,
    // kStreamTimeout, or -1 on an error.
    virtual long read_some(char* buffer, size_t size, uint64_t deadline_ns) = 0;
    // Sends close_notify, waits briefly for the peer's, and ends the session; the socket stays
    // open. False, with the reason, when the peer had refused the session with an alert after
    // all (one that came after the handshake and the wait for its verdict).
    virtual bool close(char* reason, size_t size) = 0;
};

class TlsLibrary : public HeapObject {
  public:
    virtual ~TlsLibrary() = default;
    // A new session, not yet started; null when there is no memory for it.
    virtual std::unique_ptr<TlsSession> new_session() = 0;
};

}  // namespace vesp

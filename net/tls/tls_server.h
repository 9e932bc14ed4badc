// The server side of TLS, for the tls: listeners of vesp-check: one context with the
// certificate and key, and a session for each accepted connection that is read without
// blocking, its handshake going on as its bytes come. OpenSSL in the tool, a fake in tests.
#pragma once

#include <cstddef>
#include <memory>

#include "core/heap_object.h"
#include "platform/listener.h"
#include "platform/tls_options.h"

namespace vesp {

class TlsServerSession : public HeapObject {
  public:
    virtual ~TlsServerSession() = default;
    // Goes on with the handshake, then reads what came: the bytes read, 0 when the peer
    // ended the session, kNothingYet when it waits for more bytes, or -1 with the library's
    // reason, terminated, in `reason`.
    virtual long read_some(char* buffer, size_t size, char* reason, size_t reason_size) = 0;
};

class TlsServerContext {
  public:
    virtual ~TlsServerContext() = default;
    // Loads the library on first use, then the certificate (its chain may follow it) and the
    // key, which must be the certificate's: kNone, or the failure with the reason.
    virtual TlsFailure open(const char* cert_file, const char* key_file, char* reason,
                            size_t size) = 0;
    // A session on the accepted non-blocking socket `handle`; null when none can be made.
    virtual std::unique_ptr<TlsServerSession> accept(int handle) = 0;
};

}  // namespace vesp

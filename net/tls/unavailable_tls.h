// A TLS library for a build that has none: every session fails to start with kNoLibrary.
#pragma once

#include <cstddef>
#include <memory>

#include "net/tls/tls_server.h"
#include "net/tls/tls_session.h"

namespace vesp {

class UnavailableTlsLibrary : public TlsLibrary {
  public:
    std::unique_ptr<TlsSession> new_session() override;
};

class UnavailableTlsServerContext : public TlsServerContext {
  public:
    explicit UnavailableTlsServerContext(UnavailableTlsLibrary&) {}
    TlsFailure open(const char* cert_file, const char* key_file, char* reason,
                    size_t size) override;
    std::unique_ptr<TlsServerSession> accept(int handle) override;
};

}  // namespace vesp

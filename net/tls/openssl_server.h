// OpenSSL 3 as the server side of TLS for vesp-check's tls: listeners, over the same loaded
// library as the sender's sessions: nothing of it is mapped before a tls: listener opens.
#pragma once

#include <cstddef>
#include <memory>

#include "net/tls/tls_server.h"

// The library's context, declared as its headers do, which only net/tls/ includes.
struct ssl_ctx_st;

namespace vesp {

class OpenSslLibrary;
struct OpenSslFunctions;

class OpenSslServerContext : public TlsServerContext {
  public:
    explicit OpenSslServerContext(OpenSslLibrary& library) : library_(library) {}
    ~OpenSslServerContext() override;
    OpenSslServerContext(const OpenSslServerContext&) = delete;
    OpenSslServerContext& operator=(const OpenSslServerContext&) = delete;

    TlsFailure open(const char* cert_file, const char* key_file, char* reason,
                    size_t size) override;
    std::unique_ptr<TlsServerSession> accept(int handle) override;

  private:
    OpenSslLibrary& library_;
    const OpenSslFunctions* functions_ = nullptr;  // set by open()
    ::ssl_ctx_st* context_ = nullptr;
};

}  // namespace vesp

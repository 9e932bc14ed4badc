// OpenSSL 3 as the TLS library of the tool, loaded with dlopen when the first session starts.
// openssl_session.cc is the only code that knows the library; the binary links nothing of
// it, so a run without --tls never maps it.
#pragma once

#include <cstddef>
#include <memory>

#include "net/tls/tls_session.h"

namespace vesp {

struct OpenSslFunctions;

class OpenSslLibrary : public TlsLibrary {
  public:
    OpenSslLibrary() = default;
    ~OpenSslLibrary() override;
    OpenSslLibrary(const OpenSslLibrary&) = delete;
    OpenSslLibrary& operator=(const OpenSslLibrary&) = delete;

    std::unique_ptr<TlsSession> new_session() override;
    // The library's functions, loaded on the first call; null with the loader's reason.
    const OpenSslFunctions* functions(char* reason, size_t size);

  private:
    OpenSslFunctions* functions_ = nullptr;
};

}  // namespace vesp

// No TLS in this build.
#include "net/tls/unavailable_tls.h"

#include <cstdio>
#include <new>

namespace vesp {
namespace {

constexpr const char* kNoTls = "this build has no TLS library";

class UnavailableTlsSession : public TlsSession {
  public:
    TlsFailure start(int, const TlsOptions&, char* reason, size_t size) override {
        std::snprintf(reason, size, "%s", kNoTls);
        return TlsFailure::kNoLibrary;
    }
    bool send(const char*, size_t) override { return false; }
    SendEnd send_watched(const char*, size_t, SendWatch&, size_t* written) override {
        *written = 0;
        return SendEnd::kFailed;
    }
    uint64_t bytes_written() const override { return 0; }
    long read_some(char*, size_t, uint64_t) override { return -1; }
    bool close(char*, size_t) override { return true; }
};

}  // namespace

std::unique_ptr<TlsSession> UnavailableTlsLibrary::new_session() {
    return std::unique_ptr<TlsSession>(new (std::nothrow) UnavailableTlsSession());
}

TlsFailure UnavailableTlsServerContext::open(const char*, const char*, char* reason, size_t size) {
    std::snprintf(reason, size, "%s", kNoTls);
    return TlsFailure::kNoLibrary;
}

std::unique_ptr<TlsServerSession> UnavailableTlsServerContext::accept(int) {
    return nullptr;
}

}  // namespace vesp

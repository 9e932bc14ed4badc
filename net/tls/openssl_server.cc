// The server side of TLS with OpenSSL: one context with the certificate and key for all the
// connections of the tls: listeners, and a session on each, driven by the listen loop's
// waits: every step that would block returns to the loop instead.
#include "net/tls/openssl_server.h"

#include <errno.h>

#include <cstring>
#include <new>

#include "net/tls/openssl_functions.h"
#include "net/tls/openssl_session.h"

namespace vesp {
namespace {

// The most that one read takes, within the int of the library's read.
constexpr size_t kLargestRead = 1 << 20;

class OpenSslServerSession : public TlsServerSession {
  public:
    OpenSslServerSession(const OpenSslFunctions& functions, SSL* ssl)
        : functions_(functions), ssl_(ssl) {}
    ~OpenSslServerSession() override { functions_.SSL_free(ssl_); }
    OpenSslServerSession(const OpenSslServerSession&) = delete;
    OpenSslServerSession& operator=(const OpenSslServerSession&) = delete;

    long read_some(char* buffer, size_t size, char* reason, size_t reason_size) override;

  private:
    // kNothingYet while the peer's next bytes are awaited, or -1 with the reason, for the
    // error of a step that returned `result`.
    long step_failed(int result, bool reading, char* reason, size_t reason_size);

    const OpenSslFunctions& functions_;
    SSL* ssl_;
    bool accepted_ = false;
};

long OpenSslServerSession::step_failed(int result, bool reading, char* reason, size_t reason_size) {
    const int error = functions_.SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return kNothingYet;
    }
    // After the handshake, a peer that closes without close_notify has ended all the same.
    if (reading && (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))) {
        return 0;
    }
    const char* fallback = error == SSL_ERROR_SYSCALL && errno != 0
                               ? std::strerror(errno)
                               : "the peer closed the connection in the handshake";
    library_reason(functions_, fallback, reason, reason_size);
    return -1;
}

long OpenSslServerSession::read_some(char* buffer, size_t size, char* reason, size_t reason_size) {
    functions_.ERR_clear_error();
    errno = 0;
    if (!accepted_) {
        const int result = functions_.SSL_accept(ssl_);
        if (result != 1) {
            return step_failed(result, false, reason, reason_size);
        }
        accepted_ = true;
    }
    const int room = size > kLargestRead ? static_cast<int>(kLargestRead) : static_cast<int>(size);
    const int result = functions_.SSL_read(ssl_, buffer, room);
    if (result > 0) {
        return result;
    }
    return step_failed(result, true, reason, reason_size);
}

}  // namespace

OpenSslServerContext::~OpenSslServerContext() {
    if (context_ != nullptr) {
        functions_->SSL_CTX_free(context_);
    }
}

TlsFailure OpenSslServerContext::open(const char* cert_file, const char* key_file, char* reason,
                                      size_t size) {
    reason[0] = '\0';
    functions_ = library_.functions(reason, size);
    if (functions_ == nullptr) {
        return TlsFailure::kNoLibrary;
    }
    const OpenSslFunctions& l = *functions_;
    context_ = l.SSL_CTX_new(l.TLS_server_method());
    if (context_ == nullptr) {
        library_reason(l, "no TLS context", reason, size);
        return TlsFailure::kHandshake;
    }
    l.SSL_CTX_ctrl(context_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // Clients are not asked for a certificate: the check takes records from any sender.
    l.SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    // No TLS 1.3 session tickets: a sender that closes without reading them, as a sender of
    // records does, would get them answered with a reset that loses its last records here.
    l.SSL_CTX_set_num_tickets(context_, 0);
    return use_certificate(l, context_, cert_file, key_file, reason, size);
}

std::unique_ptr<TlsServerSession> OpenSslServerContext::accept(int handle) {
    const OpenSslFunctions& l = *functions_;
    SSL* ssl = l.SSL_new(context_);
    if (ssl == nullptr) {
        return nullptr;
    }
    if (l.SSL_set_fd(ssl, handle) != 1) {
        l.SSL_free(ssl);
        return nullptr;
    }
    std::unique_ptr<TlsServerSession> session(new (std::nothrow) OpenSslServerSession(l, ssl));
    if (!session) {
        l.SSL_free(ssl);
    }
    return session;
}

}  // namespace vesp

// TLS with OpenSSL 3: the library loaded when the first session starts, and each session
// with its own context made from the options, the handshake with the peer's verification,
// sends, reads and the close_notify. The socket is
// non-blocking while the session runs, so that every step is bounded by a deadline.
#include "net/tls/openssl_session.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/stream.h"
#include "net/tls/openssl_functions.h"
#include "platform/clock.h"
#include "platform/files.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "the headers must be those of libssl.so.3");

namespace vesp {
namespace {

// The handshake, the wait for the server's verdict included, and each send get as long as a
// connect and a plain send do.
constexpr int kHandshakeSeconds = static_cast<int>(kPeerWaitNs / kNsPerSecond);
constexpr uint64_t kSendNs = kPeerWaitNs;
// TLS 1.3 ends the client's handshake before the server has checked the client's
// certificate; a server that refuses it sends an alert at once. Silence for this long after
// the handshake counts as acceptance (an alert that comes later still fails the run, at the
// close).
constexpr uint64_t kVerdictNs = kNsPerSecond;
// How long the close waits for the peer's close_notify.
constexpr uint64_t kCloseNs = kNsPerSecond;
// The most that one read_some() takes, within the int of the library's read.
constexpr size_t kLargestRead = 1 << 20;

// Waits until `handle` is ready for what `error` asks, SSL_ERROR_WANT_READ or
// SSL_ERROR_WANT_WRITE; false at the deadline, or for any other error.
bool wait_ready(int handle, int error, uint64_t deadline_ns) {
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return false;
    }
    return wait_for_descriptor(handle, error == SSL_ERROR_WANT_WRITE, deadline_ns) == Wait::kReady;
}

// The passphrase prompt of the library, which would wait for a terminal: it notes that
// one was wanted, and gives none.
int refuse_passphrase(char*, int, int, void* wanted) {
    *static_cast<bool*>(wanted) = true;
    return -1;
}

// The private key of --key, which is never asked for a passphrase.
EVP_PKEY* read_key(const OpenSslFunctions& l, const char* path, char* reason, size_t size) {
    FileContents file;
    char why[128];
    if (!file.read(path, why, sizeof why)) {
        std::snprintf(reason, size, "key file %s: %s", path, why);
        return nullptr;
    }
    BIO* bio = l.BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    bool passphrase_wanted = false;
    EVP_PKEY* key = bio != nullptr ? l.PEM_read_bio_PrivateKey(bio, nullptr, refuse_passphrase,
                                                               &passphrase_wanted)
                                   : nullptr;
    l.BIO_free(bio);
    if (key == nullptr) {
        std::snprintf(reason, size, "key file %s: %s", path,
                      passphrase_wanted ? "the key is encrypted, and vesp asks for no passphrase"
                                        : "no PEM private key in it");
    }
    return key;
}

}  // namespace

void library_reason(const OpenSslFunctions& l, const char* fallback, char* reason, size_t size) {
    unsigned long error = l.ERR_peek_last_error();
    const char* text = error != 0 ? l.ERR_reason_error_string(error) : nullptr;
    std::snprintf(reason, size, "%s", text != nullptr ? text : fallback);
}

TlsFailure use_certificate(const OpenSslFunctions& l, SSL_CTX* context, const char* cert_file,
                           const char* key_file, char* reason, size_t size) {
    EVP_PKEY* key = read_key(l, key_file, reason, size);
    if (key == nullptr) {
        return TlsFailure::kBadFile;
    }
    FileContents file;
    char why[128];
    if (!file.read(cert_file, why, sizeof why)) {
        l.EVP_PKEY_free(key);
        std::snprintf(reason, size, "certificate file %s: %s", cert_file, why);
        return TlsFailure::kBadFile;
    }
    BIO* bio = l.BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    X509* leaf = bio != nullptr ? l.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    TlsFailure failure = TlsFailure::kNone;
    if (leaf == nullptr) {
        std::snprintf(reason, size, "certificate file %s: no PEM certificate in it", cert_file);
        failure = TlsFailure::kBadFile;
    } else if (l.X509_check_private_key(leaf, key) != 1) {
        std::snprintf(reason, size, "%s is not the key of %s", key_file, cert_file);
        failure = TlsFailure::kKeyMismatch;
    } else if (l.SSL_CTX_use_certificate(context, leaf) != 1 ||
               l.SSL_CTX_use_PrivateKey(context, key) != 1) {
        library_reason(l, "the certificate could not be used", reason, size);
        failure = TlsFailure::kBadFile;
    }
    X509* chained;
    while (failure == TlsFailure::kNone &&
           (chained = l.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        // add0: the context takes the certificate over.
        if (l.SSL_CTX_ctrl(context, SSL_CTRL_CHAIN_CERT, 0, chained) != 1) {
            l.X509_free(chained);
            library_reason(l, "a chain certificate could not be used", reason, size);
            failure = TlsFailure::kBadFile;
        }
    }
    if (leaf != nullptr) {
        l.X509_free(leaf);
    }
    l.BIO_free(bio);
    l.EVP_PKEY_free(key);
    if (failure == TlsFailure::kNone) {
        l.ERR_clear_error();
    }
    return failure;
}

namespace {

// One session: its context, its SSL object and what the handshake showed; the library's
// functions come from the OpenSslLibrary that made it.
class OpenSslSession : public TlsSession {
  public:
    explicit OpenSslSession(OpenSslLibrary& library) : library_(library) {}
    ~OpenSslSession() override { end_session(); }

    TlsFailure start(int handle, const TlsOptions& options, char* reason, size_t size) override;
    bool send(const char* data, size_t length) override;
    SendEnd send_watched(const char* data, size_t length, SendWatch& watch,
                         size_t* written) override;
    uint64_t bytes_written() const override;
    long read_some(char* buffer, size_t size, uint64_t deadline_ns) override;
    bool close(char* reason, size_t size) override;

  private:
    // Writes all `length` bytes within the send timeout, asking `watch` (when not null)
    // between slices of a wait for the peer; `written` counts those in records written whole.
    SendEnd write(const char* data, size_t length, SendWatch* watch, size_t* written);
    static void note_message(int write_p, int version, int content_type, const void* data,
                             size_t length, SSL* ssl, void* argument);
    TlsFailure load_ca_file(const char* path, char* reason, size_t size);
    TlsFailure set_up_context(const TlsOptions& options, char* reason, size_t size);
    TlsFailure set_up_session(int handle, const TlsOptions& options, char* reason, size_t size);
    TlsFailure handshake_failure(const TlsOptions& options, int error, char* reason, size_t size);
    TlsFailure await_verdict(const TlsOptions& options, uint64_t deadline_ns, char* reason,
                             size_t size);
    TlsFailure handshake(const TlsOptions& options, char* reason, size_t size);
    bool peer_alerted(int error, char* reason, size_t size);
    bool read_what_came(uint64_t deadline_ns, char* reason, size_t size);
    void end_session();

    OpenSslLibrary& library_;
    const OpenSslFunctions* functions_ = nullptr;  // set when the session starts
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int handle_ = -1;
    bool certificate_requested_ = false;  // the server sent a CertificateRequest
    bool ticket_seen_ = false;            // the server sent a NewSessionTicket
};

// The trusted CAs of --ca-file: every PEM certificate in it.
TlsFailure OpenSslSession::load_ca_file(const char* path, char* reason, size_t size) {
    const OpenSslFunctions& l = *functions_;
    FileContents file;
    char why[128];
    if (!file.read(path, why, sizeof why)) {
        std::snprintf(reason, size, "CA file %s: %s", path, why);
        return TlsFailure::kBadFile;
    }
    BIO* bio = l.BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    X509_STORE* store = l.SSL_CTX_get_cert_store(context_);
    int count = 0;
    bool added = bio != nullptr && store != nullptr;
    X509* certificate;
    while (added &&
           (certificate = l.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        added = l.X509_STORE_add_cert(store, certificate) == 1;
        l.X509_free(certificate);
        ++count;
    }
    l.BIO_free(bio);
    if (!added || count == 0) {
        std::snprintf(reason, size, "CA file %s: %s", path,
                      count == 0 ? "no PEM certificate in it" : "a certificate could not be added");
        return TlsFailure::kBadFile;
    }
    l.ERR_clear_error();
    return TlsFailure::kNone;
}

// The context: TLS 1.2 at least, the trusted CAs, and the client certificate if any.
TlsFailure OpenSslSession::set_up_context(const TlsOptions& options, char* reason, size_t size) {
    const OpenSslFunctions& l = *functions_;
    context_ = l.SSL_CTX_new(l.TLS_client_method());
    if (context_ == nullptr) {
        library_reason(*functions_, "no TLS context", reason, size);
        return TlsFailure::kHandshake;
    }
    l.SSL_CTX_ctrl(context_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    TlsFailure failure = TlsFailure::kNone;
    if (options.verify) {
        l.SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        if (options.ca_file != nullptr) {
            failure = load_ca_file(options.ca_file, reason, size);
        } else if (l.SSL_CTX_set_default_verify_paths(context_) != 1) {
            library_reason(*functions_, "the system's trust store could not be read", reason, size);
            failure = TlsFailure::kBadFile;
        }
    } else {
        l.SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    }
    if (failure == TlsFailure::kNone && options.cert_file != nullptr) {
        failure = use_certificate(l, context_, options.cert_file, options.key_file, reason, size);
    }
    return failure;
}

// Notes the messages of the handshake that decide whether the server's verdict on the
// client's certificate is still to come.
// The library hands the session back through the callback's argument.
void OpenSslSession::note_message(int write_p, int, int content_type, const void* data,
                                  size_t length, SSL*, void* argument) {
    if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || length == 0) {
        return;
    }
    OpenSslSession* session = static_cast<OpenSslSession*>(argument);
    unsigned char type = *static_cast<const unsigned char*>(data);
    if (type == SSL3_MT_CERTIFICATE_REQUEST) {
        session->certificate_requested_ = true;
    } else if (type == SSL3_MT_NEWSESSION_TICKET) {
        session->ticket_seen_ = true;
    }
}

// The session on the socket: the name to check, as an address or a DNS name, and SNI,
// which is only ever a DNS name. Whether the name is an address was decided with the
// resolver's own rule (tls_options_for).
TlsFailure OpenSslSession::set_up_session(int handle, const TlsOptions& options, char* reason,
                                          size_t size) {
    const OpenSslFunctions& l = *functions_;
    ssl_ = l.SSL_new(context_);
    if (ssl_ == nullptr || l.SSL_set_fd(ssl_, handle) != 1) {
        library_reason(*functions_, "no TLS session", reason, size);
        return TlsFailure::kHandshake;
    }
    l.SSL_ctrl(ssl_, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, nullptr);
    l.SSL_set_msg_callback(ssl_, note_message);
    l.SSL_ctrl(ssl_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, this);
    const bool is_address = options.name_is_address;
    X509_VERIFY_PARAM* check = l.SSL_get0_param(ssl_);
    bool named = true;
    if (options.verify && is_address) {
        named = l.X509_VERIFY_PARAM_set1_ip_asc(check, options.server_name) == 1;
    } else if (options.verify) {
        // The name must be among the subject alternative names (RFC 6125): never the
        // common name of a certificate that has none.
        l.X509_VERIFY_PARAM_set_hostflags(
            check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        named = l.X509_VERIFY_PARAM_set1_host(check, options.server_name, 0) == 1;
    }
    if (named && !is_address) {
        named = l.SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           const_cast<char*>(options.server_name)) == 1;
    }
    if (!named) {
        std::snprintf(reason, size, "the name %s cannot be checked", options.server_name);
        return TlsFailure::kHandshake;
    }
    return TlsFailure::kNone;
}

// Why the handshake (or the wait for the verdict) failed with `error`: the peer's
// certificate, else the library's reason, else what the socket said.
TlsFailure OpenSslSession::handshake_failure(const TlsOptions& options, int error, char* reason,
                                             size_t size) {
    const OpenSslFunctions& l = *functions_;
    long verified = l.SSL_get_verify_result(ssl_);
    if (options.verify && verified != X509_V_OK) {
        const char* why = l.X509_verify_cert_error_string(verified);
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH ||
            verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            std::snprintf(reason, size, "%s, the name checked was %s", why, options.server_name);
        } else {
            std::snprintf(reason, size, "%s", why);
        }
        return TlsFailure::kNotVerified;
    }
    const char* fallback = "the peer closed the connection";
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
        fallback = std::strerror(errno);
    }
    library_reason(*functions_, fallback, reason, size);
    return TlsFailure::kHandshake;
}

// In TLS 1.3 a server that asked for the client's certificate gives its verdict after the
// client's handshake is done: an alert at once when it refuses it; else a session ticket, or
// nothing at all. Wait for the verdict, so that no record goes to a server that refused us.
TlsFailure OpenSslSession::await_verdict(const TlsOptions& options, uint64_t deadline_ns,
                                         char* reason, size_t size) {
    const OpenSslFunctions& l = *functions_;
    if (!certificate_requested_ || l.SSL_version(ssl_) != TLS1_3_VERSION) {
        return TlsFailure::kNone;
    }
    uint64_t verdict_deadline_ns = deadline_in_ns(kVerdictNs);
    if (verdict_deadline_ns > deadline_ns) {
        verdict_deadline_ns = deadline_ns;
    }
    while (!ticket_seen_) {
        l.ERR_clear_error();
        errno = 0;
        char byte;
        int result = l.SSL_peek(ssl_, &byte, 1);
        if (result > 0) {
            break;
        }
        int error = l.SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return handshake_failure(options, error, reason, size);
        }
        if (!ticket_seen_ && !wait_ready(handle_, error, verdict_deadline_ns)) {
            break;
        }
    }
    return TlsFailure::kNone;
}

TlsFailure OpenSslSession::handshake(const TlsOptions& options, char* reason, size_t size) {
    const OpenSslFunctions& l = *functions_;
    const uint64_t deadline_ns = deadline_in_ns(kHandshakeSeconds * kNsPerSecond);
    for (;;) {
        l.ERR_clear_error();
        errno = 0;
        int result = l.SSL_connect(ssl_);
        if (result == 1) {
            return await_verdict(options, deadline_ns, reason, size);
        }
        int error = l.SSL_get_error(ssl_, result);
        if (wait_ready(handle_, error, deadline_ns)) {
            continue;
        }
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            std::snprintf(reason, size, "no answer from the peer within %d seconds",
                          kHandshakeSeconds);
            return TlsFailure::kHandshake;
        }
        return handshake_failure(options, error, reason, size);
    }
}

// True, with the library's reason, when a read failed on an alert by which the peer ended the
// session as an error (a refusal); false for its close_notify, its end, or no alert at all.
bool OpenSslSession::peer_alerted(int error, char* reason, size_t size) {
    if (error != SSL_ERROR_SSL) {
        return false;
    }
    int why = ERR_GET_REASON(functions_->ERR_peek_last_error());
    if (why <= SSL_AD_REASON_OFFSET || why == SSL_AD_REASON_OFFSET + SSL_AD_CLOSE_NOTIFY) {
        return false;
    }
    library_reason(*functions_, "an alert", reason, size);
    return true;
}

// Reads, and drops, what the peer sent, until nothing more comes before `deadline_ns` or the
// peer ends the session; false when it ended it with an alert. Data left unread would also
// make the kernel reset the connection instead of closing it.
bool OpenSslSession::read_what_came(uint64_t deadline_ns, char* reason, size_t size) {
    const OpenSslFunctions& l = *functions_;
    for (;;) {
        l.ERR_clear_error();
        char unread[512];
        int n = l.SSL_read(ssl_, unread, sizeof unread);
        if (n > 0) {
            continue;
        }
        int error = l.SSL_get_error(ssl_, n);
        if (peer_alerted(error, reason, size)) {
            return false;
        }
        if (!wait_ready(handle_, error, deadline_ns)) {
            return true;
        }
    }
}

void OpenSslSession::end_session() {
    // Without the library nothing of it was ever made.
    if (ssl_ != nullptr) {
        functions_->SSL_free(ssl_);
    }
    if (context_ != nullptr) {
        functions_->SSL_CTX_free(context_);
    }
    ssl_ = nullptr;
    context_ = nullptr;
    handle_ = -1;
    certificate_requested_ = false;
    ticket_seen_ = false;
}

TlsFailure OpenSslSession::start(int handle, const TlsOptions& options, char* reason, size_t size) {
    reason[0] = '\0';
    functions_ = library_.functions(reason, size);
    if (functions_ == nullptr) {
        return TlsFailure::kNoLibrary;
    }
    end_session();
    handle_ = handle;
    if (!make_nonblocking(handle, reason, size)) {
        return TlsFailure::kHandshake;
    }
    TlsFailure failure = set_up_context(options, reason, size);
    if (failure == TlsFailure::kNone) {
        failure = set_up_session(handle, options, reason, size);
    }
    if (failure == TlsFailure::kNone) {
        failure = handshake(options, reason, size);
    }
    if (failure != TlsFailure::kNone) {
        end_session();
    }
    return failure;
}

bool OpenSslSession::send(const char* data, size_t length) {
    size_t written = 0;
    return write(data, length, nullptr, &written) == SendEnd::kDone;
}

SendEnd OpenSslSession::send_watched(const char* data, size_t length, SendWatch& watch,
                                     size_t* written) {
    return write(data, length, &watch, written);
}

SendEnd OpenSslSession::write(const char* data, size_t length, SendWatch* watch, size_t* written) {
    *written = 0;
    if (ssl_ == nullptr) {
        return SendEnd::kFailed;
    }
    const OpenSslFunctions& l = *functions_;
    const uint64_t deadline_ns = deadline_in_ns(kSendNs);
    while (*written < length) {
        l.ERR_clear_error();
        // With partial writes each success counts TLS records written whole, which a peer
        // lost meanwhile may have: the caller must not send their records again.
        int result = l.SSL_write(ssl_, data + *written, static_cast<int>(length - *written));
        if (result > 0) {
            *written += static_cast<size_t>(result);
            continue;
        }
        const int error = l.SSL_get_error(ssl_, result);
        // Without a watch the wait runs to the deadline at once; with one, in slices.
        const uint64_t now_ns = monotonic_now_ns();
        const uint64_t until_ns =
            watch == nullptr ? deadline_ns : end_of_slice(now_ns, deadline_ns);
        const bool ready = now_ns < deadline_ns && wait_ready(handle_, error, until_ns);
        if (!ready && (watch == nullptr || now_ns >= deadline_ns ||
                       (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE))) {
            return SendEnd::kFailed;
        }
        // After a stop the session is dropped, never written again, so the unfinished
        // SSL_write needs no retry.
        if (watch != nullptr && watch->stop_waiting()) {
            return SendEnd::kStopped;
        }
    }
    return SendEnd::kDone;
}

uint64_t OpenSslSession::bytes_written() const {
    if (ssl_ == nullptr) {
        return 0;
    }
    BIO* socket = functions_->SSL_get_wbio(ssl_);
    return socket != nullptr ? functions_->BIO_number_written(socket) : 0;
}

long OpenSslSession::read_some(char* buffer, size_t size, uint64_t deadline_ns) {
    if (ssl_ == nullptr) {
        return -1;
    }
    const OpenSslFunctions& l = *functions_;
    const int room = size > kLargestRead ? static_cast<int>(kLargestRead) : static_cast<int>(size);
    for (;;) {
        l.ERR_clear_error();
        int result = l.SSL_read(ssl_, buffer, room);
        if (result > 0) {
            return result;
        }
        int error = l.SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return -1;
        }
        Wait waited = wait_for_answer(handle_, error == SSL_ERROR_WANT_WRITE, deadline_ns);
        if (waited == Wait::kTimedOut) {
            return kStreamTimeout;
        }
        if (waited == Wait::kFailed) {
            return -1;
        }
    }
}

bool OpenSslSession::close(char* reason, size_t size) {
    reason[0] = '\0';
    if (ssl_ == nullptr) {
        return true;
    }
    const OpenSslFunctions& l = *functions_;
    // An alert that came after the wait for the verdict, or during repeat mode.
    bool accepted = read_what_came(monotonic_now_ns(), reason, size);
    const uint64_t deadline_ns = deadline_in_ns(kCloseNs);
    int result;
    do {
        l.ERR_clear_error();
        result = l.SSL_shutdown(ssl_);
    } while (result < 0 && wait_ready(handle_, l.SSL_get_error(ssl_, result), deadline_ns));
    // Our close_notify is out: read up to the peer's, or its end.
    if (accepted && result == 0) {
        accepted = read_what_came(deadline_ns, reason, size);
    }
    end_session();
    return accepted;
}

}  // namespace

OpenSslLibrary::~OpenSslLibrary() {
    std::free(functions_);
}

std::unique_ptr<TlsSession> OpenSslLibrary::new_session() {
    return std::unique_ptr<TlsSession>(new (std::nothrow) OpenSslSession(*this));
}

}  // namespace vesp

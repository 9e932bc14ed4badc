// TLS with OpenSSL 3: the library loaded on first use, the context made from the options,
// the handshake with the peer's verification, sends and the close_notify. The socket is
// non-blocking while the session runs, so that every step is bounded by a deadline.
#include "net/tls/tls_library.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(OPENSSL_VERSION_MAJOR == 3, "the headers must be those of libssl.so.3");

namespace vesp {
namespace {

constexpr char kSslLibrary[] = "libssl.so.3";
constexpr char kCryptoLibrary[] = "libcrypto.so.3";

// The handshake, the wait for the server's verdict included, and each send get as long as a
// connect and a plain send do.
constexpr int kHandshakeSeconds = 10;
constexpr int kSendSeconds = 10;
// TLS 1.3 ends the client's handshake before the server has checked the client's
// certificate; a server that refuses it sends an alert at once. Silence for this long after
// the handshake counts as acceptance (an alert that comes later still fails the run, at the
// close).
constexpr double kVerdictSeconds = 1;
// How long the close waits for the peer's close_notify.
constexpr double kCloseSeconds = 1;
// Certificate and key files are far smaller; a larger file is refused unread.
constexpr size_t kMaxFileSize = 1 << 20;

// Every function of the library that vesp calls, by library. The headers declare them, so
// each pointer has the library's own type; dlsym fills them, so nothing links against it.
#define VESP_SSL_FUNCTIONS(X)           \
    X(TLS_client_method)                \
    X(SSL_CTX_new)                      \
    X(SSL_CTX_free)                     \
    X(SSL_CTX_ctrl)                     \
    X(SSL_CTX_set_verify)               \
    X(SSL_CTX_set_default_verify_paths) \
    X(SSL_CTX_get_cert_store)           \
    X(SSL_CTX_use_certificate)          \
    X(SSL_CTX_use_PrivateKey)           \
    X(SSL_new)                          \
    X(SSL_free)                         \
    X(SSL_set_fd)                       \
    X(SSL_ctrl)                         \
    X(SSL_get0_param)                   \
    X(SSL_set_msg_callback)             \
    X(SSL_connect)                      \
    X(SSL_get_error)                    \
    X(SSL_get_verify_result)            \
    X(SSL_version)                      \
    X(SSL_peek)                         \
    X(SSL_read)                         \
    X(SSL_write)                        \
    X(SSL_shutdown)

#define VESP_CRYPTO_FUNCTIONS(X)       \
    X(BIO_new_mem_buf)                 \
    X(BIO_free)                        \
    X(PEM_read_bio_X509)               \
    X(PEM_read_bio_PrivateKey)         \
    X(X509_free)                       \
    X(EVP_PKEY_free)                   \
    X(X509_STORE_add_cert)             \
    X(X509_check_private_key)          \
    X(X509_VERIFY_PARAM_set1_host)     \
    X(X509_VERIFY_PARAM_set1_ip_asc)   \
    X(X509_VERIFY_PARAM_set_hostflags) \
    X(X509_verify_cert_error_string)   \
    X(ERR_peek_last_error)             \
    X(ERR_reason_error_string)         \
    X(ERR_clear_error)

struct Library {
#define VESP_POINTER(name) decltype(&::name) name = nullptr;
    VESP_SSL_FUNCTIONS(VESP_POINTER)
    VESP_CRYPTO_FUNCTIONS(VESP_POINTER)
#undef VESP_POINTER
};

Library g_library;
bool g_library_loaded = false;

// The one session of a run.
struct Session {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int handle = -1;
    bool certificate_requested = false;  // the server sent a CertificateRequest
    bool ticket_seen = false;            // the server sent a NewSessionTicket
};

Session g_session;

const Library& library() {
    return g_library;
}

double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <typename Function>
bool load_symbol(void* handle, const char* name, Function* slot, char* reason, size_t size) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        std::snprintf(reason, size, "%s", why != nullptr ? why : name);
        return false;
    }
    *slot = reinterpret_cast<Function>(symbol);
    return true;
}

// Loads both libraries and all their functions once; false with the loader's reason.
bool load_library(char* reason, size_t size) {
    if (g_library_loaded) {
        return true;
    }
    void* ssl = dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL);
    void* crypto = ssl != nullptr ? dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (crypto == nullptr) {
        const char* why = dlerror();
        std::snprintf(reason, size, "%s", why != nullptr ? why : kSslLibrary);
        return false;
    }
    Library loaded;
    bool complete = true;
#define VESP_LOAD_SSL(name) \
    complete = complete && load_symbol(ssl, #name, &loaded.name, reason, size);
#define VESP_LOAD_CRYPTO(name) \
    complete = complete && load_symbol(crypto, #name, &loaded.name, reason, size);
    VESP_SSL_FUNCTIONS(VESP_LOAD_SSL)
    VESP_CRYPTO_FUNCTIONS(VESP_LOAD_CRYPTO)
#undef VESP_LOAD_SSL
#undef VESP_LOAD_CRYPTO
    if (!complete) {
        return false;
    }
    g_library = loaded;
    g_library_loaded = true;
    return true;
}

// The library's reason for its last failure ("certificate verify failed"), else `fallback`.
void library_reason(const char* fallback, char* reason, size_t size) {
    unsigned long error = library().ERR_peek_last_error();
    const char* text = error != 0 ? library().ERR_reason_error_string(error) : nullptr;
    std::snprintf(reason, size, "%s", text != nullptr ? text : fallback);
}

// Waits until `handle` is ready for what `error` asks, SSL_ERROR_WANT_READ or
// SSL_ERROR_WANT_WRITE; false at the deadline, or for any other error.
bool wait_ready(int handle, int error, double deadline) {
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return false;
    }
    struct pollfd entry = {handle,
                           static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    for (;;) {
        // Rounded up, without ceil(), which would cost every run the loading of libm.
        double left = deadline - monotonic_seconds();
        if (left <= 0) {
            return false;
        }
        int left_ms = static_cast<int>(left * 1000) + 1;
        int ready = poll(&entry, 1, left_ms);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// A whole file in memory, for the parsers; wiped when done, since a key passes through it.
class FileContents {
  public:
    FileContents() = default;
    ~FileContents() {
        if (data_ != nullptr) {
            explicit_bzero(data_, size_);
            std::free(data_);
        }
    }
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;

    // False with the reason ("No such file or directory", "is a directory") in `reason`.
    bool read(const char* path, char* reason, size_t size) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::snprintf(reason, size, "%s", std::strerror(errno));
            return false;
        }
        bool done = read_open(fd, reason, size);
        close(fd);
        return done;
    }

    // A read-only memory BIO over the contents; the caller frees it.
    BIO* bio() const { return library().BIO_new_mem_buf(data_, static_cast<int>(size_)); }

  private:
    bool read_open(int fd, char* reason, size_t size) {
        struct stat status;
        if (fstat(fd, &status) != 0) {
            std::snprintf(reason, size, "%s", std::strerror(errno));
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            std::snprintf(reason, size, "%s", std::strerror(EISDIR));
            return false;
        }
        data_ = static_cast<char*>(std::malloc(kMaxFileSize));
        if (data_ == nullptr) {
            std::snprintf(reason, size, "%s", std::strerror(ENOMEM));
            return false;
        }
        for (;;) {
            ssize_t n = ::read(fd, data_ + size_, kMaxFileSize - size_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                std::snprintf(reason, size, "%s", std::strerror(errno));
                return false;
            }
            if (n == 0) {
                return true;
            }
            size_ += static_cast<size_t>(n);
            if (size_ == kMaxFileSize) {
                std::snprintf(reason, size, "larger than %zu bytes", kMaxFileSize - 1);
                return false;
            }
        }
    }

    char* data_ = nullptr;
    size_t size_ = 0;
};

// The trusted CAs of --ca-file: every PEM certificate in it.
TlsFailure load_ca_file(const char* path, char* reason, size_t size) {
    const Library& l = library();
    FileContents file;
    char why[128];
    if (!file.read(path, why, sizeof why)) {
        std::snprintf(reason, size, "CA file %s: %s", path, why);
        return TlsFailure::kBadFile;
    }
    BIO* bio = file.bio();
    X509_STORE* store = l.SSL_CTX_get_cert_store(g_session.context);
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

// The passphrase prompt of the library, which would wait for a terminal: it notes that
// one was wanted, and gives none.
int refuse_passphrase(char*, int, int, void* wanted) {
    *static_cast<bool*>(wanted) = true;
    return -1;
}

// The private key of --key, which is never asked for a passphrase.
EVP_PKEY* read_key(const char* path, char* reason, size_t size) {
    const Library& l = library();
    FileContents file;
    char why[128];
    if (!file.read(path, why, sizeof why)) {
        std::snprintf(reason, size, "key file %s: %s", path, why);
        return nullptr;
    }
    BIO* bio = file.bio();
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

// The client certificate of --cert, the first PEM certificate of the file with the ones
// after it as its chain, and the key of --key, which must be the certificate's.
TlsFailure load_client_certificate(const TlsOptions& options, char* reason, size_t size) {
    const Library& l = library();
    EVP_PKEY* key = read_key(options.key_file, reason, size);
    if (key == nullptr) {
        return TlsFailure::kBadFile;
    }
    FileContents file;
    char why[128];
    if (!file.read(options.cert_file, why, sizeof why)) {
        l.EVP_PKEY_free(key);
        std::snprintf(reason, size, "certificate file %s: %s", options.cert_file, why);
        return TlsFailure::kBadFile;
    }
    BIO* bio = file.bio();
    X509* leaf = bio != nullptr ? l.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    TlsFailure failure = TlsFailure::kNone;
    if (leaf == nullptr) {
        std::snprintf(reason, size, "certificate file %s: no PEM certificate in it",
                      options.cert_file);
        failure = TlsFailure::kBadFile;
    } else if (l.X509_check_private_key(leaf, key) != 1) {
        std::snprintf(reason, size, "%s is not the key of %s", options.key_file, options.cert_file);
        failure = TlsFailure::kKeyMismatch;
    } else if (l.SSL_CTX_use_certificate(g_session.context, leaf) != 1 ||
               l.SSL_CTX_use_PrivateKey(g_session.context, key) != 1) {
        library_reason("the certificate could not be used", reason, size);
        failure = TlsFailure::kBadFile;
    }
    X509* chained;
    while (failure == TlsFailure::kNone &&
           (chained = l.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        // add0: the context takes the certificate over.
        if (l.SSL_CTX_ctrl(g_session.context, SSL_CTRL_CHAIN_CERT, 0, chained) != 1) {
            l.X509_free(chained);
            library_reason("a chain certificate could not be used", reason, size);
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

// The context: TLS 1.2 at least, the trusted CAs, and the client certificate if any.
TlsFailure set_up_context(const TlsOptions& options, char* reason, size_t size) {
    const Library& l = library();
    g_session.context = l.SSL_CTX_new(l.TLS_client_method());
    if (g_session.context == nullptr) {
        library_reason("no TLS context", reason, size);
        return TlsFailure::kHandshake;
    }
    l.SSL_CTX_ctrl(g_session.context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    TlsFailure failure = TlsFailure::kNone;
    if (options.verify) {
        l.SSL_CTX_set_verify(g_session.context, SSL_VERIFY_PEER, nullptr);
        if (options.ca_file != nullptr) {
            failure = load_ca_file(options.ca_file, reason, size);
        } else if (l.SSL_CTX_set_default_verify_paths(g_session.context) != 1) {
            library_reason("the system's trust store could not be read", reason, size);
            failure = TlsFailure::kBadFile;
        }
    } else {
        l.SSL_CTX_set_verify(g_session.context, SSL_VERIFY_NONE, nullptr);
    }
    if (failure == TlsFailure::kNone && options.cert_file != nullptr) {
        failure = load_client_certificate(options, reason, size);
    }
    return failure;
}

// Notes the messages of the handshake that decide whether the server's verdict on the
// client's certificate is still to come.
void note_message(int write_p, int, int content_type, const void* data, size_t length, SSL*,
                  void*) {
    if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || length == 0) {
        return;
    }
    unsigned char type = *static_cast<const unsigned char*>(data);
    if (type == SSL3_MT_CERTIFICATE_REQUEST) {
        g_session.certificate_requested = true;
    } else if (type == SSL3_MT_NEWSESSION_TICKET) {
        g_session.ticket_seen = true;
    }
}

// True when `name` is an IPv4 or IPv6 address; `address` gets it without an IPv6 zone.
bool ip_literal(const char* name, char* address, size_t size) {
    if (std::strlen(name) >= size) {
        return false;
    }
    std::snprintf(address, size, "%s", name);
    char* zone = std::strchr(address, '%');
    if (zone != nullptr) {
        *zone = '\0';
    }
    unsigned char bytes[16];
    return inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1;
}

// The session on the socket: the name to check, as an address or a DNS name, and SNI,
// which is only ever a DNS name.
TlsFailure set_up_session(int handle, const TlsOptions& options, char* reason, size_t size) {
    const Library& l = library();
    g_session.ssl = l.SSL_new(g_session.context);
    if (g_session.ssl == nullptr || l.SSL_set_fd(g_session.ssl, handle) != 1) {
        library_reason("no TLS session", reason, size);
        return TlsFailure::kHandshake;
    }
    l.SSL_set_msg_callback(g_session.ssl, note_message);
    char address[INET6_ADDRSTRLEN + 1];
    const bool is_address = ip_literal(options.server_name, address, sizeof address);
    X509_VERIFY_PARAM* check = l.SSL_get0_param(g_session.ssl);
    bool named = true;
    if (options.verify && is_address) {
        named = l.X509_VERIFY_PARAM_set1_ip_asc(check, address) == 1;
    } else if (options.verify) {
        l.X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = l.X509_VERIFY_PARAM_set1_host(check, options.server_name, 0) == 1;
    }
    if (named && !is_address) {
        named = l.SSL_ctrl(g_session.ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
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
TlsFailure handshake_failure(const TlsOptions& options, int error, char* reason, size_t size) {
    const Library& l = library();
    long verified = l.SSL_get_verify_result(g_session.ssl);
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
    library_reason(fallback, reason, size);
    return TlsFailure::kHandshake;
}

// In TLS 1.3 a server that asked for the client's certificate gives its verdict after the
// client's handshake is done: an alert at once when it refuses it; else a session ticket, or
// nothing at all. Wait for the verdict, so that no record goes to a server that refused us.
TlsFailure await_verdict(const TlsOptions& options, double deadline, char* reason, size_t size) {
    const Library& l = library();
    if (!g_session.certificate_requested || l.SSL_version(g_session.ssl) != TLS1_3_VERSION) {
        return TlsFailure::kNone;
    }
    double verdict_deadline = monotonic_seconds() + kVerdictSeconds;
    if (verdict_deadline > deadline) {
        verdict_deadline = deadline;
    }
    while (!g_session.ticket_seen) {
        l.ERR_clear_error();
        errno = 0;
        char byte;
        int result = l.SSL_peek(g_session.ssl, &byte, 1);
        if (result > 0) {
            break;
        }
        int error = l.SSL_get_error(g_session.ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return handshake_failure(options, error, reason, size);
        }
        if (!g_session.ticket_seen && !wait_ready(g_session.handle, error, verdict_deadline)) {
            break;
        }
    }
    return TlsFailure::kNone;
}

TlsFailure handshake(const TlsOptions& options, char* reason, size_t size) {
    const Library& l = library();
    const double deadline = monotonic_seconds() + kHandshakeSeconds;
    for (;;) {
        l.ERR_clear_error();
        errno = 0;
        int result = l.SSL_connect(g_session.ssl);
        if (result == 1) {
            return await_verdict(options, deadline, reason, size);
        }
        int error = l.SSL_get_error(g_session.ssl, result);
        if (wait_ready(g_session.handle, error, deadline)) {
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
bool peer_alerted(int error, char* reason, size_t size) {
    if (error != SSL_ERROR_SSL) {
        return false;
    }
    int why = ERR_GET_REASON(library().ERR_peek_last_error());
    if (why <= SSL_AD_REASON_OFFSET || why == SSL_AD_REASON_OFFSET + SSL_AD_CLOSE_NOTIFY) {
        return false;
    }
    library_reason("an alert", reason, size);
    return true;
}

// Reads, and drops, what the peer sent, until nothing more comes before `deadline` or the
// peer ends the session; false when it ended it with an alert. Data left unread would also
// make the kernel reset the connection instead of closing it.
bool read_what_came(double deadline, char* reason, size_t size) {
    const Library& l = library();
    for (;;) {
        l.ERR_clear_error();
        char unread[512];
        int n = l.SSL_read(g_session.ssl, unread, sizeof unread);
        if (n > 0) {
            continue;
        }
        int error = l.SSL_get_error(g_session.ssl, n);
        if (peer_alerted(error, reason, size)) {
            return false;
        }
        if (!wait_ready(g_session.handle, error, deadline)) {
            return true;
        }
    }
}

void end_session() {
    const Library& l = library();
    if (g_session.ssl != nullptr) {
        l.SSL_free(g_session.ssl);
    }
    if (g_session.context != nullptr) {
        l.SSL_CTX_free(g_session.context);
    }
    g_session = Session();
}

}  // namespace

TlsFailure tls_library_start(int handle, const TlsOptions& options, char* reason, size_t size) {
    reason[0] = '\0';
    if (!load_library(reason, size)) {
        return TlsFailure::kNoLibrary;
    }
    end_session();
    g_session.handle = handle;
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::snprintf(reason, size, "%s", std::strerror(errno));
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

bool tls_library_send(int handle, const char* data, size_t length) {
    if (g_session.ssl == nullptr || handle != g_session.handle) {
        return false;
    }
    const Library& l = library();
    const double deadline = monotonic_seconds() + kSendSeconds;
    for (;;) {
        l.ERR_clear_error();
        // Without partial writes, success means all of it.
        int result = l.SSL_write(g_session.ssl, data, static_cast<int>(length));
        if (result > 0) {
            return true;
        }
        if (!wait_ready(handle, l.SSL_get_error(g_session.ssl, result), deadline)) {
            return false;
        }
    }
}

bool tls_library_close(int handle, char* reason, size_t size) {
    reason[0] = '\0';
    if (g_session.ssl == nullptr || handle != g_session.handle) {
        return true;
    }
    const Library& l = library();
    // An alert that came after the wait for the verdict, or during repeat mode.
    bool accepted = read_what_came(monotonic_seconds(), reason, size);
    const double deadline = monotonic_seconds() + kCloseSeconds;
    int result;
    do {
        l.ERR_clear_error();
        result = l.SSL_shutdown(g_session.ssl);
    } while (result < 0 && wait_ready(handle, l.SSL_get_error(g_session.ssl, result), deadline));
    // Our close_notify is out: read up to the peer's, or its end.
    if (accepted && result == 0) {
        accepted = read_what_came(deadline, reason, size);
    }
    end_session();
    return accepted;
}

}  // namespace vesp

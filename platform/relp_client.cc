// The RELP session over librelp. librelp reads the receiver's answers only inside its own
// calls, and hands the text of an answer over only to its debug printer; so the client
// watches the connection itself to wait for each answer, and reads the answers from the
// debug printer.
#include "platform/relp_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/relp_library.h"

namespace vesp {
namespace {

// The one client of the run, for librelp's callbacks, which carry no pointer of ours.
RelpClient* g_active = nullptr;

// The debug lines of librelp 1.11 that carry what no other interface hands over: the
// receiver's answer to a command, and the error of a failed connect. A librelp that words
// them otherwise still works, with less said about a failure. XXX: nothing else in its
// interface gives the answer's text.
constexpr char kAnswerFormat[] = "in rsp command handler, txnr %d, code %d, text '%s'\n";
constexpr char kSocketErrorFormat[] = "socket has an error %d\n";

// The one command that a sender needs; librelp takes its texts as unsigned char* and does not
// change them.
unsigned char g_syslog_command[] = "syslog";

// RELP's positive answer.
constexpr int kAnswerOk = 200;
// The first transaction of a session is its open; the records follow it.
constexpr int kOpenTransaction = 1;

void debug_print(char* format, ...) {
    if (g_active == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    if (std::strcmp(format, kAnswerFormat) == 0) {
        int transaction = va_arg(arguments, int);
        int code = va_arg(arguments, int);
        const char* text = va_arg(arguments, char*);
        g_active->on_answer(transaction, code, text != nullptr ? text : "");
    } else if (std::strcmp(format, kSocketErrorFormat) == 0) {
        g_active->on_socket_error(va_arg(arguments, int));
    }
    va_end(arguments);
}

void on_session_error(void*, char*, char* message, relpRetVal code) {
    // errno first: it may tell why a connect failed.
    int error_number = errno;
    if (g_active != nullptr) {
        g_active->on_error(error_number, code, message);
    }
}

void on_generic_error(char*, char* message, relpRetVal code) {
    int error_number = errno;
    if (g_active != nullptr) {
        g_active->on_error(error_number, code, message);
    }
}

// librelp's verdict on the server's certificate: `about` is OpenSSL's reason for a chain
// that failed, or the certificate's names for a name that did not match.
void report_auth_error(void*, char* about, char*, relpRetVal code) {
    if (g_active != nullptr) {
        g_active->on_auth_error(code, about != nullptr ? about : "");
    }
}

// The settings librelp's OpenSSL driver takes one per line. Its own default cipher list
// admits anonymous suites at security level 0; these are OpenSSL's defaults, TLS 1.2 or later.
char g_tls_config[] = "MinProtocol=TLSv1.2\nCipherString=DEFAULT";
char g_openssl[] = "openssl";
char g_name_mode[] = "name";

// Copies `text` into `out` of `size`, with unprintable bytes shown as '?': librelp's texts
// go to the user's terminal and may hold names from the peer's certificate.
void copy_printable(const char* text, char* out, size_t size) {
    size_t at = 0;
    for (const char* p = text; *p != '\0' && at + 1 < size; ++p, ++at) {
        unsigned char byte = static_cast<unsigned char>(*p);
        out[at] = byte == '\n' || byte == '\t'  ? ' '
                  : byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte)
                                                : '?';
    }
    out[at] = '\0';
}

// librelp opens its messages with the name of its function ("relpTcpInitTLS: Error, ...").
const char* without_function(const char* message) {
    const char* colon = std::strstr(message, ": ");
    return std::strncmp(message, "relp", 4) == 0 && colon != nullptr ? colon + 2 : message;
}

// librelp lists the certificate's names as "DNSname: a; DNSname: b; ", with entries for
// names of other kinds (addresses) that hold raw bytes; only the printable DNS names are kept.
void copy_names(const char* list, char* out, size_t size) {
    constexpr char kPrefix[] = "DNSname: ";
    size_t at = 0;
    out[0] = '\0';
    for (const char* p = std::strstr(list, kPrefix); p != nullptr; p = std::strstr(p, kPrefix)) {
        p += sizeof kPrefix - 1;
        size_t length = std::strcspn(p, ";");
        bool printable = length > 0;
        for (size_t i = 0; i < length; ++i) {
            unsigned char byte = static_cast<unsigned char>(p[i]);
            printable = printable && byte > 0x20 && byte < 0x7F;
        }
        if (printable && at + length + 3 < size) {
            at += static_cast<size_t>(std::snprintf(
                out + at, size - at, "%s%.*s", at > 0 ? ", " : "", static_cast<int>(length), p));
        }
    }
}

// Cuts the trailing spaces and separators that librelp leaves after its lists.
void trim(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 &&
           (text[length - 1] == ' ' || text[length - 1] == ';' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
}

// True when `handle` is a socket connected to `destination`.
bool connected_to(int handle, const Destination& destination) {
    struct sockaddr_storage peer;
    socklen_t size = sizeof peer;
    if (getpeername(handle, reinterpret_cast<struct sockaddr*>(&peer), &size) != 0) {
        return false;
    }
    if (peer.ss_family == AF_INET && destination.family == Family::kIpv4) {
        const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(&peer);
        return in->sin_port == htons(destination.port) && in->sin_addr.s_addr == destination.ipv4;
    }
    if (peer.ss_family == AF_INET6 && destination.family == Family::kIpv6) {
        const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(&peer);
        return in6->sin6_port == htons(destination.port) &&
               std::memcmp(&in6->sin6_addr, destination.ipv6, sizeof destination.ipv6) == 0;
    }
    return false;
}

// librelp keeps its connection to itself; it is the run's one socket to the destination.
int find_connection(const Destination& destination) {
    constexpr int kHighestSearched = 1024;
    for (int handle = 3; handle < kHighestSearched; ++handle) {
        if (connected_to(handle, destination)) {
            return handle;
        }
    }
    return -1;
}

}  // namespace

RelpStatus RelpClient::open(const RelpTarget& target, const char* host) {
    library_ = relp_library(detail_, sizeof detail_);
    if (library_ == nullptr) {
        return RelpStatus::kNoLibrary;
    }
    g_active = this;
    timeout_ms_ = target.timeout_seconds * 1000;
    if (library_->engine_construct(&engine_) != RELP_RET_OK) {
        engine_ = nullptr;
        std::snprintf(detail_, sizeof detail_, "librelp could not start");
        return RelpStatus::kNoLibrary;
    }
    // librelp calls its debug printer unconditionally, so one must be set in any case.
    library_->set_debug_print(engine_, debug_print);
    library_->set_on_error(engine_, on_session_error);
    library_->set_on_generic_error(engine_, on_generic_error);
    library_->set_on_auth_error(engine_, report_auth_error);
    library_->set_enable_command(engine_, g_syslog_command, eRelpCmdState_Required);
    if (target.tls != nullptr && library_->set_tls_library(engine_, g_openssl) != RELP_RET_OK) {
        release();
        std::snprintf(detail_, sizeof detail_, "this librelp has no OpenSSL driver");
        return RelpStatus::kNoLibrary;
    }
    if (library_->client_construct(engine_, &client_) != RELP_RET_OK) {
        client_ = nullptr;
        release();
        std::snprintf(detail_, sizeof detail_, "librelp could not start");
        return RelpStatus::kNoLibrary;
    }
    library_->set_timeout(client_, static_cast<unsigned>(target.timeout_seconds));
    library_->set_connect_timeout(client_, target.timeout_seconds);
    if (target.tls != nullptr) {
        RelpStatus status = set_up_tls(*target.tls);
        if (status != RelpStatus::kOk) {
            release();
            return status;
        }
    }
    const Destination& destination = *target.destination;
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(destination.port));
    const int family = destination.family == Family::kIpv6 ? AF_INET6 : AF_INET;
    connecting_ = true;
    relpRetVal result =
        library_->connect(client_, family, reinterpret_cast<unsigned char*>(port),
                          reinterpret_cast<unsigned char*>(const_cast<char*>(host)));
    connecting_ = false;
    if (result == RELP_RET_OK) {
        socket_ = find_connection(destination);
        if (socket_ < 0) {
            release();
            return RelpStatus::kLost;
        }
        return RelpStatus::kOk;
    }
    RelpStatus status = open_failure(result);
    release();
    return status;
}

RelpStatus RelpClient::set_up_tls(const TlsOptions& tls) {
    // librelp reads the files only while it connects, and then says little about a file it
    // cannot open; so each is tried here first, for the system's reason.
    const char* const files[] = {tls.ca_file, tls.cert_file, tls.key_file};
    for (const char* file : files) {
        if (file == nullptr) {
            continue;
        }
        std::FILE* opened = std::fopen(file, "r");
        if (opened == nullptr) {
            std::snprintf(detail_, sizeof detail_, "%s: %s", file, std::strerror(errno));
            return RelpStatus::kTlsBadFile;
        }
        std::fclose(opened);
    }
    tls_ = true;
    // librelp keeps copies of every text it is given here.
    bool set = library_->enable_tls(client_) == RELP_RET_OK &&
               library_->set_tls_config(client_, g_tls_config) == RELP_RET_OK;
    if (set && tls.ca_file != nullptr) {
        set = library_->set_ca_file(client_, const_cast<char*>(tls.ca_file)) == RELP_RET_OK;
    }
    if (set && tls.cert_file != nullptr) {
        set = library_->set_cert_file(client_, const_cast<char*>(tls.cert_file)) == RELP_RET_OK &&
              library_->set_key_file(client_, const_cast<char*>(tls.key_file)) == RELP_RET_OK;
    }
    // Without a name check librelp's driver still verifies the chain, against the CA file
    // or else the system's trust store; that cannot be turned off.
    if (set && tls.verify) {
        set = library_->set_auth_mode(client_, g_name_mode) == RELP_RET_OK &&
              library_->add_permitted_peer(client_, const_cast<char*>(tls.server_name)) ==
                  RELP_RET_OK;
    }
    if (!set) {
        std::snprintf(detail_, sizeof detail_, "this librelp cannot do TLS");
        return RelpStatus::kNoLibrary;
    }
    return RelpStatus::kOk;
}

RelpStatus RelpClient::open_failure(int code) {
    if (open_answer_ != 0 && open_answer_ != kAnswerOk) {
        return RelpStatus::kRefused;
    }
    switch (code) {
        case RELP_RET_AUTH_CERT_INVL:
        case RELP_RET_AUTH_ERR_NAME:
        case RELP_RET_AUTH_NO_CERT:
        case RELP_RET_AUTH_ERR_FP:
            return RelpStatus::kTlsNotVerified;
        case RELP_RET_ERR_TLS_SETUP:
            return RelpStatus::kTlsBadFile;
        case RELP_RET_ERR_TLS_HANDS:
        case RELP_RET_ERR_TLS:
            return RelpStatus::kTlsHandshake;
        case RELP_RET_ERR_NO_TLS:
        case RELP_RET_ERR_NO_TLS_AUTH:
            std::snprintf(detail_, sizeof detail_, "this librelp cannot do TLS");
            return RelpStatus::kNoLibrary;
        default:
            break;
    }
    if (tls_ && open_answer_ == 0 && (code == RELP_RET_IO_ERR || code == RELP_RET_SESSION_BROKEN)) {
        // The connection ended after the handshake and before any answer: under TLS 1.3 a
        // server that refuses the client's certificate says so only then.
        if (detail_[0] == '\0') {
            std::snprintf(detail_, sizeof detail_,
                          "the server ended the connection before the RELP open (a refused "
                          "client certificate?)");
        }
        return RelpStatus::kTlsHandshake;
    }
    switch (code) {
        case RELP_RET_IO_ERR:
            // The socket's own error when librelp found one, else errno of the failed call.
            connect_error_ = socket_error_ != 0 ? socket_error_ : errno_at_error_;
            return RelpStatus::kConnectFailed;
        case RELP_RET_TIMED_OUT:
            return RelpStatus::kNoAnswer;
        case RELP_RET_RQD_FEAT_MISSING:
            std::snprintf(detail_, sizeof detail_, "no syslog command offered");
            return RelpStatus::kRefused;
        default:
            return RelpStatus::kLost;
    }
}

RelpStatus RelpClient::send(const char* data, size_t length) {
    if (refused_) {
        return RelpStatus::kRefused;
    }
    ++sent_;
    relpRetVal result = library_->send_syslog(
        client_, reinterpret_cast<unsigned char*>(const_cast<char*>(data)), length);
    // Before this record left, librelp read the answers that had come in.
    if (refused_) {
        return RelpStatus::kRefused;
    }
    if (result == RELP_RET_TIMED_OUT) {
        return RelpStatus::kNoAnswer;
    }
    if (result != RELP_RET_OK) {
        return RelpStatus::kLost;
    }
    return wait_for_answer();
}

RelpStatus RelpClient::wait_for_answer() {
    const uint64_t deadline_ns = deadline_in_ns(static_cast<uint64_t>(timeout_ms_) * kNsPerMs);
    for (;;) {
        Wait waited = wait_for_descriptor(socket_, false, deadline_ns);
        if (waited == Wait::kTimedOut) {
            return RelpStatus::kNoAnswer;
        }
        if (waited == Wait::kFailed) {
            return RelpStatus::kLost;
        }
        // Only a look: the bytes are librelp's to read. None at all is the receiver's end.
        char first;
        ssize_t seen = recv(socket_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (seen > 0) {
            return RelpStatus::kOk;
        }
        if (seen < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        broken_ = true;
        return RelpStatus::kLost;
    }
}

RelpStatus RelpClient::close() {
    if (client_ == nullptr) {
        return RelpStatus::kOk;
    }
    // librelp sends the close and waits for its answer, reading every answer before it.
    release();
    if (refused_) {
        return RelpStatus::kRefused;
    }
    if (acknowledged_ < sent_) {
        return broken_ ? RelpStatus::kLost : RelpStatus::kNoAnswer;
    }
    return RelpStatus::kOk;
}

void RelpClient::abort() {
    // With the reading side shut, librelp sends its close and finds the end of the
    // connection at once, instead of waiting for a receiver that is not answering. The
    // writing side stays open: a close that librelp fails to send loses its memory.
    if (socket_ >= 0) {
        shutdown(socket_, SHUT_RD);
    }
    release();
}

void RelpClient::release() {
    if (client_ != nullptr) {
        library_->client_destruct(engine_, &client_);
        client_ = nullptr;
    }
    if (engine_ != nullptr) {
        library_->engine_destruct(&engine_);
        engine_ = nullptr;
    }
    socket_ = -1;
}

void RelpClient::on_answer(int transaction, int code, const char* text) {
    if (transaction == kOpenTransaction) {
        open_answer_ = code;
        if (code != kAnswerOk) {
            keep_answer(code, text);
        }
        return;
    }
    if (transaction < kOpenTransaction ||
        static_cast<unsigned>(transaction - kOpenTransaction) > sent_) {
        return;  // the answer to the close
    }
    if (code == kAnswerOk) {
        ++acknowledged_;
        return;
    }
    // The first refusal is the one reported.
    if (!refused_) {
        refused_ = true;
        keep_answer(code, text);
    }
}

void RelpClient::keep_answer(int code, const char* text) {
    // The receiver's own words, kept printable: they go to the user's terminal.
    int used = std::snprintf(detail_, sizeof detail_, "%d ", code);
    size_t at = used > 0 ? static_cast<size_t>(used) : 0;
    for (const char* p = text; *p != '\0' && at + 1 < sizeof detail_; ++p, ++at) {
        unsigned char byte = static_cast<unsigned char>(*p);
        detail_[at] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    detail_[at] = '\0';
}

void RelpClient::on_auth_error(int code, const char* about) {
    if (tls_failed_) {
        return;  // the first report is the most precise one
    }
    tls_failed_ = true;
    if (code == RELP_RET_AUTH_ERR_NAME) {
        char names[kRelpDetailSize];
        copy_names(about, names, sizeof names);
        std::snprintf(detail_, sizeof detail_, "the name is not among the certificate's (%.200s)",
                      names[0] != '\0' ? names : "no DNS names");
        return;
    }
    copy_printable(about, detail_, sizeof detail_);
    trim(detail_);
}

void RelpClient::on_error(int error_number, int code, const char* message) {
    if (connecting_ && errno_at_error_ == 0) {
        errno_at_error_ = error_number;
    }
    // librelp's own words for a TLS failure other than the certificate's verdict.
    if (tls_ && connecting_ && !tls_failed_ && message != nullptr &&
        (code == RELP_RET_ERR_TLS_SETUP || code == RELP_RET_ERR_TLS_HANDS ||
         code == RELP_RET_ERR_TLS)) {
        tls_failed_ = true;
        copy_printable(without_function(message), detail_, sizeof detail_);
        trim(detail_);
    }
    if (code == RELP_RET_SESSION_BROKEN || code == RELP_RET_SESSION_CLOSED ||
        code == RELP_RET_IO_ERR) {
        broken_ = true;
    }
}

}  // namespace vesp

// The functions of OpenSSL that the tool calls, found in the library once it is loaded,
// and the helpers that the client's and the server's sessions share. Only net/tls/ includes
// this, with the library's own headers.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstddef>

#include "platform/tls_options.h"

namespace vesp {

// Every function of the library that vesp and vesp-check call, by library. The headers declare
// them, so each pointer has the library's own type; dlsym fills them, so nothing links against it.
#define VESP_SSL_FUNCTIONS(X)           \
    X(TLS_client_method)                \
    X(TLS_server_method)                \
    X(SSL_CTX_new)                      \
    X(SSL_CTX_free)                     \
    X(SSL_CTX_ctrl)                     \
    X(SSL_CTX_set_verify)               \
    X(SSL_CTX_set_num_tickets)          \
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
    X(SSL_accept)                       \
    X(SSL_get_error)                    \
    X(SSL_get_verify_result)            \
    X(SSL_version)                      \
    X(SSL_peek)                         \
    X(SSL_read)                         \
    X(SSL_write)                        \
    X(SSL_get_wbio)                     \
    X(SSL_shutdown)

#define VESP_CRYPTO_FUNCTIONS(X)       \
    X(BIO_new_mem_buf)                 \
    X(BIO_free)                        \
    X(BIO_number_written)              \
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

struct OpenSslFunctions {
#define VESP_POINTER(name) decltype(&::name) name = nullptr;
    VESP_SSL_FUNCTIONS(VESP_POINTER)
    VESP_CRYPTO_FUNCTIONS(VESP_POINTER)
#undef VESP_POINTER
};

// The library's reason for its last failure ("certificate verify failed"), else `fallback`,
// terminated within `size`.
void library_reason(const OpenSslFunctions& l, const char* fallback, char* reason, size_t size);

// Puts the certificate of `cert_file` (the first PEM certificate of the file, the ones
// after it its chain) and the key of `key_file`, which must be the certificate's and is never
// asked for a passphrase, into `context`: kNone, or kBadFile or kKeyMismatch with the reason.
TlsFailure use_certificate(const OpenSslFunctions& l, SSL_CTX* context, const char* cert_file,
                           const char* key_file, char* reason, size_t size);

}  // namespace vesp

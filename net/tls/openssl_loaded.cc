// OpenSSL's functions found in libssl.so.3 and libcrypto.so.3, loaded on the first session:
// the binary links nothing of the library, so a run without TLS never maps it.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/tls/openssl_functions.h"
#include "net/tls/openssl_session.h"
#include "platform/shared_library.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "the headers must be those of libssl.so.3");

namespace vesp {
namespace {

constexpr char kSslLibrary[] = "libssl.so.3";
constexpr char kCryptoLibrary[] = "libcrypto.so.3";

}  // namespace

const OpenSslFunctions* OpenSslLibrary::functions(char* reason, size_t size) {
    if (functions_ != nullptr) {
        return functions_;
    }
    void* ssl = load_shared_library(kSslLibrary, reason, size);
    void* crypto = ssl != nullptr ? load_shared_library(kCryptoLibrary, reason, size) : nullptr;
    if (crypto == nullptr) {
        return nullptr;
    }
    OpenSslFunctions loaded;
    bool complete = true;
#define VESP_LOAD_SSL(name) \
    complete = complete && find_library_function(ssl, #name, &loaded.name, reason, size);
#define VESP_LOAD_CRYPTO(name) \
    complete = complete && find_library_function(crypto, #name, &loaded.name, reason, size);
    VESP_SSL_FUNCTIONS(VESP_LOAD_SSL)
    VESP_CRYPTO_FUNCTIONS(VESP_LOAD_CRYPTO)
#undef VESP_LOAD_SSL
#undef VESP_LOAD_CRYPTO
    if (!complete) {
        return nullptr;
    }
    functions_ = static_cast<OpenSslFunctions*>(std::malloc(sizeof loaded));
    if (functions_ == nullptr) {
        std::snprintf(reason, size, "%s", std::strerror(ENOMEM));
        return nullptr;
    }
    *functions_ = loaded;
    return functions_;
}

}  // namespace vesp

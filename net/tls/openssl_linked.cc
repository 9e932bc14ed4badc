// OpenSSL's functions linked into the binary, for the static build of the container image
// (VESP_STATIC), which has no dynamic loader to load the library with.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/tls/openssl_functions.h"
#include "net/tls/openssl_session.h"

namespace vesp {

const OpenSslFunctions* OpenSslLibrary::functions(char* reason, size_t size) {
    if (functions_ != nullptr) {
        return functions_;
    }
    OpenSslFunctions linked;
#define VESP_LINK(name) linked.name = &::name;
    VESP_SSL_FUNCTIONS(VESP_LINK)
    VESP_CRYPTO_FUNCTIONS(VESP_LINK)
#undef VESP_LINK
    functions_ = static_cast<OpenSslFunctions*>(std::malloc(sizeof linked));
    if (functions_ == nullptr) {
        std::snprintf(reason, size, "%s", std::strerror(ENOMEM));
        return nullptr;
    }
    *functions_ = linked;
    return functions_;
}

}  // namespace vesp

// librelp, loaded with dlopen on the first RELP run, so that every other run neither maps
// it nor pays for its start-up; nothing is linked against it.
#pragma once

#include <cstddef>

#include <librelp.h>

namespace vesp {

// The functions of librelp that the client uses, each as (our name, librelp's name).
#define VESP_RELP_FUNCTIONS(X)                         \
    X(engine_construct, relpEngineConstruct)           \
    X(engine_destruct, relpEngineDestruct)             \
    X(set_debug_print, relpEngineSetDbgprint)          \
    X(set_on_error, relpEngineSetOnErr)                \
    X(set_on_generic_error, relpEngineSetOnGenericErr) \
    X(set_enable_command, relpEngineSetEnableCmd)      \
    X(client_construct, relpEngineCltConstruct)        \
    X(client_destruct, relpEngineCltDestruct)          \
    X(set_timeout, relpCltSetTimeout)                  \
    X(set_connect_timeout, relpCltSetConnTimeout)      \
    X(connect, relpCltConnect)                         \
    X(send_syslog, relpCltSendSyslog)                  \
    /* For RELP over TLS. */                           \
    X(set_tls_library, relpEngineSetTLSLibByName)      \
    X(set_on_auth_error, relpEngineSetOnAuthErr)       \
    X(enable_tls, relpCltEnableTLS)                    \
    X(set_tls_config, relpCltSetTlsConfigCmd)          \
    X(set_ca_file, relpCltSetCACert)                   \
    X(set_cert_file, relpCltSetOwnCert)                \
    X(set_key_file, relpCltSetPrivKey)                 \
    X(set_auth_mode, relpCltSetAuthMode)               \
    X(add_permitted_peer, relpCltAddPermittedPeer)

struct RelpLibrary {
#define VESP_RELP_POINTER(member, symbol) decltype(&::symbol) member = nullptr;
    VESP_RELP_FUNCTIONS(VESP_RELP_POINTER)
#undef VESP_RELP_POINTER
};

// The file that is loaded, as the loader finds it.
constexpr char kRelpLibraryFile[] = "librelp.so.0";

// Loads librelp on the first call and returns its functions; null when it cannot be loaded
// or lacks one of them, with the reason written to `error` (terminated within `size`).
const RelpLibrary* relp_library(char* error, size_t size);

}  // namespace vesp

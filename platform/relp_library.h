// librelp, loaded with dlopen on the first RELP run, so that every other run neither maps
// it nor pays for its start-up; nothing is linked against it.
#pragma once

#include <cstddef>

#include <librelp.h>

namespace vesp {

// The functions of librelp that the client uses.
struct RelpLibrary {
    decltype(&relpEngineConstruct) engine_construct;
    decltype(&relpEngineDestruct) engine_destruct;
    decltype(&relpEngineSetDbgprint) set_debug_print;
    decltype(&relpEngineSetOnErr) set_on_error;
    decltype(&relpEngineSetOnGenericErr) set_on_generic_error;
    decltype(&relpEngineSetEnableCmd) set_enable_command;
    decltype(&relpEngineCltConstruct) client_construct;
    decltype(&relpEngineCltDestruct) client_destruct;
    decltype(&relpCltSetTimeout) set_timeout;
    decltype(&relpCltSetConnTimeout) set_connect_timeout;
    decltype(&relpCltConnect) connect;
    decltype(&relpCltSendSyslog) send_syslog;
    // For RELP over TLS.
    decltype(&relpEngineSetTLSLibByName) set_tls_library;
    decltype(&relpEngineSetOnAuthErr) set_on_auth_error;
    decltype(&relpCltEnableTLS) enable_tls;
    decltype(&relpCltSetTlsConfigCmd) set_tls_config;
    decltype(&relpCltSetCACert) set_ca_file;
    decltype(&relpCltSetOwnCert) set_cert_file;
    decltype(&relpCltSetPrivKey) set_key_file;
    decltype(&relpCltSetAuthMode) set_auth_mode;
    decltype(&relpCltAddPermittedPeer) add_permitted_peer;
};

// The file that is loaded, as the loader finds it.
constexpr char kRelpLibraryFile[] = "librelp.so.0";

// Loads librelp on the first call and returns its functions; null when it cannot be loaded
// or lacks one of them, with the reason written to `error` (terminated within `size`).
const RelpLibrary* relp_library(char* error, size_t size);

}  // namespace vesp

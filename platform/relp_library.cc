// Loading librelp and looking up its functions.
#include "platform/relp_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace vesp {
namespace {

RelpLibrary g_library;
bool g_loaded = false;

// Sets `*function` to the symbol `name`; false when the library has none.
template <typename Function>
bool find(void* handle, const char* name, Function* function) {
    void* symbol = dlsym(handle, name);
    *function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

bool find_all(void* handle, RelpLibrary* library) {
    return find(handle, "relpEngineConstruct", &library->engine_construct) &&
           find(handle, "relpEngineDestruct", &library->engine_destruct) &&
           find(handle, "relpEngineSetDbgprint", &library->set_debug_print) &&
           find(handle, "relpEngineSetOnErr", &library->set_on_error) &&
           find(handle, "relpEngineSetOnGenericErr", &library->set_on_generic_error) &&
           find(handle, "relpEngineSetEnableCmd", &library->set_enable_command) &&
           find(handle, "relpEngineCltConstruct", &library->client_construct) &&
           find(handle, "relpEngineCltDestruct", &library->client_destruct) &&
           find(handle, "relpCltSetTimeout", &library->set_timeout) &&
           find(handle, "relpCltSetConnTimeout", &library->set_connect_timeout) &&
           find(handle, "relpCltConnect", &library->connect) &&
           find(handle, "relpCltSendSyslog", &library->send_syslog) &&
           find(handle, "relpEngineSetTLSLibByName", &library->set_tls_library) &&
           find(handle, "relpEngineSetOnAuthErr", &library->set_on_auth_error) &&
           find(handle, "relpCltEnableTLS", &library->enable_tls) &&
           find(handle, "relpCltSetTlsConfigCmd", &library->set_tls_config) &&
           find(handle, "relpCltSetCACert", &library->set_ca_file) &&
           find(handle, "relpCltSetOwnCert", &library->set_cert_file) &&
           find(handle, "relpCltSetPrivKey", &library->set_key_file) &&
           find(handle, "relpCltSetAuthMode", &library->set_auth_mode) &&
           find(handle, "relpCltAddPermittedPeer", &library->add_permitted_peer);
}

}  // namespace

const RelpLibrary* relp_library(char* error, size_t size) {
    if (g_loaded) {
        return &g_library;
    }
    // The handle is kept for the rest of the run: the library's functions stay in use.
    void* handle = dlopen(kRelpLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::snprintf(error, size, "%s", dlerror());
        return nullptr;
    }
    if (!find_all(handle, &g_library)) {
        std::snprintf(error, size, "%s", dlerror());
        dlclose(handle);
        return nullptr;
    }
    g_loaded = true;
    return &g_library;
}

}  // namespace vesp

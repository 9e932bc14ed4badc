// Loading librelp and looking up its functions.
#include "platform/relp_library.h"

#include "platform/shared_library.h"

namespace vesp {
namespace {

RelpLibrary g_library;
bool g_loaded = false;

bool find_all(void* handle, RelpLibrary* library, char* error, size_t size) {
    bool complete = true;
#define VESP_RELP_FIND(member, symbol) \
    complete = complete && find_library_function(handle, #symbol, &library->member, error, size);
    VESP_RELP_FUNCTIONS(VESP_RELP_FIND)
#undef VESP_RELP_FIND
    return complete;
}

}  // namespace

const RelpLibrary* relp_library(char* error, size_t size) {
    if (g_loaded) {
        return &g_library;
    }
    // The handle is kept for the rest of the run: the library's functions stay in use.
    void* handle = load_shared_library(kRelpLibraryFile, error, size);
    if (handle == nullptr || !find_all(handle, &g_library, error, size)) {
        return nullptr;
    }
    g_loaded = true;
    return &g_library;
}

}  // namespace vesp

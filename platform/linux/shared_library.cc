// The dynamic loader.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace vesp {
namespace {

void loader_reason(const char* fallback, char* reason, size_t size) {
    const char* why = dlerror();
    std::snprintf(reason, size, "%s", why != nullptr ? why : fallback);
}

}  // namespace

void* load_shared_library(const char* file, char* reason, size_t size) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        loader_reason(file, reason, size);
    }
    return library;
}

void* find_library_symbol(void* library, const char* name, char* reason, size_t size) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        loader_reason(name, reason, size);
    }
    return symbol;
}

}  // namespace vesp

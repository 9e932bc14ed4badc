// The dynamic loader on Windows.
#include "platform/shared_library.h"

#include <windows.h>

#include <cstdio>

namespace vesp {

void* load_shared_library(const char* file, char* reason, size_t size) {
    HMODULE library = LoadLibraryA(file);
    if (library == nullptr) {
        std::snprintf(reason, size, "%s: error %lu", file, GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* find_library_symbol(void* library, const char* name, char* reason, size_t size) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr) {
        std::snprintf(reason, size, "%s: error %lu", name, GetLastError());
    }
    return reinterpret_cast<void*>(symbol);
}

}  // namespace vesp

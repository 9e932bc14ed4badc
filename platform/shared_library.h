// Loading a shared library on first use and finding its functions: the one user of the
// dynamic loader. A library loaded here stays loaded for the rest of the run.
#pragma once

#include <cstddef>

namespace vesp {

// Loads `file` as the loader finds it; null with the loader's reason, terminated within
// `size`, in `reason`.
void* load_shared_library(const char* file, char* reason, size_t size);

// The address of the symbol `name` of `library`; null with the loader's reason.
void* find_library_symbol(void* library, const char* name, char* reason, size_t size);

// Sets `*function` to the function `name` of `library`; false with the loader's reason.
template <typename Function>
bool find_library_function(void* library, const char* name, Function* function, char* reason,
                           size_t size) {
    void* symbol = find_library_symbol(library, name, reason, size);
    *function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

}  // namespace vesp

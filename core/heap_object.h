// Objects made one per connection (transports, sessions) live on malloc: making one never
// needs the C++ runtime's exception support, which a plain operator new would bring into
// every start of the binary.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesp {

class HeapObject {
  public:
    // Only the nothrow form exists: `new (std::nothrow) T` is null when there is no memory.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete(void* object) noexcept { std::free(object); }
    static void operator delete(void* object, const std::nothrow_t&) noexcept { std::free(object); }
    // Arrays the same way: `new (std::nothrow) T[n]`.
    static void* operator new[](size_t size, const std::nothrow_t&) noexcept {
        return std::malloc(size);
    }
    static void operator delete[](void* object) noexcept { std::free(object); }
    static void operator delete[](void* object, const std::nothrow_t&) noexcept {
        std::free(object);
    }
};

}  // namespace vesp

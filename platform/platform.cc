// The platform's helpers that every implementation shares.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace vesp {

void Platform::print_out(const char* format, ...) {
    // The longest diagnostic is well under this; a longer one would be cut, never overrun.
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    size_t size =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    write_out(std::string_view(line, size));
}

}  // namespace vesp

// The platform's helpers that every implementation shares.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vesp {
namespace {

// Room for every line the tool prints unless an argument makes it longer (the program name
// in the hints); a plain run never goes past it, so it never allocates.
constexpr size_t kLineSize = 256;

// Formats one line and hands it whole to `write` in a single call. A line longer than the
// stack buffer is formatted again on the heap; only when there is no memory for it does
// `write` get the part that fit, rather than nothing. Nothing on a formatting error.
void write_line(Platform& platform, void (Platform::*write)(std::string_view), const char* format,
                va_list args) {
    va_list again;
    va_copy(again, args);
    char line[kLineSize];
    int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    size_t size = static_cast<size_t>(length);
    if (size < sizeof line) {
        (platform.*write)(std::string_view(line, size));
        va_end(again);
        return;
    }
    char* whole = static_cast<char*>(std::malloc(size + 1));
    if (whole != nullptr && std::vsnprintf(whole, size + 1, format, again) == length) {
        (platform.*write)(std::string_view(whole, size));
    } else {
        (platform.*write)(std::string_view(line, sizeof line - 1));
    }
    std::free(whole);
    va_end(again);
}

}  // namespace

const char* Platform::environment(const char* name) {
    return std::getenv(name);
}

void Platform::print_out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(*this, &Platform::write_out, format, args);
    va_end(args);
}

void Platform::print_err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(*this, &Platform::write_err, format, args);
    va_end(args);
}

}  // namespace vesp

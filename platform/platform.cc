// The platform's helpers that every implementation shares.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace vesp {
namespace {

// Formats into one line buffer; the longest text the tool prints is well under its size,
// and a longer one would be cut, never overrun. Empty on a formatting error.
std::string_view format_line(char (&line)[256], const char* format, va_list args) {
    int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        return {};
    }
    size_t size =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    return std::string_view(line, size);
}

}  // namespace

void Platform::print_out(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::string_view text = format_line(line, format, args);
    va_end(args);
    write_out(text);
}

void Platform::print_err(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::string_view text = format_line(line, format, args);
    va_end(args);
    write_err(text);
}

}  // namespace vesp

// Frames written by hand rather than with printf: one goes out per record.
#include "net/relp/command.h"

#include <cstring>

namespace vesp {
namespace {

// Writes `value` in decimal at `out`; returns the digits written.
size_t write_number(char* out, uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

}  // namespace

size_t write_command(char* out, uint32_t transaction, const char* command, const char* data,
                     size_t length) {
    char* at = out;
    at += write_number(at, transaction);
    *at++ = ' ';
    const size_t command_length = std::strlen(command);
    std::memcpy(at, command, command_length);
    at += command_length;
    *at++ = ' ';
    at += write_number(at, length);
    if (length > 0) {
        *at++ = ' ';
        std::memcpy(at, data, length);
        at += length;
    }
    *at++ = '\n';
    return static_cast<size_t>(at - out);
}

}  // namespace vesp

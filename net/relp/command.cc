// Frames written by hand rather than with printf: one goes out per record.
#include "net/relp/command.h"

#include <cstring>

#include "core/decimal.h"

namespace vesp {

size_t write_command(char* out, uint32_t transaction, const char* command, const char* data,
                     size_t length) {
    char* at = out;
    at += write_decimal(transaction, at);
    *at++ = ' ';
    const size_t command_length = std::strlen(command);
    std::memcpy(at, command, command_length);
    at += command_length;
    *at++ = ' ';
    at += write_decimal(length, at);
    if (length > 0) {
        *at++ = ' ';
        std::memcpy(at, data, length);
        at += length;
    }
    *at++ = '\n';
    return static_cast<size_t>(at - out);
}

}  // namespace vesp

// Unsigned numbers written in decimal by hand, for texts made once per record, where printf
// would cost more than the record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// Writes `value` at `out`, which has room for 20 digits; returns the digits written.
inline size_t write_decimal(uint64_t value, char* out) {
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

}  // namespace vesp

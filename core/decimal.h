// Unsigned numbers written and read in decimal by hand: written for texts made once per
// record, where printf would cost more than the record; read with the one check of 64 bits.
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

// Reads the decimal digits from `at` up to `end` or the first byte that is none into
// `*value`; returns where they stop (`at` when there is none), or null when they pass 64 bits.
inline const char* read_digits(const char* at, const char* end, uint64_t* value) {
    uint64_t result = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (result > (UINT64_MAX - digit) / 10) {
            return nullptr;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return at;
}

}  // namespace vesp

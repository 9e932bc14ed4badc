// Unsigned numbers written and read in decimal by hand: written for texts made once per
// record, where printf would cost more than the record; read with the one check of 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// The count of decimal digits of `value`, 1 for 0.
inline size_t decimal_digits(uint64_t value) {
    size_t count = 1;
    for (; value >= 10000; value /= 10000) {
        count += 4;
    }
    return count + (value >= 10) + (value >= 100) + (value >= 1000);
}

// Writes `value` so that its last digit is right before `end`, two digits a step; returns
// where the digits start.
inline char* write_decimal_before(uint64_t value, char* end) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    while (value >= 100) {
        const size_t pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    }
    if (value >= 10) {
        const size_t pair = static_cast<size_t>(value) * 2;
        *--end = kPairs[pair + 1];
        *--end = kPairs[pair];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Writes `value` at `out`, which has room for 20 digits; returns the digits written.
inline size_t write_decimal(uint64_t value, char* out) {
    const size_t count = decimal_digits(value);
    write_decimal_before(value, out + count);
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

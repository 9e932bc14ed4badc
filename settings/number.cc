// Number reading for the numeric options.
#include "settings/number.h"

#include <cstring>

#include "core/decimal.h"

namespace vesp {
namespace {

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr int kMaxWholeDigits = 9;

}  // namespace

int32_t read_number(const char* text) {
    const char* p = text;
    while (is_white_space(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned arithmetic so that overflow wraps instead of being undefined.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int32_t>(value);
}

bool read_count(const char* text, uint64_t* value) {
    const char* end = text + std::strlen(text);
    uint64_t result = 0;
    const char* p = read_digits(text, end, &result);
    if (p == nullptr || p == text || p != end) {
        return false;
    }
    *value = result;
    return true;
}

bool read_decimal(const char* text, double* value) {
    const char* p = text;
    double result = 0;
    for (; is_digit(*p); ++p) {
        result = result * 10 + (*p - '0');
    }
    if (p == text || p - text > kMaxWholeDigits) {
        return false;
    }
    if (*p == '.') {
        const char* fraction = ++p;
        double scale = 0.1;
        for (; is_digit(*p); ++p, scale /= 10) {
            result += (*p - '0') * scale;
        }
        if (p == fraction) {
            return false;
        }
    }
    if (*p != '\0') {
        return false;
    }
    *value = result;
    return true;
}

}  // namespace vesp

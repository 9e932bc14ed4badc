// How every numeric option is read.
#pragma once

#include <cstdint>

namespace vesp {

// Skips leading white space, takes one optional sign, then decimal digits up to the first
// other byte. Text without digits reads as 0; the value wraps around in 32 bits.
int32_t read_number(const char* text);

// The values of the long options of many records, read strictly: the whole text must be the
// number, with no sign and no white space.
// Decimal digits that fit 64 bits; false for anything else.
bool read_count(const char* text, uint64_t* value);
// Digits with an optional fraction ("2000", "0.5"), at most 9 digits before the point;
// false for anything else.
bool read_decimal(const char* text, double* value);

}  // namespace vesp

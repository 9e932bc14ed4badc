// How every numeric option is read.
#pragma once

#include <cstdint>

namespace vesp {

// Skips leading white space, takes one optional sign, then decimal digits up to the first
// other byte. Text without digits reads as 0; the value wraps around in 32 bits.
int32_t read_number(const char* text);

}  // namespace vesp

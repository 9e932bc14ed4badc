// Where one key press ends in the bytes a terminal sends for it.
#pragma once

#include <cstddef>

namespace vesp {

// True when `bytes` hold one whole key press: a plain byte, a UTF-8 character, or an
// escape sequence (ESC [ ... final byte, ESC O x, ESC x). False while more must follow.
bool key_press_complete(const unsigned char* bytes, size_t length);

}  // namespace vesp

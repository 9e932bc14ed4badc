// Where one key press ends in the bytes a terminal sends for it, and which console key
// events are a key press.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesp {

// True when `bytes` hold one whole key press: a plain byte, a UTF-8 character, or an
// escape sequence (ESC [ ... final byte, ESC O x, ESC x). False while more must follow.
bool key_press_complete(const unsigned char* bytes, size_t length);

// A key event of a console that reports keys one by one (Windows): pressed or released,
// the key's virtual-key code, and the character it typed, 0 for none.
struct ConsoleKey {
    bool down = false;
    uint16_t virtual_key = 0;
    uint16_t character = 0;
};

// True when `key` is a key press that ends repeat mode: a key going down that types a
// character or is a key of its own (arrows, function keys); a modifier alone (Shift, Ctrl,
// Alt, the Windows keys, the lock keys) and every release are not.
bool console_key_counts(const ConsoleKey& key);

}  // namespace vesp

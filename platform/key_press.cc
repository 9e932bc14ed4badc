// Decoding of the byte sequences that arrows, function keys and non-ASCII letters send.
#include "platform/key_press.h"

namespace vesp {
namespace {

constexpr unsigned char kEscape = 0x1b;

// The virtual-key codes of the modifiers and lock keys, which alone are no key press:
// Shift, Ctrl, Alt (also their left and right forms), the Windows keys, Caps, Num and
// Scroll Lock.
constexpr uint16_t kModifierKeys[] = {0x10, 0x11, 0x12, 0xA0, 0xA1, 0xA2, 0xA3,
                                      0xA4, 0xA5, 0x5B, 0x5C, 0x14, 0x90, 0x91};

size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

}  // namespace

bool key_press_complete(const unsigned char* bytes, size_t length) {
    if (length == 0) {
        return false;
    }
    if (bytes[0] != kEscape) {
        return length >= utf8_length(bytes[0]);
    }
    if (length == 1) {
        return false;
    }
    if (bytes[1] == '[') {
        // Control sequence: parameters and intermediates, then one final byte 0x40-0x7E.
        // The Linux console sends ESC [ [ A for F1, where the second '[' is no final byte.
        if (length == 3 && bytes[2] == '[') {
            return false;
        }
        return length >= 3 && bytes[length - 1] >= 0x40 && bytes[length - 1] <= 0x7E;
    }
    if (bytes[1] == 'O') {
        return length >= 3;
    }
    return true;
}

bool console_key_counts(const ConsoleKey& key) {
    if (!key.down) {
        return false;
    }
    if (key.character != 0) {
        return true;
    }
    for (uint16_t modifier : kModifierKeys) {
        if (key.virtual_key == modifier) {
            return false;
        }
    }
    return key.virtual_key != 0;
}

}  // namespace vesp

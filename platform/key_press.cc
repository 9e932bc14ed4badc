// Decoding of the byte sequences that arrows, function keys and non-ASCII letters send.
#include "platform/key_press.h"

namespace vesp {
namespace {

constexpr unsigned char kEscape = 0x1b;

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

}  // namespace vesp

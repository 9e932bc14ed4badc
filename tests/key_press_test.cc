#include "platform/key_press.h"

#include <gtest/gtest.h>

#include <string>

namespace vesp {
namespace {

bool complete(const std::string& bytes) {
    return key_press_complete(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Each row is one whole key press: every shorter prefix must still wait for more, and the
// whole sequence must end the key, so no byte of it is left for the next reader.
TEST(KeyPressComplete, EndsEachKeyAfterItsLastByteAndNotBefore) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"plain letter", "a"},
        {"control byte", "\x03"},
        {"UTF-8, two bytes", "\xc3\xa9"},
        {"UTF-8, three bytes", "\xe2\x82\xac"},
        {"UTF-8, four bytes", "\xf0\x9f\x98\x80"},
        {"arrow up", "\x1b[A"},
        {"F5", "\x1b[15~"},
        {"control arrow", "\x1b[1;5C"},
        {"F1, application keypad", "\x1bOP"},
        {"F1, Linux console", "\x1b[[A"},
        {"Alt and a letter", "\x1bx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (size_t length = 1; length < row.bytes.size(); ++length) {
            EXPECT_FALSE(complete(row.bytes.substr(0, length))) << "after " << length << " bytes";
        }
        EXPECT_TRUE(complete(row.bytes));
    }
}

TEST(KeyPressComplete, ALoneEscapeWaitsAndNothingIsNoKey) {
    EXPECT_FALSE(complete("\x1b"));
    EXPECT_FALSE(complete(""));
}

TEST(KeyPressComplete, ABrokenUtf8LeadCountsAsOneByte) {
    // A stray continuation byte or a lead that no UTF-8 character has must not swallow the
    // bytes after it.
    for (const char* lead : {"\x80", "\xbf", "\xf8", "\xff"}) {
        SCOPED_TRACE(static_cast<unsigned>(static_cast<unsigned char>(lead[0])));
        EXPECT_TRUE(complete(lead));
    }
}

// The console's key events: what ends repeat mode on Windows.
TEST(ConsoleKeyCounts, ACharacterOrAKeyOfItsOwnGoingDownCountsAModifierAloneDoesNot) {
    struct Row {
        ConsoleKey key;
        bool counts;
    };
    const Row rows[] = {
        {{true, 0x58, 'x'}, true},     // x
        {{true, 0x0D, '\r'}, true},    // Enter
        {{true, 0x20, ' '}, true},     // space
        {{true, 0x26, 0}, true},       // up arrow
        {{true, 0x70, 0}, true},       // F1
        {{true, 0x2E, 0}, true},       // Delete
        {{true, 0x58, 0x18}, true},    // Ctrl-X types a control character
        {{true, 0x41, 0x00E9}, true},  // a letter beyond ASCII
        {{false, 0x58, 'x'}, false},   // the release of x
        {{false, 0x26, 0}, false},     // the release of an arrow
        {{true, 0x10, 0}, false},      // Shift
        {{true, 0x11, 0}, false},      // Ctrl
        {{true, 0x12, 0}, false},      // Alt
        {{true, 0xA0, 0}, false},      // left Shift
        {{true, 0xA5, 0}, false},      // right Alt
        {{true, 0x5B, 0}, false},      // left Windows key
        {{true, 0x14, 0}, false},      // Caps Lock
        {{true, 0x90, 0}, false},      // Num Lock
        {{true, 0x91, 0}, false},      // Scroll Lock
        {{true, 0, 0}, false},         // no key at all
    };
    for (const Row& row : rows) {
        EXPECT_EQ(console_key_counts(row.key), row.counts)
            << row.key.down << " " << row.key.virtual_key << " " << row.key.character;
    }
}

}  // namespace
}  // namespace vesp

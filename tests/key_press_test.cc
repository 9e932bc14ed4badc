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

}  // namespace
}  // namespace vesp

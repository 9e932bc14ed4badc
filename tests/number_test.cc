#include "settings/number.h"

#include <gtest/gtest.h>

namespace vesp {
namespace {

TEST(ReadNumber, FollowsTheAtoiRuleWithWrapAround) {
    struct Row {
        const char* text;
        int32_t expected;
    };
    const Row rows[] = {
        {"514", 514},
        {"", 0},
        {"abc", 0},
        {"514abc", 514},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-3", -3},
        {"--3", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"0065535", 65535},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"-4294967295", 1},
        {"99999999999999999999", 1661992959},  // 10^20 mod 2^32
        {"1 2", 1},
        {"\xA0"
         "5",
         0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_number(row.text), row.expected) << '"' << row.text << '"';
    }
}

}  // namespace
}  // namespace vesp

#include "record/mark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vesp {
namespace {

std::string mark_of(const char* run_id, uint64_t sequence, uint64_t sent_ns) {
    char out[kMaxMarkLength];
    size_t length = format_mark(run_id, std::strlen(run_id), sequence, sent_ns, out);
    return std::string(out, length);
}

// A mark with a right check over any fields, also ones no writer makes.
std::string checked_mark(const std::string& fields) {
    uint32_t hash = 2166136261u;
    for (char c : fields) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char check[9];
    std::snprintf(check, sizeof check, "%08x", hash);
    return "vesp1." + fields + "." + check;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    }
    return text;
}

std::string with_last(std::string text, char last) {
    text.back() = last;
    return text;
}

TEST(Mark, WrittenByteForByte) {
    // The checks are FNV-1a of "r1.1.0" and of the longest fields, worked out by hand.
    EXPECT_EQ(mark_of("r1", 1, 0), "vesp1.r1.1.0.538a2f23");
    const std::string longest = mark_of("abcdefghijklmnopqrstuvwxyz012345", UINT64_MAX, UINT64_MAX);
    EXPECT_EQ(longest.size(), kMaxMarkLength);
    EXPECT_EQ(longest,
              "vesp1.abcdefghijklmnopqrstuvwxyz012345.18446744073709551615."
              "18446744073709551615.fe890723");
}

TEST(Mark, FoundAgainInStoredLines) {
    const std::string mark = mark_of("run-7_x", 42, 1766640000123456789);
    struct Row {
        std::string line;
        MarkScan expected;
    };
    const Row rows[] = {
        {mark, MarkScan::kFound},
        {"Dec 25 06:13:04 host app: load test " + mark, MarkScan::kFound},
        {"2026-12-25T06:13:04+00:00 host text " + mark + "\r", MarkScan::kFound},
        {"<14>1 text " + mark + " trailer", MarkScan::kFound},
        {"no mark here", MarkScan::kNone},
        {"", MarkScan::kNone},
        {"vesp1", MarkScan::kNone},
        // Cut short anywhere, the mark is malformed, never a smaller number.
        {"text " + mark.substr(0, mark.size() - 1), MarkScan::kMalformed},
        {"text " + mark.substr(0, 20), MarkScan::kMalformed},
        {"text vesp1.", MarkScan::kMalformed},
        // Altered on the way: a digit changed, a hex digit added, a leading zero.
        {"text vesp1.run-7_x.43" + mark.substr(21), MarkScan::kMalformed},
        {"text " + mark + "0", MarkScan::kMalformed},
        {"text vesp1.r.01.5.00000000", MarkScan::kMalformed},
        {"text vesp1..1.5.00000000", MarkScan::kMalformed},
        {"text vesp1.r.99999999999999999999.5.00000000", MarkScan::kMalformed},
        // The check's digits are lower-case hex only: the right value in upper case, or
        // with a byte just past 'f' or '9', is no check.
        {"text " + mark.substr(0, mark.size() - 8) + upper(mark.substr(mark.size() - 8)),
         MarkScan::kMalformed},
        {"text " + with_last(mark, 'g'), MarkScan::kMalformed},
        {"text " + with_last(mark, ':'), MarkScan::kMalformed},
        // Inside another word it is no mark.
        {"text xvesp1.abc", MarkScan::kNone},
        // A forged one before a whole one does not hide it.
        {"vesp1.bad " + mark, MarkScan::kFound},
    };
    for (const Row& row : rows) {
        Mark found;
        EXPECT_EQ(find_mark(row.line.data(), row.line.size(), &found), row.expected) << row.line;
        if (row.expected == MarkScan::kFound) {
            EXPECT_STREQ(found.run_id, "run-7_x");
            EXPECT_EQ(found.sequence, 42u);
            EXPECT_EQ(found.sent_ns, 1766640000123456789u);
        }
    }
}

TEST(Mark, TheLastWholeMarkWins) {
    const std::string line = mark_of("a", 1, 10) + " " + mark_of("b", 2, 20);
    Mark found;
    ASSERT_EQ(find_mark(line.data(), line.size(), &found), MarkScan::kFound);
    EXPECT_STREQ(found.run_id, "b");
    EXPECT_EQ(found.sequence, 2u);
}

TEST(Mark, RunIds) {
    EXPECT_TRUE(valid_run_id("a", 1));
    EXPECT_TRUE(valid_run_id("Run_2-x", 7));
    EXPECT_TRUE(valid_run_id("abcdefghijklmnopqrstuvwxyz012345", 32));
    EXPECT_FALSE(valid_run_id("", 0));
    EXPECT_FALSE(valid_run_id("abcdefghijklmnopqrstuvwxyz0123456", 33));
    EXPECT_FALSE(valid_run_id("a.b", 3));
    EXPECT_FALSE(valid_run_id("a b", 3));
}

TEST(MarkScanner, FindsWhatNextMarkFinds) {
    // A stretch of one run and one send time long enough for the scanner's table, with
    // forged, cut and odd marks among them, then other runs and send times in turn.
    std::vector<std::string> lines;
    for (uint64_t n = 1; n <= 300; ++n) {
        lines.push_back("<14>" + std::to_string(n) + " text " + mark_of("load-7_B", n, 1767380000));
    }
    std::string forged = mark_of("load-7_B", 301, 1767380000);
    forged[forged.size() - 1] = forged[forged.size() - 1] == '0' ? '1' : '0';
    const std::string whole = mark_of("load-7_B", 302, 1767380000);
    const std::string odd[] = {
        "<14>x " + forged,
        "<14>x " + whole,
        "<14>x " + whole.substr(0, whole.size() - 1),
        "<14>x " + whole + "0",
        // The same send time's digits and more of them, a leading zero, 20 digits past 64 bits.
        "<14>x " + mark_of("load-7_B", 303, 17673800001),
        "<14>x vesp1.load-7_B.304.01767380000.00000000",
        "<14>x vesp1.load-7_B.305.99999999999999999999.00000000",
        "<14>x " + mark_of("load-7_B", 306, 1767380000),
        // Digits of the number before and more, fewer, or one past them cut short.
        "<14>x " + mark_of("load-7_B", 3067, 1767380000),
        "<14>x " + mark_of("load-7_B", 30, 1767380000),
        "<14>x " + mark_of("load-7_B", 300, 1767380000),
        "<14>x vesp1.load-7_B.301",
        "<14>x vesp1.load-7_B.30a.1767380000.00000000",
        "<14>x " + mark_of("load-7_B", 9999999999999999998u, 1767380000),
        "<14>x " + mark_of("load-7_B", 9999999999999999999u, 1767380000),
        "<14>x vesp1.load-7_B.99999999999999999990.1767380000.00000000",
        "<14>x " + mark_of("other", 306, 1767380000),
        "<14>x " + mark_of("load-7_B", 307, 1767380000) + " " + mark_of("r", 1, 5),
        "<14>x " + mark_of("r", 2, 5) + " vesp1.broken",
        "<14>x vesp1.",
        "<14>x no mark at all",
        "",
        "<14>x " + mark_of("load-7_B", 308, UINT64_MAX),
        "<14>x " + mark_of("load-7_B", UINT64_MAX, UINT64_MAX),
        // One past the largest number, its check right: the digits before are those kept.
        "<14>x " + checked_mark("load-7_B.18446744073709551616.1767380000"),
    };
    lines.insert(lines.end(), std::begin(odd), std::end(odd));
    for (uint64_t n = 1; n <= 100; ++n) {
        lines.push_back("<14>x " + mark_of(n % 2 == 0 ? "a" : "b", n, 1000 + n / 30));
    }
    MarkScanner scanner;
    uint64_t last_changes = UINT64_MAX;
    std::string last_run_id;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        size_t expected_from = 0;
        size_t from = 0;
        // Each mark of the line in turn, up to the scan that finds no more.
        for (int turn = 0; turn < 4; ++turn) {
            Mark expected;
            Mark found;
            const MarkScan expected_scan =
                next_mark(line.data(), line.size(), &expected_from, &expected);
            ASSERT_EQ(scanner.next(line.data(), line.size(), &from, &found), expected_scan);
            EXPECT_EQ(from, expected_from);
            if (expected_scan != MarkScan::kFound) {
                break;
            }
            EXPECT_STREQ(found.run_id, expected.run_id);
            EXPECT_EQ(found.sequence, expected.sequence);
            EXPECT_EQ(found.sent_ns, expected.sent_ns);
            // An unchanged count says the run id is the one of the mark found before.
            if (scanner.run_id_changes() == last_changes) {
                EXPECT_EQ(found.run_id, last_run_id);
            }
            last_changes = scanner.run_id_changes();
            last_run_id = found.run_id;
        }
    }
}

}  // namespace
}  // namespace vesp

// The queue of records kept for sending again: whatever it grows or moves, each record keeps
// its bytes and its tag, in order.
#include "net/record_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

namespace vesp {
namespace {

// Adds and drops in an uneven rhythm, records of 1 to 3,000 bytes, against a plain deque:
// that takes both arrays through growth and through moves of their live part to the front.
TEST(RecordQueue, KeepsBytesTagsAndOrderThroughGrowthAndMoves) {
    RecordQueue queue;
    std::deque<std::pair<std::string, uint64_t>> model;
    uint64_t tag = 0;
    unsigned seed = 7;
    for (int step = 0; step < 20000; ++step) {
        seed = seed * 1103515245u + 12345u;
        const size_t length = 1 + (seed >> 8) % 3000;
        std::string record(length, static_cast<char>('a' + step % 26));
        record[0] = static_cast<char>(step % 256);
        ASSERT_TRUE(queue.add(record.data(), record.size(), ++tag));
        model.emplace_back(record, tag);
        if (step % 3 == 2) {
            const size_t drop = (seed >> 4) % 4;
            queue.drop_front(drop);
            for (size_t i = 0; i < drop && !model.empty(); ++i) {
                model.pop_front();
            }
        }
        ASSERT_EQ(queue.size(), model.size());
        if (step % 997 == 0) {
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(std::string(queue.data(i), queue.length(i)), model[i].first) << i;
                ASSERT_EQ(queue.tag(i), model[i].second);
            }
        }
    }
    // Another queue takes them all from the second on; dropping more than there are empties.
    RecordQueue copy;
    ASSERT_TRUE(copy.add_all(queue, 1));
    ASSERT_EQ(copy.size(), model.size() - 1);
    for (size_t i = 1; i < model.size(); ++i) {
        ASSERT_EQ(std::string(copy.data(i - 1), copy.length(i - 1)), model[i].first);
        ASSERT_EQ(copy.tag(i - 1), model[i].second);
    }
    copy.drop_front(copy.size() + 5);
    EXPECT_TRUE(copy.empty());
    ASSERT_TRUE(copy.add("x", 1, 9));
    EXPECT_EQ(std::string(copy.data(0), copy.length(0)), "x");
    EXPECT_EQ(copy.tag(0), 9u);
}

}  // namespace
}  // namespace vesp

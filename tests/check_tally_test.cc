// The parts of vesp-check below its command line: the set of numbers, the delays, the
// senders' statistics, the framing of a stream and the tally of planted lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "intake/stream_framer.h"
#include "record/mark.h"
#include "tally/delay_histogram.h"
#include "tally/report.h"
#include "tally/sent_file.h"
#include "tally/sequence_set.h"
#include "tally/tally.h"

namespace vesp {
namespace {

std::string marked(const char* run_id, uint64_t sequence, uint64_t sent_ns = 1000) {
    char mark[kMaxMarkLength];
    const size_t length = format_mark(run_id, std::strlen(run_id), sequence, sent_ns, mark);
    return "Dec 25 07:00:00 host app[1]: text " + std::string(mark, length);
}

std::string last_word(const std::string& line) {
    return line.substr(line.rfind(' ') + 1);
}

std::vector<std::pair<uint64_t, uint64_t>> pairs(const std::vector<SequenceRange>& ranges) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const SequenceRange& range : ranges) {
        out.emplace_back(range.first, range.last);
    }
    return out;
}

std::vector<SequenceRange> gaps_of(const SequenceSet& set, uint64_t first, uint64_t last) {
    std::vector<SequenceRange> gaps;
    set.for_each_gap(first, last, [&](SequenceRange gap) {
        gaps.push_back(gap);
        return true;
    });
    return gaps;
}

std::vector<SequenceRange> unknown_of(const SequenceSet& set, uint64_t first, uint64_t last) {
    std::vector<SequenceRange> unknown;
    set.for_each_unknown(first, last, [&](SequenceRange range) {
        unknown.push_back(range);
        return true;
    });
    return unknown;
}

// The gaps of a sorted set of numbers within [first, last], as the set should find them.
std::vector<std::pair<uint64_t, uint64_t>> model_gaps(const std::set<uint64_t>& numbers,
                                                      uint64_t first, uint64_t last) {
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t at = first;
    for (auto it = numbers.lower_bound(first); it != numbers.end() && *it <= last; ++it) {
        if (*it > at) {
            gaps.emplace_back(at, *it - 1);
        }
        at = *it + 1;
    }
    if (at <= last) {
        gaps.emplace_back(at, last);
    }
    return gaps;
}

TEST(SequenceSet, KeepsNumbersAcrossChunksAndFindsTheGaps) {
    SetBudget budget{size_t{1} << 20};
    SequenceSet set(&budget);
    const uint64_t chunk = SequenceSet::kChunkNumbers;
    const uint64_t numbers[] = {1, 2, 3, 63, 64, 65, chunk - 1, chunk, chunk + 1, 5 * chunk + 7};
    for (uint64_t number : numbers) {
        EXPECT_EQ(set.insert(number), Insert::kNew) << number;
    }
    EXPECT_EQ(set.insert(64), Insert::kDuplicate);
    EXPECT_EQ(set.insert(5 * chunk + 7), Insert::kDuplicate);
    EXPECT_TRUE(set.contains(chunk));
    EXPECT_FALSE(set.contains(4));
    EXPECT_EQ(set.count_in(1, 6 * chunk), 10u);
    EXPECT_EQ(set.count_in(4, 62), 0u);
    EXPECT_EQ(set.count_in(63, chunk), 5u);
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {4, 62}, {66, chunk - 2}, {chunk + 2, 5 * chunk + 6}, {5 * chunk + 8, 6 * chunk}};
    EXPECT_EQ(pairs(gaps_of(set, 1, 6 * chunk)), expected);
    // Three chunks of a few numbers each: arrays, not bitmaps.
    EXPECT_LT(set.bytes(), 3 * SequenceSet::kBitmapBytes / 8);
    EXPECT_FALSE(set.has_unknown());
}

// Numbers in random order over a few chunks, through every form a chunk takes (a short
// array, a bitmap, a full chunk that collapses into a range), against a plain set.
TEST(SequenceSet, AgreesWithAPlainSetThroughEveryFormOfAChunk) {
    SetBudget budget{size_t{1} << 24};
    SequenceSet set(&budget);
    std::set<uint64_t> model;
    const uint64_t chunk = SequenceSet::kChunkNumbers;
    // Chunks 1 and 2 fill whole; chunk 0 gets a few; chunk 4 many but not all.
    std::vector<uint64_t> numbers;
    for (uint64_t n = chunk + 1; n <= 3 * chunk; ++n) {
        numbers.push_back(n);
    }
    for (uint64_t n = 4 * chunk + 1; n <= 5 * chunk; n += 3) {
        numbers.push_back(n);
    }
    for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{700}, chunk}) {
        numbers.push_back(n);
    }
    std::mt19937_64 random(7);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint64_t n = numbers[i];
        ASSERT_EQ(set.insert(n), Insert::kNew) << n;
        model.insert(n);
        if (i % 4096 == 0) {
            // A number already there, wherever it is held now.
            const uint64_t again = numbers[i / 2];
            ASSERT_EQ(set.insert(again), Insert::kDuplicate) << again;
        }
    }
    const struct {
        uint64_t first;
        uint64_t last;
    } spans[] = {
        {1, 6 * chunk}, {3, chunk + 5}, {chunk, 3 * chunk + 1}, {4 * chunk, 4 * chunk + 9}};
    for (const auto& span : spans) {
        EXPECT_EQ(pairs(gaps_of(set, span.first, span.last)),
                  model_gaps(model, span.first, span.last))
            << span.first << "-" << span.last;
        const uint64_t in_model = static_cast<uint64_t>(
            std::distance(model.lower_bound(span.first), model.upper_bound(span.last)));
        EXPECT_EQ(set.count_in(span.first, span.last), in_model) << span.first << "-" << span.last;
    }
    for (uint64_t n : {uint64_t{1}, uint64_t{3}, chunk, chunk + 1, 3 * chunk, 3 * chunk + 1,
                       4 * chunk + 1, 4 * chunk + 2}) {
        EXPECT_EQ(set.contains(n), model.count(n) == 1) << n;
    }
    // Two full chunks are one range; what is left: chunk 0's array and chunk 4's bitmap.
    EXPECT_LT(set.bytes(), SequenceSet::kBitmapBytes + 1024);
}

TEST(SequenceSet, ARangeFarWiderThanWhatArrivedCostsOnlyItsChunks) {
    SetBudget budget{size_t{1} << 20};
    SequenceSet set(&budget);
    const uint64_t far = uint64_t{1} << 60;
    set.insert(1);
    set.insert(5);
    set.insert(far);
    set.insert(kLastTrackedSequence);
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {2, 4}, {6, far - 1}, {far + 1, far + 10}};
    EXPECT_EQ(pairs(gaps_of(set, 1, far + 10)), expected);
    EXPECT_EQ(set.count_in(1, far + 10), 3u);
    EXPECT_EQ(set.count_in(6, far - 1), 0u);
    const std::vector<std::pair<uint64_t, uint64_t>> top = {
        {kLastTrackedSequence - 9, kLastTrackedSequence - 1}};
    EXPECT_EQ(pairs(gaps_of(set, kLastTrackedSequence - 9, kLastTrackedSequence)), top);
}

// What has all arrived costs (almost) nothing: a budget of a few chunks holds any count in
// order, and numbers reordered within a window hold only the chunks the window spans.
TEST(SequenceSet, MemoryFollowsTheDisorderNotTheCount) {
    const size_t chunk_bytes = SequenceSet::kNodeBytes + SequenceSet::kBitmapBytes;
    const struct {
        uint64_t count;
        uint64_t window;  // numbers are shuffled within each window; 1: in order
        size_t budget;
    } rows[] = {
        {10000000, 1, 2 * chunk_bytes},
        {4000000, 100000, (100000 / SequenceSet::kChunkNumbers + 3) * chunk_bytes},
    };
    for (const auto& row : rows) {
        SetBudget budget{row.budget};
        SequenceSet set(&budget);
        std::mt19937_64 random(11);
        std::vector<uint64_t> window;
        size_t most = 0;
        for (uint64_t base = 1; base <= row.count; base += row.window) {
            window.clear();
            for (uint64_t n = base; n < base + row.window && n <= row.count; ++n) {
                window.push_back(n);
            }
            std::shuffle(window.begin(), window.end(), random);
            for (uint64_t n : window) {
                ASSERT_EQ(set.insert(n), Insert::kNew) << n;
            }
            most = std::max(most, set.bytes());
        }
        EXPECT_LE(most, row.budget) << row.window;
        EXPECT_EQ(set.count_in(1, row.count), row.count) << row.window;
        EXPECT_TRUE(gaps_of(set, 1, row.count).empty()) << row.window;
        // Duplicates are still found in what collapsed into a range.
        EXPECT_EQ(set.insert(row.count / 2), Insert::kDuplicate) << row.window;
        EXPECT_EQ(set.insert(1), Insert::kDuplicate) << row.window;
        EXPECT_FALSE(set.has_unknown());
    }
}

// Past the budget a chunk is unknown: no gap there, and duplicates are still found exactly
// where numbers are held.
TEST(SequenceSet, WhatTheBudgetCannotHoldIsUnknownNotMissing) {
    const uint64_t chunk = SequenceSet::kChunkNumbers;
    SetBudget budget{size_t{1} << 20};
    SequenceSet set(&budget);
    for (uint64_t n = 1; n <= 2048; ++n) {
        ASSERT_EQ(set.insert(n), Insert::kNew) << n;
    }
    // Room for an unknown range's node, not for a chunk nor for chunk 0's array to grow.
    budget.bytes_left = SequenceSet::kNodeBytes;
    EXPECT_EQ(set.insert(3 * chunk + 5), Insert::kNoRoom);
    EXPECT_EQ(set.insert(3 * chunk + 5), Insert::kNoRoom);
    EXPECT_EQ(set.insert(2049), Insert::kNoRoom);
    EXPECT_EQ(set.insert(2048), Insert::kDuplicate);
    EXPECT_EQ(set.insert(7), Insert::kDuplicate);
    EXPECT_TRUE(set.has_unknown());
    // Chunks 0 and 3 are unknown; chunks 1, 2 and 4 are known to be missing.
    const std::vector<std::pair<uint64_t, uint64_t>> gaps = {{chunk + 1, 3 * chunk},
                                                             {4 * chunk + 1, 5 * chunk}};
    EXPECT_EQ(pairs(gaps_of(set, 1, 5 * chunk)), gaps);
    const std::vector<std::pair<uint64_t, uint64_t>> unknown = {{1, chunk},
                                                                {3 * chunk + 1, 4 * chunk}};
    EXPECT_EQ(pairs(unknown_of(set, 1, 5 * chunk)), unknown);
    const std::vector<std::pair<uint64_t, uint64_t>> within = {{5, chunk}};
    EXPECT_EQ(pairs(unknown_of(set, 5, chunk + 3)), within);
    EXPECT_EQ(budget.bytes_left, 0u);
}

// Without room for more ranges, the nearest one widens: fewer, wider unknown ranges, never a
// refused number outside them.
TEST(SequenceSet, UnknownRangesCoverEveryNumberRefused) {
    SetBudget budget{0};
    SequenceSet set(&budget);
    const uint64_t chunk = SequenceSet::kChunkNumbers;
    std::vector<uint64_t> refused;
    for (uint64_t i = 0; i < 5000; ++i) {
        refused.push_back((i * 7919 % 100000) * 2 * chunk + 1 + i);
    }
    for (uint64_t n : refused) {
        ASSERT_EQ(set.insert(n), Insert::kNoRoom) << n;
    }
    const std::vector<SequenceRange> unknown = unknown_of(set, 1, kLastTrackedSequence);
    ASSERT_FALSE(unknown.empty());
    for (uint64_t n : refused) {
        auto holds = [&](const SequenceRange& range) {
            return range.first <= n && n <= range.last;
        };
        EXPECT_TRUE(std::any_of(unknown.begin(), unknown.end(), holds)) << n;
    }
    for (size_t i = 1; i < unknown.size(); ++i) {
        EXPECT_LT(unknown[i - 1].last + 1, unknown[i].first);
    }
    EXPECT_TRUE(gaps_of(set, unknown[0].first, unknown[0].last).empty());
}

TEST(DelayHistogram, PercentilesWithinOneThirtySecond) {
    DelayHistogram histogram;
    // 1,000 delays of 1 us to 1 ms, so the k-th smallest is k us.
    for (int64_t k = 1000; k >= 1; --k) {
        histogram.add(k * 1000);
    }
    EXPECT_EQ(histogram.count(), 1000u);
    EXPECT_EQ(histogram.min(), 1000u);
    EXPECT_EQ(histogram.max(), 1000000u);
    const struct {
        double fraction;
        double exact;
    } rows[] = {{0.5, 500e3}, {0.9, 900e3}, {0.99, 990e3}, {0.999, 999e3}, {0.0, 1e3}, {1.0, 1e6}};
    for (const auto& row : rows) {
        const double got = static_cast<double>(histogram.percentile(row.fraction));
        EXPECT_NEAR(got, row.exact, row.exact / 32) << row.fraction;
    }
}

TEST(DelayHistogram, ArrivalsBeforeTheirSendTimeCountAsNoDelay) {
    DelayHistogram histogram;
    histogram.add(-5);
    histogram.add(7);
    EXPECT_EQ(histogram.early(), 1u);
    EXPECT_EQ(histogram.min(), 0u);
    EXPECT_EQ(histogram.percentile(0.5), 0u);
    EXPECT_EQ(histogram.max(), 7u);
    EXPECT_EQ(DelayHistogram().percentile(0.5), 0u);
}

TEST(SentStatistics, ReadsTheBlockOfEverySender) {
    const std::string text =
        "{\"sent\":500,\"refused\":0,\"seconds\":0.5,\"run_id\":\"k3v9x2\","
        "\"first_sequence\":1,\"last_sequence\":500}\n"
        "\n"
        "{ \"run_id\" : \"k3v9x2\", \"first_sequence\" : 501, \"last_sequence\" : 1000,"
        " \"extra\": {\"nested\": [1, 2, {\"a\": null}]}, \"ok\": true }\n"
        "{\"run_id\":\"other\",\"first_sequence\":1,\"last_sequence\":10}\n"
        "{\"sent\":0,\"run_id\":\"empty\",\"first_sequence\":1,\"last_sequence\":0}\n"
        "{\"sent\":0,\"run_id\":\"other\",\"first_sequence\":11,\"last_sequence\":10}\n"
        // What a run prints before its statistics is passed over and counted.
        "Connect() failed: error 111\n"
        "Input line 11 refused: longer than the record limit\n"
        // A second sender of run other without its own block: the numbers 5 to 10 twice.
        "{\"run_id\":\"other\",\"first_sequence\":5,\"last_sequence\":12}\n";
    std::map<std::string, std::vector<SequenceRange>> runs;
    SentNotes notes;
    std::string problem;
    ASSERT_TRUE(read_sent_statistics(text.data(), text.size(), &runs, &notes, &problem)) << problem;
    EXPECT_EQ(notes.passed_over, 2u);
    ASSERT_EQ(notes.overlaps.size(), 1u);
    EXPECT_EQ(notes.overlaps["other"], 6u);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs["empty"].empty());
    const std::vector<std::pair<uint64_t, uint64_t>> one = {{1, 1000}};
    EXPECT_EQ(pairs(runs["k3v9x2"]), one);
    const std::vector<std::pair<uint64_t, uint64_t>> other = {{1, 12}};
    EXPECT_EQ(pairs(runs["other"]), other);
}

TEST(SentStatistics, RefusesWhatIsNoStatisticsLine) {
    const struct {
        const char* text;
        const char* problem;
    } rows[] = {
        {"{\"run_id\":\"a\",\"first_sequence\":1,\"last_sequence\":2", "line 1: not a JSON object"},
        {"{\"run_id\":\"a\",\"first_sequence\":1,\"last_sequence\":2}{}",
         "line 1: more than one JSON object"},
        {"\n{\"first_sequence\":1,\"last_sequence\":2}", "line 2: no \"run_id\" that is a run id"},
        {"{\"run_id\":\"a b\",\"first_sequence\":1,\"last_sequence\":2}",
         "line 1: no \"run_id\" that is a run id"},
        {"{\"run_id\":\"a\",\"last_sequence\":2}",
         "line 1: no \"first_sequence\" and \"last_sequence\""},
        {"{\"run_id\":\"a\",\"first_sequence\":4,\"last_sequence\":2}",
         "line 1: \"first_sequence\" to \"last_sequence\" is no range from 1 up (or an empty one)"},
        {"{\"run_id\":\"a\",\"first_sequence\":0,\"last_sequence\":2}",
         "line 1: \"first_sequence\" to \"last_sequence\" is no range from 1 up (or an empty one)"},
        {"{\"run_id\":\"a\",\"first_sequence\":1.5,\"last_sequence\":2}",
         "line 1: \"first_sequence\" has no value of its kind"},
        {"{\"run_id\":7,\"first_sequence\":1,\"last_sequence\":2}",
         "line 1: \"run_id\" has no value of its kind"},
        {"{\"run_id\":\"a\",\"first_sequence\":1,\"last_sequence\":99999999999999999999}",
         "line 1: \"last_sequence\" has no value of its kind"},
        {"{\"x\":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}",
         "line 1: \"x\" has no value of its kind"},
    };
    for (const auto& row : rows) {
        std::map<std::string, std::vector<SequenceRange>> runs;
        SentNotes notes;
        std::string problem;
        EXPECT_FALSE(read_sent_statistics(row.text, std::strlen(row.text), &runs, &notes, &problem))
            << row.text;
        EXPECT_EQ(problem, row.problem) << row.text;
    }
}

// The tally of lines given one by one, as a file holds them.
struct Planted {
    explicit Planted(const TallyRules& rules = TallyRules()) : tally(rules) {}
    void add(const std::string& line, uint64_t arrival = 0) {
        tally.add_line(line.data(), line.size(), arrival);
    }
    void add_run(const char* run_id, std::initializer_list<uint64_t> numbers) {
        for (uint64_t n : numbers) {
            add(marked(run_id, n));
        }
    }
    const RunTally& run(const std::string& id) const { return tally.runs().at(id); }
    Tally tally;
};

TEST(Tally, CountsLossDuplicatesAndOrderOfPlantedLines) {
    TallyRules rules;
    rules.expect_given = true;
    rules.expect_count = 12;
    Planted planted(rules);
    // Gaps at the start (1-2) and the end (11-12), a duplicate, two out of order.
    planted.add_run("r1", {3, 4, 6, 5, 7, 7, 9, 8, 10});
    const RunTally& run = planted.run("r1");
    EXPECT_EQ(run.expected(), 12u);
    EXPECT_EQ(run.received(), 8u);
    EXPECT_EQ(run.lost(), 4u);
    EXPECT_EQ(run.duplicated(), 1u);
    EXPECT_EQ(run.reordered(), 2u);
    uint64_t total = 0;
    const std::vector<std::pair<uint64_t, uint64_t>> gaps = {{1, 2}, {11, 12}};
    EXPECT_EQ(pairs(run.missing(10, &total)), gaps);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(pairs(run.missing(1, &total)).size(), 1u);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(judge(planted.tally, LossAllowance()), 3);
}

TEST(Tally, KeepsTwoRunsMixedApart) {
    Planted planted;
    planted.add_run("a", {1, 2});
    planted.add_run("b", {1});
    planted.add_run("a", {3, 5});
    planted.add_run("b", {2, 3, 3});
    ASSERT_EQ(planted.tally.runs().size(), 2u);
    EXPECT_EQ(planted.run("a").received(), 4u);
    EXPECT_EQ(planted.run("a").lost(), 1u);  // 4, below the highest seen
    EXPECT_EQ(planted.run("a").duplicated(), 0u);
    EXPECT_EQ(planted.run("b").received(), 3u);
    EXPECT_EQ(planted.run("b").duplicated(), 1u);
    EXPECT_FALSE(planted.run("a").expectation_given());
}

TEST(Tally, CountsLinesCutShortAndMarksForgedAsMalformed) {
    TallyRules rules;
    rules.expect_given = true;
    rules.expect_count = 3;
    Planted planted(rules);
    const std::string whole = marked("r1", 2);
    planted.add(marked("r1", 1));
    planted.add(whole.substr(0, whole.size() - 3));  // cut short
    std::string forged = whole;
    forged[forged.size() - 12] = '9';  // a digit of the send time changed
    planted.add(forged);
    planted.add("plain line without a mark");
    planted.add("text vesp1.");
    planted.add("");  // an empty line is no record at all
    planted.add(marked("r1", 3));
    EXPECT_EQ(planted.tally.lines(), 6u);
    EXPECT_EQ(planted.tally.marked(), 2u);
    EXPECT_EQ(planted.tally.malformed(), 3u);
    EXPECT_EQ(planted.tally.unmarked(), 1u);
    EXPECT_EQ(planted.run("r1").received(), 2u);
    EXPECT_EQ(planted.run("r1").lost(), 1u);
}

TEST(Tally, ChecksOnlyTheRunsAskedFor) {
    TallyRules rules;
    rules.sent_given = true;
    rules.sent["s"] = {SequenceRange{1, 2}, SequenceRange{5, 6}};
    Planted planted(rules);
    planted.add_run("s", {1, 2, 3, 5, 6});
    planted.add_run("elsewhere", {1});
    EXPECT_EQ(planted.tally.other_runs(), 1u);
    EXPECT_EQ(planted.run("s").expected(), 4u);
    EXPECT_EQ(planted.run("s").received(), 4u);
    EXPECT_EQ(planted.run("s").unexpected(), 1u);
    EXPECT_TRUE(planted.tally.complete());
    EXPECT_EQ(judge(planted.tally, LossAllowance()), 0);

    TallyRules one;
    one.run_id = "b";
    Planted selected(one);
    EXPECT_EQ(judge(selected.tally, LossAllowance()), 4);  // reported though nothing came
    selected.add_run("a", {1});
    EXPECT_EQ(selected.tally.other_runs(), 1u);
    EXPECT_EQ(selected.tally.runs().count("a"), 0u);
}

TEST(Tally, MeasuresDelaysOnlyWhenTheArrivalIsKnown) {
    Planted planted;
    planted.add(marked("r", 1, 1000), 0);
    EXPECT_EQ(planted.run("r").delays(), nullptr);
    planted.add(marked("r", 2, 1000), 3000);
    planted.add(marked("r", 3, 5000), 4000);
    const DelayHistogram* delays = planted.run("r").delays();
    ASSERT_NE(delays, nullptr);
    EXPECT_EQ(delays->count(), 2u);
    EXPECT_EQ(delays->max(), 2000u);
    EXPECT_EQ(delays->early(), 1u);
}

TEST(Tally, NumbersFarApartAreAllTracked) {
    Planted planted;
    const uint64_t spacing = SequenceSet::kChunkNumbers;
    for (uint64_t i = 1; i <= 6300; ++i) {
        planted.add(marked("far", i * spacing));
    }
    const RunTally& run = planted.run("far");
    EXPECT_EQ(run.received(), 6300u);
    EXPECT_EQ(run.unexpected(), 0u);
    EXPECT_EQ(run.untracked(), 0u);
    EXPECT_EQ(run.lost(), 6300 * spacing - 6300);
    uint64_t total = 0;
    run.missing(1, &total);
    EXPECT_EQ(total, 6300u);
    EXPECT_EQ(judge(planted.tally, LossAllowance()), 1);
}

// A number budget reached: the records that could not be held and the expected numbers whose
// arrival is unknown are said as such, never as lost, and the status says so.
TEST(Tally, ABudgetReachedIsReportedAsNotTrackedNotAsLost) {
    const uint64_t chunk = SequenceSet::kChunkNumbers;
    TallyRules rules;
    rules.expect_given = true;
    rules.expect_count = 4 * chunk;
    // Room for one chunk's bitmap and one node more.
    rules.number_budget = SequenceSet::kBitmapBytes + 2 * SequenceSet::kNodeBytes;
    Planted planted(rules);
    for (uint64_t n = 1; n <= 5000; ++n) {
        planted.add(marked("r", n));
    }
    planted.add(marked("r", 3));
    // Chunk 2 cannot be held: its numbers, arrived or not, are unknown.
    planted.add(marked("r", 2 * chunk + 10));
    planted.add(marked("r", 2 * chunk + 11));
    planted.add(marked("r", 2 * chunk + 11));
    const RunTally& run = planted.run("r");
    EXPECT_EQ(run.received(), 5000u);
    EXPECT_EQ(run.duplicated(), 1u);
    EXPECT_EQ(run.untracked(), 3u);
    EXPECT_EQ(run.unknown(), chunk);
    EXPECT_EQ(run.lost(), 3 * chunk - 5000);
    uint64_t total = 0;
    const std::vector<std::pair<uint64_t, uint64_t>> missing = {{5001, 2 * chunk},
                                                                {3 * chunk + 1, 4 * chunk}};
    EXPECT_EQ(pairs(run.missing(10, &total)), missing);
    EXPECT_EQ(judge(planted.tally, LossAllowance()), 5);

    ReportOptions options;
    const std::string text = text_report(make_report(planted.tally, options));
    EXPECT_NE(text.find("  lost        191608 (73.1%) in 2 ranges: 5001-131072, 196609-262144\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  untracked   3 records whose numbers could not be held (the memory "
                        "budget of all runs was reached); not known whether they arrived: 65536 "
                        "expected numbers in 1 range: 131073-196608\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("result        not all tracked (exit status 5)\n"), std::string::npos)
        << text;
    const std::string json = json_report(make_report(planted.tally, options));
    EXPECT_NE(json.find("\"lost\":191608,"), std::string::npos) << json;
    EXPECT_NE(json.find(",\"untracked\":3,\"unknown\":65536,\"unknown_range_count\":1,"
                        "\"unknown_ranges\":[[131073,196608]],"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"exit_status\":5}"), std::string::npos) << json;
}

// Past the budget of runs the one seen least recently makes room: the newest is reported,
// and a dropped run's later records are counted with it, never as a new run's.
// Reading threads hand over the marks of one run in a row together: that counts as each
// of them alone, also for a run not checked, whose records count one by one.
TEST(Tally, MarksOfOneRunTogetherCountAsEachAlone) {
    TallyRules only_a;
    only_a.run_id = "a";
    const struct {
        TallyRules rules;
        const char* run_id;
        std::vector<uint64_t> numbers;
    } cases[] = {
        {TallyRules(), "a", {1, 2, 2, 5, 3, 0}},
        {only_a, "a", {4, 1, 1}},
        {only_a, "b", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run_id);
        Tally alone(c.rules);
        Tally together(c.rules);
        std::vector<MarkedRecord> records;
        for (uint64_t n : c.numbers) {
            alone.add_marked(c.run_id, n, 1000, 2000 + n);
            records.push_back(MarkedRecord{n, 1000, 2000 + n});
        }
        together.add_marks(c.run_id, records.data(), records.size());
        EXPECT_EQ(together.lines(), alone.lines());
        EXPECT_EQ(together.marked(), alone.marked());
        EXPECT_EQ(together.other_runs(), alone.other_runs());
        ASSERT_EQ(together.runs().size(), alone.runs().size());
        for (const auto& entry : alone.runs()) {
            const RunTally& run = together.runs().at(entry.first);
            EXPECT_EQ(run.received(), entry.second.received());
            EXPECT_EQ(run.duplicated(), entry.second.duplicated());
            EXPECT_EQ(run.reordered(), entry.second.reordered());
            EXPECT_EQ(run.unexpected(), entry.second.unexpected());
        }
    }
    // Not trivially equal: the run not checked counted every record.
    Tally other(only_a);
    const MarkedRecord three[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    other.add_marks("b", three, 3);
    EXPECT_EQ(other.other_runs(), 3u);
    EXPECT_EQ(other.lines(), 3u);
}

TEST(Tally, PastTheBudgetOfRunsTheLeastRecentlySeenIsDropped) {
    Planted planted;
    for (size_t i = 0; i < kMostRuns; ++i) {
        planted.add(marked(("r" + std::to_string(i)).c_str(), 1));
    }
    planted.add(marked("r0", 2));  // r1 is now the one seen least recently
    planted.add(marked("newest", 1));
    planted.add(marked("newest", 2));
    planted.add(marked("r1", 2));
    EXPECT_EQ(planted.tally.runs().size(), kMostRuns);
    EXPECT_EQ(planted.tally.runs().count("r1"), 0u);
    EXPECT_EQ(planted.run("newest").received(), 2u);
    EXPECT_EQ(planted.run("r0").received(), 2u);
    ASSERT_EQ(planted.tally.dropped_runs().size(), 1u);
    EXPECT_EQ(planted.tally.dropped_runs().at("r1"), 2u);
    EXPECT_EQ(planted.tally.dropped_records(), 2u);
    EXPECT_EQ(planted.tally.marked() + planted.tally.dropped_records(), planted.tally.lines());
    EXPECT_EQ(judge(planted.tally, LossAllowance()), 5);
    ReportOptions options;
    const std::string text = text_report(make_report(planted.tally, options));
    EXPECT_NE(text.find("\ndropped runs  2 records of 1 run not checked: past 1024 runs, the one "
                        "seen least recently makes room: r1 (2)\n"),
              std::string::npos)
        << text;
    const std::string json = json_report(make_report(planted.tally, options));
    EXPECT_NE(json.find(",\"dropped_runs\":1,\"dropped_unnamed\":false,\"dropped_records\":2,"
                        "\"dropped_run_ids\":[\"r1\"],"),
              std::string::npos)
        << json;
}

// The receiver's own stamp that opens a stored line, with fractions of a second and any
// offset, gives a second delay from the send time; a stamp to the second, one without a
// year, or one elsewhere in the line gives none.
TEST(Tally, DelayToTheReceiversStampOfAStoredLine) {
    const uint64_t sent = 1798920611000000000u;  // 2027-01-02T20:10:11Z
    const int64_t kNone = INT64_MIN;
    const int64_t kEarly = -1;
    const struct {
        const char* stamp;  // what opens the line, before " host app: text MARK"
        int64_t delay;
    } rows[] = {
        {"2027-01-02T20:10:11.123456+00:00", 123456000},
        {"2027-01-03T01:40:11.5+05:30", 500000000},
        {"2027-01-02T12:10:11.000001-08:00", 1000},
        {"2027-01-02T20:10:11.000000007Z", 7},
        {"2027-01-02T20:11:11.25-00:00", 60250000000},
        {"<14>1 2027-01-02T20:10:12.25Z", 1250000000},
        {"<165>1 2027-01-02T21:10:11.003+01:00", 3000000},
        {"2027-01-02T20:10:10.9Z", kEarly},  // the receiver's clock behind the sender's
        {"2027-01-02T20:10:11+00:00", kNone},
        {"2027-01-02T20:10:11.Z", kNone},
        {"Jan  2 20:10:12", kNone},
        {"<14>Jan  2 20:10:12", kNone},
        {"host 2027-01-02T20:10:11.1Z", kNone},
        {"2027-01-02T20:10:11.1+0000", kNone},
    };
    for (const auto& row : rows) {
        TallyRules rules;
        rules.stored_stamps = true;
        Planted planted(rules);
        std::string line = marked("r", 1, sent);
        line = row.stamp + line.substr(line.find(" host"));
        planted.add(line);
        planted.add(line);  // a duplicate counts no delay
        const DelayHistogram* delays = planted.run("r").stamp_delays();
        if (row.delay == kNone) {
            EXPECT_EQ(delays, nullptr) << line;
            continue;
        }
        ASSERT_NE(delays, nullptr) << line;
        EXPECT_EQ(delays->count(), 1u) << line;
        EXPECT_EQ(delays->early(), row.delay == kEarly ? 1u : 0u) << line;
        if (row.delay != kEarly) {
            EXPECT_EQ(delays->min(), static_cast<uint64_t>(row.delay)) << line;
            EXPECT_EQ(delays->max(), static_cast<uint64_t>(row.delay)) << line;
        }
        EXPECT_EQ(planted.run("r").delays(), nullptr) << line;
    }

    // What the check received itself is no stored line: no stamp of it is read.
    Planted listened;
    listened.add("2027-01-02T20:10:11.5Z host app: text " + last_word(marked("r", 1, sent)), 7);
    EXPECT_EQ(listened.run("r").stamp_delays(), nullptr);
    EXPECT_NE(listened.run("r").delays(), nullptr);

    // A stamp before the send time (the sender's own, kept by the receiver) says so.
    TallyRules stamps;
    stamps.stored_stamps = true;
    Planted early(stamps);
    early.add("2027-01-02T20:10:10.999Z host app: text " + last_word(marked("r", 1, sent)));
    EXPECT_NE(text_report(make_report(early.tally, ReportOptions()))
                  .find("  stamp delay min 0 ns, median 0 ns, p90 0 ns, p99 0 ns, p99.9 0 ns, "
                        "max 0 ns (send time to the receiver's stamp; 1 stamped before their "
                        "send time)\n"),
              std::string::npos);

    // With both, each row says which delay it is.
    TallyRules rules;
    rules.stored_stamps = true;
    Planted both(rules);
    both.add("2027-01-02T20:10:11.000002Z host app: text " + last_word(marked("r", 1, sent)),
             sent + 5000);
    const std::string text = text_report(make_report(both.tally, ReportOptions()));
    EXPECT_NE(text.find("  delay       min 5.0 us, median 5.0 us, p90 5.0 us, p99 5.0 us, p99.9 "
                        "5.0 us, max 5.0 us (send time to read by vesp-check)\n"
                        "  stamp delay min 2.0 us, median 2.0 us, p90 2.0 us, p99 2.0 us, p99.9 "
                        "2.0 us, max 2.0 us (send time to the receiver's stamp)\n"),
              std::string::npos)
        << text;
    const std::string json = json_report(make_report(both.tally, ReportOptions()));
    EXPECT_NE(json.find("\"stamp_delay_ns\":{\"count\":1,\"min\":2000,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"delay_ns\":{\"count\":1,\"min\":5000,"), std::string::npos) << json;
}

TEST(Judge, LossWithinTheAllowancePasses) {
    const struct {
        LossAllowance allowance;
        int status;
    } rows[] = {
        {{false, 0, 0}, 1},  {{false, 2, 0}, 1}, {{false, 3, 0}, 0},
        {{true, 0, 2.9}, 1}, {{true, 0, 3}, 0},  {{true, 0, 100}, 0},
    };
    TallyRules rules;
    rules.expect_given = true;
    rules.expect_count = 100;
    Planted planted(rules);
    for (uint64_t n = 4; n <= 100; ++n) {
        planted.add(marked("r", n));
    }
    for (const auto& row : rows) {
        EXPECT_EQ(judge(planted.tally, row.allowance), row.status)
            << row.allowance.count << " " << row.allowance.percentage;
    }
}

// Every way of cutting a stream into reads gives the same records.
TEST(StreamFramer, SplitsLinesAndOctetFramesWhereverTheReadsEnd) {
    const std::string a = marked("r", 1);
    const std::string b = marked("r", 2);
    const struct {
        std::string stream;
        bool lines_only;
        uint64_t marked;
        uint64_t lines;
        bool bad_frame;
    } rows[] = {
        {a + "\n" + b + "\n", false, 2, 2, false},
        {a + "\n" + b, false, 2, 2, false},  // the last line ends with the stream
        {std::to_string(a.size()) + " " + a + std::to_string(b.size()) + " " + b, false, 2, 2,
         false},
        {std::to_string(a.size() + 1) + " " + a + "\n" + std::to_string(b.size()) + " " + b, false,
         2, 2, false},
        // A time stamp first: a stored file is lines, whatever it begins with.
        {"2026 " + a + "\n2026 " + b + "\n", true, 2, 2, false},
        // A frame header that is none: the rest is read as lines.
        {"12x " + a + "\n" + b + "\n", false, 2, 2, true},
    };
    for (const auto& row : rows) {
        for (size_t cut = 0; cut <= row.stream.size(); ++cut) {
            Tally tally{TallyRules()};
            PartialMemory memory;
            StreamFramer framer(row.lines_only, &memory);
            framer.feed(row.stream.data(), cut, &tally, 0);
            framer.feed(row.stream.data() + cut, row.stream.size() - cut, &tally, 0);
            framer.finish(&tally, 0);
            ASSERT_EQ(tally.marked(), row.marked) << row.stream << " cut at " << cut;
            ASSERT_EQ(tally.lines(), row.lines) << row.stream << " cut at " << cut;
            ASSERT_EQ(framer.bad_frame(), row.bad_frame) << row.stream << " cut at " << cut;
            // What the partial record held is given back.
            ASSERT_EQ(memory.left, kPartialRecordBytes) << row.stream << " cut at " << cut;
        }
    }
}

// Two connections share the memory for partial records: the one that finds it full drops
// its record, says so, and takes the next whole one again.
TEST(StreamFramer, APartialRecordWithNoRoomLeftIsDroppedAndCounted) {
    PartialMemory memory{4096, 0, 0};
    Tally tally{TallyRules()};
    StreamFramer first(false, &memory);
    StreamFramer second(false, &memory);
    const std::string held(3000, 'a');
    first.feed(held.data(), held.size(), &tally, 0);
    second.feed(held.data(), held.size(), &tally, 0);
    EXPECT_EQ(memory.dropped, 1u);
    const std::string next = "\n" + marked("r", 1) + "\n";
    second.feed(next.data(), next.size(), &tally, 0);
    first.feed(next.data(), next.size(), &tally, 0);
    // The dropped record is no line; the held one and the two marked ones are.
    EXPECT_EQ(tally.lines(), 3u);
    EXPECT_EQ(tally.marked(), 2u);
    EXPECT_EQ(memory.left, 4096u);
}

}  // namespace
}  // namespace vesp

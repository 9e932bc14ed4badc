// The parts of vesp-check below its command line: the set of numbers, the delays, the
// senders' statistics, the framing of a stream and the tally of planted lines.
#include <gtest/gtest.h>

#include <cstring>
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

std::vector<std::pair<uint64_t, uint64_t>> pairs(const std::vector<SequenceRange>& ranges) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const SequenceRange& range : ranges) {
        out.emplace_back(range.first, range.last);
    }
    return out;
}

TEST(SequenceSet, KeepsNumbersAcrossPagesAndFindsTheGaps) {
    PageBudget budget{100};
    SequenceSet set(&budget);
    const uint64_t page = SequenceSet::kPageBits;
    const uint64_t numbers[] = {1, 2, 3, 63, 64, 65, page - 1, page, page + 1, 5 * page + 7};
    for (uint64_t number : numbers) {
        EXPECT_EQ(set.insert(number), Insert::kNew) << number;
    }
    EXPECT_EQ(set.insert(64), Insert::kDuplicate);
    EXPECT_EQ(set.insert(5 * page + 7), Insert::kDuplicate);
    EXPECT_EQ(budget.pages_left, 97u);  // pages 0, 1 and 5
    EXPECT_TRUE(set.contains(page));
    EXPECT_FALSE(set.contains(4));
    EXPECT_EQ(set.count_in(1, 6 * page), 10u);
    EXPECT_EQ(set.count_in(4, 62), 0u);
    EXPECT_EQ(set.count_in(63, page), 5u);

    std::vector<SequenceRange> gaps;
    set.for_each_gap(1, 6 * page, [&](SequenceRange gap) {
        gaps.push_back(gap);
        return true;
    });
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {4, 62}, {66, page - 2}, {page + 2, 5 * page + 6}, {5 * page + 8, 6 * page}};
    EXPECT_EQ(pairs(gaps), expected);
}

TEST(SequenceSet, ARangeFarWiderThanWhatArrivedCostsOnlyItsPages) {
    PageBudget budget{10};
    SequenceSet set(&budget);
    const uint64_t far = uint64_t{1} << 60;
    set.insert(1);
    set.insert(5);
    set.insert(far);
    std::vector<SequenceRange> gaps;
    set.for_each_gap(1, far + 10, [&](SequenceRange gap) {
        gaps.push_back(gap);
        return true;
    });
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {2, 4}, {6, far - 1}, {far + 1, far + 10}};
    EXPECT_EQ(pairs(gaps), expected);
    EXPECT_EQ(set.count_in(1, far + 10), 3u);
    EXPECT_EQ(set.count_in(6, far - 1), 0u);
}

TEST(SequenceSet, RefusesNewPagesPastTheBudget) {
    PageBudget budget{1};
    SequenceSet set(&budget);
    EXPECT_EQ(set.insert(10), Insert::kNew);
    EXPECT_EQ(set.insert(SequenceSet::kPageBits * 1000), Insert::kNoRoom);
    EXPECT_EQ(set.insert(11), Insert::kNew);
    EXPECT_EQ(budget.pages_left, 0u);
}

TEST(SequenceSet, TenMillionInOrderTakeOnePagePerSixtyFiveThousand) {
    PageBudget budget{kPageBudget};
    SequenceSet set(&budget);
    const uint64_t count = 10000000;
    for (uint64_t n = 1; n <= count; ++n) {
        set.insert(n);
    }
    const size_t pages = kPageBudget - budget.pages_left;
    EXPECT_EQ(pages, count / SequenceSet::kPageBits + 1);
    EXPECT_EQ(set.count_in(1, count), count);
    // 10^8 numbers would take 1,526 pages of 8 KiB, 12.5 MB; the budget of all runs
    // together stays under 64 MiB.
    EXPECT_LT(kPageBudget * SequenceSet::kPageBytes, size_t{64} << 20);
    EXPECT_GT(kPageBudget, size_t{100000000} / SequenceSet::kPageBits + 1);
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

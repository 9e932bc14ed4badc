// UDP segmentation offload over the fake platform: the groups one send may carry, and a run
// that uses them, falls back when the kernel refuses, and stops at a failed send.
#include "net/socket/datagram_groups.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "net/record_batch.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

TEST(SegmentGroup, EqualLengthsAndOneShorterRecordAfterThem) {
    struct Row {
        std::vector<size_t> lengths;
        size_t first;
        size_t group;
    };
    const Row rows[] = {
        {{5}, 0, 1},
        {{5, 5, 5}, 0, 3},
        {{5, 5, 4, 5}, 0, 3},  // the shorter one closes the group
        {{5, 6, 6}, 0, 1},     // a longer one cannot follow
        {{5, 6, 6}, 1, 2},
        {{5, 4, 4}, 0, 2},
        {std::vector<size_t>(100, 10), 0, 64},  // the kernel's limit of segments
        {std::vector<size_t>(100, 10), 64, 36},
        {std::vector<size_t>(10, 30000), 0, 2},  // 65,507 bytes per send at most
        {{30000, 30000, 5507}, 0, 3},
        {{30000, 30000, 5508}, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.lengths));
        static RecordBatch batch;
        batch.clear();
        for (size_t length : row.lengths) {
            batch.add(length);
        }
        EXPECT_EQ(segment_group(batch, row.first), row.group);
    }
}

struct Outcome {
    int code;
    FakePlatform platform;
};

void run_with(Strings arguments, Outcome* outcome) {
    outcome->code = run(std::move(arguments), outcome->platform);
}

Strings sequence_records(int count) {
    Strings records;
    for (int i = 1; i <= count; ++i) {
        records.push_back("<14>" + std::to_string(i) + " x");
    }
    return records;
}

Strings send_calls(const FakePlatform& platform) {
    Strings calls;
    for (const std::string& call : platform.calls) {
        if (call.rfind("send", 0) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

TEST(SegmentedRun, RunsOfOneLengthGoInOneSendAndTheRestOneDatagramEach) {
    // Records 1 to 9 are 7 bytes, 10 to 99 are 8, 100 is 9. The first goes alone, so that a
    // port that refuses it ends the run at the next send; the first group takes the other
    // eight of 7 and "<14>10 x" cannot follow it; 10 to 73 fill the next; 100 goes alone.
    Outcome outcome;
    outcome.platform.segmentation = true;
    run_with({"--count", "100", "--sequence", "-m", "x"}, &outcome);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.platform.sent, sequence_records(100));
    EXPECT_EQ(send_calls(outcome.platform),
              (Strings{"send_datagrams 1", "send_segments 56/7", "send_segments 512/8",
                       "send_segments 208/8", "send_datagrams 1"}));
    // Local datagram sockets have no offload; neither does a stream.
    for (Strings args : {Strings{"--socket", "/tmp/s"}, Strings{"-t"}}) {
        Outcome other;
        other.platform.segmentation = true;
        args.insert(args.end(), {"--count", "3", "-m", "x"});
        run_with(args, &other);
        EXPECT_EQ(other.code, 0);
        EXPECT_EQ(send_calls(other.platform).size(), 1u);
        EXPECT_NE(send_calls(other.platform)[0].rfind("send_segments", 0), 0u);
    }
}

TEST(SegmentedRun, ARefusedOffloadFallsBackToOneDatagramEachForTheRestOfTheRun) {
    Outcome outcome;
    outcome.platform.segmentation = true;
    outcome.platform.segments_refused = true;
    run_with({"--count", "2000", "--sequence", "-m", "x"}, &outcome);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.platform.sent, sequence_records(2000));
    const Strings calls = send_calls(outcome.platform);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "send_datagrams 1");
    EXPECT_EQ(calls[1], "send_segments 56/7");
    for (size_t i = 2; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].rfind("send_datagrams", 0), 0u) << calls[i];
    }
}

TEST(SegmentedRun, AFailedSegmentedSendEndsWith110AndCountsOnlyWhatWent) {
    Outcome outcome;
    outcome.platform.segmentation = true;
    outcome.platform.sends_before_failure = 20;
    run_with({"--count", "100", "--sequence", "--stats", "-m", "x"}, &outcome);
    EXPECT_EQ(outcome.code, 110);
    EXPECT_EQ(outcome.platform.sent, sequence_records(9));
    EXPECT_NE(outcome.platform.out.find("records sent: 9,"), std::string::npos)
        << outcome.platform.out;
    EXPECT_EQ(outcome.platform.err, "Error: Error writing to socket.\n");
}

}  // namespace
}  // namespace vesp

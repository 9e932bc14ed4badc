// Several senders of one run: N processes of the built binary with --segment K/N into one
// loopback receiver, every number of the run arriving exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"
#include "record/mark.h"

namespace vesp {
namespace {

TEST(SegmentBinary, NSendersShareTheCountTheRateAndTheNumbersOfOneRun) {
    constexpr int kSenders = 4;
    constexpr uint64_t kCount = 1001;  // 251, 250, 250 and 250
    // 4000 records/s among four: 1000 each, so each sender's 250 take a quarter second.
    UdpReceiver receiver;
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (int k = 0; k < kSenders; ++k) {
        RunOptions options;
        // Every other sender reads its index from the environment, as a pod of an Indexed Job.
        options.environment = {"JOB_COMPLETION_INDEX=" + std::to_string(k)};
        const std::string index = k % 2 == 0 ? std::to_string(k) : "JOB_COMPLETION_INDEX";
        options.args = {"--mark",
                        "--run-id",
                        "job-42",
                        "--segment",
                        index + "/" + std::to_string(kSenders),
                        "--count",
                        std::to_string(kCount),
                        "--rate",
                        "4000",
                        "--sequence",
                        "--stats-format",
                        "json",
                        "-m",
                        "shared run",
                        "-u",
                        receiver.port_text()};
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    std::vector<int> seen(kCount + 1, 0);
    uint64_t received = 0;
    std::string datagram;
    while (received < kCount && receiver.receive(&datagram, 2000)) {
        ++received;
        Mark mark;
        ASSERT_EQ(find_mark(datagram.data(), datagram.size(), &mark), MarkScan::kFound) << datagram;
        EXPECT_STREQ(mark.run_id, "job-42");
        ASSERT_GE(mark.sequence, 1u);
        ASSERT_LE(mark.sequence, kCount);
        ++seen[mark.sequence];
        // --sequence carries the mark's own number.
        EXPECT_EQ(datagram.rfind("<14>" + std::to_string(mark.sequence) + " shared run vesp1.", 0),
                  0u)
            << datagram;
    }
    EXPECT_EQ(received, kCount);
    EXPECT_FALSE(receiver.receive(&datagram, 100)) << "one more: " << datagram;
    for (uint64_t n = 1; n <= kCount; ++n) {
        EXPECT_EQ(seen[n], 1) << "number " << n;
    }
    const uint64_t firsts[kSenders] = {1, 252, 502, 752};
    const uint64_t lasts[kSenders] = {251, 501, 751, 1001};
    const std::regex json(
        "\\{\"sent\":([0-9]+),\"refused\":0,\"bytes\":[0-9]+,\"seconds\":([0-9.]+),"
        "\"records_per_second\":[0-9.]+,\"in_doubt\":0,\"run_id\":\"job-42\",\"first_sequence\":(["
        "0-9]+),"
        "\"last_sequence\":([0-9]+)\\}\n");
    for (int k = 0; k < kSenders; ++k) {
        SCOPED_TRACE("sender " + std::to_string(k));
        RunResult result = senders[k]->finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(result.out, m, json)) << result.out;
        EXPECT_EQ(std::stoull(m[1]), lasts[k] - firsts[k] + 1);
        EXPECT_EQ(std::stoull(m[3]), firsts[k]);
        EXPECT_EQ(std::stoull(m[4]), lasts[k]);
        // Its share of the rate: 250 records at 1000/s cannot take less than 0.249 s.
        EXPECT_GE(std::stod(m[2]), 0.249);
    }
}

}  // namespace
}  // namespace vesp

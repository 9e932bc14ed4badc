// The loop of the listeners over a fake system: connections that fail, end or stop in the
// middle of a record, datagrams, the idle time, and what is closed and removed at the end.
#include "intake/listen_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/check_status.h"
#include "fake_listener.h"
#include "intake/progress.h"
#include "record/mark.h"
#include "tally/tally.h"

namespace vesp {
namespace {

std::string marked(uint64_t sequence) {
    char mark[kMaxMarkLength];
    return "<14>x " + std::string(mark, format_mark("f", 1, sequence, 400, mark));
}

class NoProgress : public CheckProgress {
  public:
    void tick(const Tally&) override { ++ticks; }
    int ticks = 0;
};

CheckSettings listening(std::initializer_list<ListenSpec> specs) {
    CheckSettings settings;
    settings.listens = specs;
    return settings;
}

ListenSpec spec(ListenKind kind, uint16_t port, const std::string& path = "") {
    ListenSpec out;
    out.kind = kind;
    out.port = port;
    out.path = path;
    out.family = path.empty() ? Family::kIpv4 : Family::kLocal;
    out.text = "x";
    return out;
}

TEST(ListenLoop, EachConnectionEndsOnItsOwnAndItsPartRecordCounts) {
    FakePlatform platform;
    FakeListener listener(platform);
    Tally tally{TallyRules()};
    NoProgress progress;
    {
        ListenLoop loop(platform, listener, &tally, &progress);
        std::string problem;
        ASSERT_EQ(loop.open(listening({spec(ListenKind::kTcp, 5140),
                                       spec(ListenKind::kUnixDatagram, 0, "/tmp/x.sock")}),
                            &problem),
                  0);
        // Handle 3 is the TCP listener, 4 the local datagram socket.
        listener.waiting[3] = {10, 11};
        const std::string one = marked(1);
        const std::string frame = std::to_string(one.size()) + " " + one;
        // 10: a frame in two pieces, a second frame cut short, then a failed read.
        listener.reads[10] = {frame.substr(0, 9), frame.substr(9), "30 <14>", FakeListener::kFail};
        // 11: a line, then the start of another ended by the end of the stream.
        listener.reads[11] = {marked(2) + "\n" + marked(3).substr(0, 10), FakeListener::kEnd};
        listener.datagrams[4] = {marked(4), marked(5)};
        const uint64_t started = platform.now_ns;
        loop.run(2000);
        EXPECT_GE(platform.now_ns - started, 2000000000u);
        EXPECT_LT(platform.now_ns - started, 2300000000u);
    }
    const RunTally& run = tally.runs().at("f");
    EXPECT_EQ(run.received(), 4u);  // 1, 2, 4 and 5
    EXPECT_EQ(tally.lines(), 6u);   // and the two pieces cut short
    EXPECT_EQ(tally.unmarked(), 2u);
    EXPECT_EQ(run.delays()->count(), 4u);
    std::vector<int> closed = listener.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<int>{3, 4, 10, 11}));
    EXPECT_EQ(listener.removed, (std::vector<std::string>{"/tmp/x.sock"}));
    EXPECT_EQ(listener.bound, (std::vector<std::string>{"stream 5140", "datagram /tmp/x.sock"}));
    EXPECT_GT(progress.ticks, 0);
}

TEST(ListenLoop, EndsAsSoonAsEveryExpectedRecordIsThere) {
    FakePlatform platform;
    FakeListener listener(platform);
    TallyRules rules;
    rules.expect_given = true;
    rules.expect_count = 2;
    Tally tally(rules);
    NoProgress progress;
    ListenLoop loop(platform, listener, &tally, &progress);
    std::string problem;
    ASSERT_EQ(loop.open(listening({spec(ListenKind::kUdp, 514)}), &problem), 0);
    listener.datagrams[3] = {marked(2), marked(1), marked(3)};
    const uint64_t started = platform.now_ns;
    loop.run(60000);
    EXPECT_EQ(platform.now_ns, started);  // no wait at all
    EXPECT_TRUE(tally.complete());
}

TEST(ListenLoop, AnAddressThatCannotBeBoundIsNamedWithTheReason) {
    FakePlatform platform;
    FakeListener listener(platform);
    listener.bind_error = 98;
    Tally tally{TallyRules()};
    NoProgress progress;
    ListenLoop loop(platform, listener, &tally, &progress);
    std::string problem;
    ListenSpec taken = spec(ListenKind::kTcp, 514);
    taken.text = "tcp:514";
    EXPECT_EQ(loop.open(listening({taken}), &problem), kCheckCannotListen);
    EXPECT_EQ(problem, "tcp:514: Address already in use");
}

}  // namespace
}  // namespace vesp

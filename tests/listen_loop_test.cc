// The loop of the listeners over a fake system: connections that fail, end or stop in the
// middle of a record, datagrams, the idle time, and what is closed and removed at the end.
#include "intake/listen_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "core/check_status.h"
#include "fake_listener.h"
#include "intake/progress.h"
#include "net/tls/tls_server.h"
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

CheckSettings listening(std::initializer_list<ListenAddress> addresses) {
    CheckSettings settings;
    settings.listens = addresses;
    return settings;
}

ListenAddress address_of(ListenKind kind, uint16_t port, const std::string& path = "") {
    ListenAddress out;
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
        ListenLoop loop(platform, listener, nullptr, &tally, &progress);
        std::string problem;
        ASSERT_EQ(loop.open(listening({address_of(ListenKind::kTcp, 5140),
                                       address_of(ListenKind::kUnixDatagram, 0, "/tmp/x.sock")}),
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
    ListenLoop loop(platform, listener, nullptr, &tally, &progress);
    std::string problem;
    ASSERT_EQ(loop.open(listening({address_of(ListenKind::kUdp, 514)}), &problem), 0);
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
    ListenLoop loop(platform, listener, nullptr, &tally, &progress);
    std::string problem;
    ListenAddress taken = address_of(ListenKind::kTcp, 514);
    taken.text = "tcp:514";
    EXPECT_EQ(loop.open(listening({taken}), &problem), kCheckCannotListen);
    EXPECT_EQ(problem, "tcp:514: Address already in use");
}

// Sessions that give what the test scripted, one piece a read, as if each piece were a TLS
// record already read from the socket: nothing more shows on the socket itself.
class FakeTlsServerContext : public TlsServerContext {
  public:
    class Session : public TlsServerSession {
      public:
        explicit Session(std::deque<std::string> reads) : reads_(std::move(reads)) {}
        long read_some(char* buffer, size_t size, char* reason, size_t reason_size) override {
            if (reads_.empty()) {
                return kNothingYet;
            }
            const std::string next = reads_.front();
            reads_.pop_front();
            if (next == FakeListener::kFail) {
                std::snprintf(reason, reason_size, "wrong version number");
                return -1;
            }
            if (next == FakeListener::kEnd) {
                return 0;
            }
            std::memcpy(buffer, next.data(), std::min(size, next.size()));
            return static_cast<long>(std::min(size, next.size()));
        }

      private:
        std::deque<std::string> reads_;
    };

    TlsFailure open(const char* cert, const char* key, char* reason, size_t size) override {
        opened = std::string(cert) + " " + key;
        std::snprintf(reason, size, "key file %s: no PEM private key in it", key);
        return failure;
    }
    std::unique_ptr<TlsServerSession> accept(int handle) override {
        return std::unique_ptr<TlsServerSession>(new (std::nothrow) Session(sessions[handle]));
    }

    TlsFailure failure = TlsFailure::kNone;
    std::string opened;
    std::map<int, std::deque<std::string>> sessions;  // by the accepted handle
};

TEST(ListenLoop, ReadsWhatATlsSessionHoldsAndCountsFailedHandshakes) {
    FakePlatform platform;
    FakeListener listener(platform);
    FakeTlsServerContext tls;
    Tally tally{TallyRules()};
    NoProgress progress;
    CheckSettings settings = listening({address_of(ListenKind::kTls, 6514)});
    settings.cert = "server.pem";
    settings.key = "server.key";
    {
        ListenLoop loop(platform, listener, &tls, &tally, &progress);
        std::string problem;
        ASSERT_EQ(loop.open(settings, &problem), 0);
        EXPECT_EQ(tls.opened, "server.pem server.key");
        listener.waiting[3] = {10, 11, 12};
        // Each socket shows input once; the sessions hold the rest.
        listener.wakes = {{10, 1}, {11, 1}, {12, 1}};
        // 10: more records than one turn reads, all held by the session.
        for (uint64_t n = 1; n <= 40; ++n) {
            tls.sessions[10].push_back(marked(n) + "\n");
        }
        tls.sessions[10].push_back(FakeListener::kEnd);
        // 11: a client that speaks no TLS; 12: one that fails after its records came.
        tls.sessions[11] = {FakeListener::kFail};
        tls.sessions[12] = {marked(41) + "\n", FakeListener::kFail};
        loop.run(1000);
        EXPECT_EQ(loop.tls_failures(), 1u);
        EXPECT_EQ(loop.last_tls_failure(), "wrong version number");
    }
    EXPECT_EQ(tally.runs().at("f").received(), 41u);
    std::vector<int> closed = listener.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<int>{3, 10, 11, 12}));

    // A certificate that cannot be used: nothing is bound.
    FakeListener other(platform);
    tls.failure = TlsFailure::kBadFile;
    ListenLoop refused(platform, other, &tls, &tally, &progress);
    std::string problem;
    EXPECT_EQ(refused.open(settings, &problem), kCheckCannotListen);
    EXPECT_EQ(problem, "key file server.key: no PEM private key in it");
    EXPECT_TRUE(other.bound.empty());
}

}  // namespace
}  // namespace vesp

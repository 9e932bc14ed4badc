#include <gtest/gtest.h>

#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "net/connection.h"
#include "net/transport.h"
#include "run/send_loop.h"

namespace vesp {
namespace {

using Calls = std::vector<std::string>;

// The connection for `settings`, opened on the fake, with the calls that took forgotten.
struct Opened {
    Opened(const SendSettings& settings, FakePlatform& platform)
        : tls(platform), connection(settings, platform, tls) {
        EXPECT_EQ(connection.open(), 0);
        platform.calls.clear();
    }
    FakeTls tls;
    Connection connection;
};

int send(const SendSettings& settings, FakePlatform& platform, const std::string& data) {
    Opened opened(settings, platform);
    return send_record(settings, platform, opened.connection, data.data(), data.size());
}

TEST(SendRecord, OnceThenOneSecondThenTeardown) {
    FakePlatform platform;
    SendSettings settings;
    EXPECT_EQ(send(settings, platform, "<14>hello"), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>({"<14>hello"}));
    EXPECT_EQ(platform.calls, Calls({"send", "sleep 1000", "close 3", "stop_sockets"}));
}

TEST(SendRecord, KeyAlreadyWaitingSkipsTheSleep) {
    FakePlatform platform;
    platform.keys_after_send = 0;
    SendSettings settings;
    EXPECT_EQ(send(settings, platform, "<14>x"), 0);
    EXPECT_EQ(platform.calls, Calls({"send", "read_key", "close 3", "stop_sockets"}));
}

TEST(SendRecord, RepeatSendsTheSameRecordUntilAKeyAndEndsOnASend) {
    FakePlatform platform;
    platform.keys_after_send = 3;
    SendSettings settings;
    settings.repeat = true;
    EXPECT_EQ(send(settings, platform, "<14>again"), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>(3, "<14>again"));
    EXPECT_EQ(platform.calls, Calls({"send", "sleep 1000", "send", "sleep 1000", "send", "read_key",
                                     "close 3", "stop_sockets"}));
}

// The loop returns at once, with no orderly close; the owner of the connection then lets the
// socket go.
TEST(SendRecord, FailedSendReturnsAtOnceAndTheOwnerClosesTheSocket) {
    FakePlatform platform;
    platform.sends_before_failure = 2;
    SendSettings settings;
    settings.repeat = true;
    {
        Opened opened(settings, platform);
        EXPECT_EQ(send_record(settings, platform, opened.connection, "<14>x", 5), kSendFailed);
        EXPECT_EQ(platform.sent.size(), 2u);
        EXPECT_EQ(platform.calls, Calls({"send", "sleep 1000", "send", "sleep 1000", "send"}));
    }
    EXPECT_EQ(platform.calls.back(), "close 3");
}

TEST(OpenConnection, ConnectsTheChosenSocket) {
    struct Row {
        bool tcp;
        Family family;
        const char* path;
        Calls calls;
    };
    const Row rows[] = {
        {false, Family::kIpv4, "", {"socket udp", "connect 3 127.0.0.1:5514"}},
        {true, Family::kIpv4, "", {"socket tcp", "connect 3 127.0.0.1:5514"}},
        {false, Family::kIpv6, "", {"socket udp6", "connect 3 [::1]:5514"}},
        {false, Family::kLocal, "/run/x.sock", {"socket udp local", "connect 3 /run/x.sock"}},
        {true, Family::kLocal, "/run/x.sock", {"socket tcp local", "connect 3 /run/x.sock"}},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        SendSettings settings;
        settings.use_tcp = row.tcp;
        settings.destination.family = row.family;
        settings.destination.ipv4 = FakePlatform::address_of(127, 0, 0, 1);
        settings.destination.ipv6[15] = 1;
        settings.destination.path = row.path;
        settings.destination.port = 5514;
        FakeTls tls(platform);
        Connection connection(settings, platform, tls);
        EXPECT_EQ(connection.open(), 0);
        EXPECT_EQ(platform.calls, row.calls);
        EXPECT_EQ(platform.out, "");
    }
}

TEST(OpenConnection, FailurePrintsBothDiagnostics) {
    struct Row {
        Family family;
        bool socket_opens;
        int error;
        const char* out;
    };
    const Row rows[] = {
        {Family::kIpv4, true, 111,
         "Connect() failed: error 111\nAttempted server 127.0.0.1, port 65535.\n"},
        // A socket that could not be created shows as a failed connect.
        {Family::kIpv4, false, 24,
         "Connect() failed: error 24\nAttempted server 127.0.0.1, port 65535.\n"},
        {Family::kIpv6, true, 111,
         "Connect() failed: error 111\nAttempted server ::1%2, port 65535.\n"},
        {Family::kLocal, true, 2, "Connect() failed: error 2\nAttempted socket /tmp/s.\n"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.connect_works = false;
        platform.socket_opens = row.socket_opens;
        platform.connect_error = row.error;
        SendSettings settings;
        settings.use_tcp = true;
        settings.destination.family = row.family;
        settings.destination.ipv4 = FakePlatform::address_of(127, 0, 0, 1);
        settings.destination.ipv6[15] = 1;
        settings.destination.scope_id = 2;
        settings.destination.path = "/tmp/s";
        settings.destination.port = 65535;
        FakeTls tls(platform);
        Connection connection(settings, platform, tls);
        EXPECT_EQ(connection.open(), kOpenFailed);
        EXPECT_EQ(platform.out, row.out);
        // A socket that was made is let go at once; none that was not.
        EXPECT_EQ(
            platform.calls.back(),
            row.socket_opens ? "close 3" : "connect -1 " + platform.where(settings.destination));
    }
}

TEST(StartNetwork, ReportsWhetherTheLibraryStarted) {
    FakePlatform platform;
    EXPECT_EQ(start_network(platform), 0);
    platform.sockets_start = false;
    EXPECT_EQ(start_network(platform), 1);
}

}  // namespace
}  // namespace vesp

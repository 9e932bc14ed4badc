#include <gtest/gtest.h>

#include "fake_platform.h"
#include "net/connection.h"
#include "record/record.h"

namespace vesp {
namespace {

Record record_of(const char* text) {
    Record record;
    std::snprintf(record.text, sizeof record.text, "%s", text);
    record.length = std::strlen(text);
    return record;
}

using Calls = std::vector<std::string>;

TEST(SendRecord, OnceThenOneSecondThenTeardown) {
    FakePlatform platform;
    SendSettings settings;
    EXPECT_EQ(send_record(settings, platform, 3, record_of("<14>hello")), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>({"<14>hello"}));
    EXPECT_EQ(platform.calls, Calls({"keyboard_begin", "send", "sleep 1000", "close 3",
                                     "stop_sockets", "keyboard_end"}));
}

TEST(SendRecord, KeyAlreadyWaitingSkipsTheSleep) {
    FakePlatform platform;
    platform.keys_after_send = 0;
    SendSettings settings;
    EXPECT_EQ(send_record(settings, platform, 3, record_of("<14>x")), 0);
    EXPECT_EQ(platform.calls, Calls({"keyboard_begin", "send", "read_key", "close 3",
                                     "stop_sockets", "keyboard_end"}));
}

TEST(SendRecord, RepeatSendsTheSameRecordUntilAKeyAndEndsOnASend) {
    FakePlatform platform;
    platform.keys_after_send = 3;
    SendSettings settings;
    settings.repeat = true;
    EXPECT_EQ(send_record(settings, platform, 3, record_of("<14>again")), 0);
    EXPECT_EQ(platform.sent, std::vector<std::string>(3, "<14>again"));
    EXPECT_EQ(platform.calls,
              Calls({"keyboard_begin", "send", "sleep 1000", "send", "sleep 1000", "send",
                     "read_key", "close 3", "stop_sockets", "keyboard_end"}));
}

TEST(SendRecord, FailedSendReturnsAtOnceKeepsTheSocketButRestoresTheKeyboard) {
    FakePlatform platform;
    platform.sends_before_failure = 2;
    SendSettings settings;
    settings.repeat = true;
    EXPECT_EQ(send_record(settings, platform, 3, record_of("<14>x")), -1);
    EXPECT_EQ(platform.sent.size(), 2u);
    EXPECT_EQ(platform.calls, Calls({"keyboard_begin", "send", "sleep 1000", "send", "sleep 1000",
                                     "send", "keyboard_end"}));
}

TEST(OpenConnection, ConnectsTheChosenTransport) {
    struct Row {
        bool tcp;
        const char* socket_call;
    };
    for (const Row& row : {Row{false, "socket udp"}, Row{true, "socket tcp"}}) {
        FakePlatform platform;
        SendSettings settings;
        settings.use_tcp = row.tcp;
        settings.address = FakePlatform::address_of(127, 0, 0, 1);
        settings.port = 5514;
        int handle = -1;
        EXPECT_EQ(open_connection(settings, platform, &handle), 0);
        EXPECT_EQ(handle, 3);
        EXPECT_EQ(platform.calls, Calls({row.socket_call, "connect 3 127.0.0.1:5514"}));
        EXPECT_EQ(platform.out, "");
    }
}

TEST(OpenConnection, FailurePrintsBothDiagnosticsWithTheUnsignedPort) {
    FakePlatform platform;
    platform.connect_works = false;
    SendSettings settings;
    settings.use_tcp = true;
    settings.address = FakePlatform::address_of(127, 0, 0, 1);
    settings.port = 65535;
    int handle = -1;
    EXPECT_EQ(open_connection(settings, platform, &handle), -1);
    EXPECT_EQ(platform.out,
              "Connect() failed: error 111\n"
              "Attempted server 127.0.0.1, port 65535.\n");
}

TEST(OpenConnection, SocketThatCouldNotBeCreatedShowsAsFailedConnect) {
    FakePlatform platform;
    platform.socket_opens = false;
    platform.connect_error = 24;
    SendSettings settings;
    settings.address = FakePlatform::address_of(127, 0, 0, 1);
    settings.port = 514;
    int handle = 0;
    EXPECT_EQ(open_connection(settings, platform, &handle), -1);
    EXPECT_EQ(platform.out,
              "Connect() failed: error 24\n"
              "Attempted server 127.0.0.1, port 514.\n");
}

TEST(StartNetwork, ReportsWhetherTheLibraryStarted) {
    FakePlatform platform;
    EXPECT_EQ(start_network(platform), 0);
    platform.sockets_start = false;
    EXPECT_EQ(start_network(platform), 1);
}

}  // namespace
}  // namespace vesp

// Connections as objects: many TLS sessions open at once in one process, each with its own
// state, and the byte stream that the stream transports offer to a protocol above them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result_code.h"
#include "fake_platform.h"
#include "fake_tls.h"
#include "net/connection.h"
#include "net/stream.h"
#include "net/tls/openssl_session.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

constexpr int kServerEndMs = 5000;

SendSettings tls_settings_for(uint16_t port, const std::string& ca_file) {
    SendSettings settings;
    settings.tls = true;
    settings.ca_file = ca_file.c_str();
    settings.destination.family = Family::kIpv4;
    settings.destination.ipv4 = FakePlatform::address_of(127, 0, 0, 1);
    settings.destination.port = port;
    return settings;
}

// Three sessions through one library, all open before the first record, used in turn and
// closed in another order: each server gets its own records and a clean close.
TEST(TlsSessions, ThreeAtOnceEachCarryTheirOwnRecords) {
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    constexpr size_t kSessions = 3;
    std::vector<std::unique_ptr<TlsServer>> servers;
    std::vector<SendSettings> settings;
    for (size_t i = 0; i < kSessions; ++i) {
        servers.push_back(std::make_unique<TlsServer>(
            std::vector<std::string>{"-cert", files->server_cert, "-key", files->server_key}));
        ASSERT_NE(servers.back()->port(), 0);
        settings.push_back(tls_settings_for(servers.back()->port(), files->ca));
    }
    Platform& platform = system_platform();
    OpenSslLibrary library;
    std::vector<std::unique_ptr<Connection>> connections;
    for (size_t i = 0; i < kSessions; ++i) {
        connections.push_back(std::unique_ptr<Connection>(
            new (std::nothrow) Connection(settings[i], platform, library)));
        ASSERT_EQ(connections.back()->open(), kSuccess) << "session " << i;
    }
    std::vector<std::string> expected(kSessions);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kSessions; ++i) {
            const std::string record =
                "<14>session " + std::to_string(i) + " round " + std::to_string(round) + "\n";
            expected[i] += record;
            EXPECT_EQ(connections[i]->transport().send(record.data(), record.size()), kSuccess);
        }
    }
    // Nothing comes from the servers: a read ends at its deadline.
    char answer[16];
    Stream* stream = connections[1]->transport().stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->read_some(answer, sizeof answer, deadline_in_ns(50 * kNsPerMs)),
              kStreamTimeout);
    for (size_t i : {size_t{2}, size_t{0}, size_t{1}}) {
        EXPECT_EQ(connections[i]->close(), kSuccess) << "session " << i;
    }
    for (size_t i = 0; i < kSessions; ++i) {
        servers[i]->finish(kServerEndMs);
        SCOPED_TRACE(servers[i]->transcript());
        EXPECT_EQ(servers[i]->data(), expected[i]);
        EXPECT_TRUE(servers[i]->clean_close());
    }
}

// A stream socket and a TLS session offer their byte stream; datagrams do not.
TEST(Streams, StreamTransportsOfferTheirBytesDatagramsDoNot) {
    struct Row {
        bool tcp;
        bool tls;
        bool has_stream;
        const char* read_call;
    };
    const Row rows[] = {
        {false, false, false, ""},
        {true, false, true, "receive 3"},
        {true, true, true, "tls_read"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        FakeTls tls(platform);
        platform.received = "200 OK";
        tls.answer = "200 OK";
        SendSettings settings;
        settings.use_tcp = row.tcp;
        settings.tls = row.tls;
        settings.destination.ipv4 = FakePlatform::address_of(127, 0, 0, 1);
        settings.destination.port = 5514;
        Connection connection(settings, platform, tls);
        ASSERT_EQ(connection.open(), kSuccess);
        Stream* stream = connection.transport().stream();
        EXPECT_EQ(stream != nullptr, row.has_stream);
        if (stream == nullptr) {
            continue;
        }
        EXPECT_EQ(stream->write_all("abc", 3), kSuccess);
        EXPECT_EQ(platform.sent, std::vector<std::string>({"abc"}));
        char buffer[4];
        EXPECT_EQ(stream->read_some(buffer, sizeof buffer, 0), 4);
        EXPECT_EQ(std::string(buffer, 4), "200 ");
        EXPECT_EQ(stream->read_some(buffer, sizeof buffer, 0), 2);
        EXPECT_EQ(stream->read_some(buffer, sizeof buffer, 0), kStreamTimeout);
        EXPECT_EQ(platform.calls.back(), row.read_call);
        EXPECT_EQ(connection.close(), kSuccess);
        EXPECT_EQ(connection.transport().stream(), nullptr) << "closed";
    }
}

}  // namespace
}  // namespace vesp

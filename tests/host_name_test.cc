// The local host name in the header form, as the built binary takes it: once per run, so
// that the record sent is the one whose length was checked, and "inconnu" when the system
// has no usable name. The host name comes from a UTS namespace of the run's own, or from a
// stand-in gethostname() that answers differently on each call.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "binary_runner.h"
#include "loopback.h"
#include "record/record.h"

namespace vesp {
namespace {

constexpr size_t kLongestRecord = kRecordSize - 1;
// "<14>", the stamp and its space, the space after the host, "p" and its space.
constexpr size_t kHeaderWithoutHost = 4 + 16 + 1 + 2;

// The message that makes the header form with `host` exactly as long as a record may be,
// plus `extra` bytes.
std::string message_filling(const std::string& host, int extra) {
    return std::string(kLongestRecord - kHeaderWithoutHost - host.size() + extra, 'm');
}

// Checks `record` against "<14>Mmm dd hh:mm:ss HOST p MESSAGE".
void expect_header_record(const std::string& record, const std::string& host,
                          const std::string& message) {
    const std::string tail = " " + host + " p " + message;
    ASSERT_EQ(record.size(), 4 + 15 + tail.size()) << record.substr(0, 60);
    EXPECT_EQ(record.substr(0, 4), "<14>");
    EXPECT_TRUE(
        std::regex_match(record.substr(4, 15),
                         std::regex("[A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << record.substr(4, 15);
    EXPECT_TRUE(record.compare(19, tail.size(), tail) == 0) << record.substr(0, 100);
}

TEST(HostName, IsTakenOnceSoTheRecordSentIsTheOneChecked) {
    const std::string too_long(100, 'x');
    struct Row {
        const char* name;
        std::string answers;  // what gethostname() says on the first call, the second, ...
        std::string message;
        int code;
        std::string host;  // in the record sent
    };
    const Row rows[] = {
        {"the name changes", "alpha,beta", "m", 0, "alpha"},
        {"the second read fails, the record is at the limit", "alpha," + too_long,
         message_filling("alpha", 0), 0, "alpha"},
        {"the first read fails", too_long + ",alpha", message_filling("inconnu", 0), 0, "inconnu"},
        {"one byte too long for the first answer", "alpha,b", message_filling("alpha", 1), 90, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TcpReceiver receiver;
        RunOptions options;
        options.args = {"-t", "-u", receiver.port_text(), "-r", "p", "-m", row.message};
        options.environment = {"LD_PRELOAD=" VESP_HOST_NAME_SHIM,
                               "VESP_TEST_HOST_NAMES=" + row.answers};
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code);
        EXPECT_EQ(result.out, "");
        // The run has ended: a connection it opened waits in the listener's queue.
        const bool connected = receiver.accept_connection(100);
        if (row.code != 0) {
            EXPECT_EQ(result.err, "Error: Invalid message text.\n");
            EXPECT_FALSE(connected) << "refused with 90 after a connection was opened";
            continue;
        }
        EXPECT_EQ(result.err, "");
        ASSERT_TRUE(connected);
        std::string stream;
        EXPECT_TRUE(receiver.read_stream(&stream, 2 * kRecordSize, 2000));
        expect_header_record(stream, row.host, row.message);
    }
}

TEST(HostName, AnEmptyOrUnavailableNameIsSentAsInconnu) {
    struct Row {
        const char* name;
        std::string system_name;
        int extra;  // message bytes past the limit for the host name sent
        int code;
        std::string host;  // in the record sent
    };
    const Row rows[] = {
        {"empty", "", 0, 0, "inconnu"},
        {"empty, one byte past the limit with inconnu", "", 1, 90, ""},
        {"a plain name", "alpha", 0, 0, "alpha"},
        {"63 bytes, the longest name that fits", std::string(63, 'h'), 0, 0, std::string(63, 'h')},
        {"64 bytes, too long to read", std::string(64, 'h'), 0, 0, "inconnu"},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string message =
            message_filling(row.code == 0 ? row.host : "inconnu", row.extra);
        RunOptions options;
        options.args = {"-u", receiver.port_text(), "-r", "p", "-m", message};
        options.host_name = row.system_name;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << result.err;
        EXPECT_EQ(result.out, "");
        std::string datagram;
        if (row.code != 0) {
            EXPECT_EQ(result.err, "Error: Invalid message text.\n");
            EXPECT_FALSE(receiver.receive(&datagram, 50)) << datagram.substr(0, 60);
            continue;
        }
        EXPECT_EQ(result.err, "");
        ASSERT_TRUE(receiver.receive(&datagram, 2000));
        expect_header_record(datagram, row.host, message);
    }
}

}  // namespace
}  // namespace vesp

// UDP segmentation offload in the built binary: every datagram at a loopback receiver byte for
// byte, with the kernel's offload and with a stand-in (LD_PRELOAD) that refuses it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

constexpr int kRecords = 5000;

// A UDP socket on 127.0.0.1 whose buffer holds a whole run, so that none is lost while the
// sender goes as fast as it can.
class DeepUdpReceiver {
  public:
    DeepUdpReceiver() {
        fd_ = bind_loopback(SOCK_DGRAM, &port_);
        int size = 64 << 20;
        // Beyond net.core.rmem_max only for root; the tests of this file need the room.
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~DeepUdpReceiver() { close(fd_); }
    std::string port_text() const { return std::to_string(port_); }
    Strings receive_all(size_t most) {
        Strings got;
        static char datagram[70000];
        while (got.size() < most && wait_readable(fd_, 300)) {
            ssize_t n = recv(fd_, datagram, sizeof datagram, 0);
            if (n < 0) {
                break;
            }
            got.emplace_back(datagram, static_cast<size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct Sent {
    Strings datagrams;
    Strings log;  // the segmented sends the stand-in saw
};

Sent run_with(const std::string& mode, const Strings& args) {
    char log_path[] = "/tmp/vesp-segments-XXXXXX";
    int log_fd = mkstemp(log_path);
    EXPECT_GE(log_fd, 0);
    close(log_fd);
    DeepUdpReceiver receiver;
    RunOptions options;
    options.args = args;
    options.args.insert(options.args.end(), {"-u", receiver.port_text()});
    options.environment = {"LD_PRELOAD=" VESP_SEGMENT_SHIM, "VESP_TEST_SEGMENTS=" + mode,
                           std::string("VESP_TEST_SEGMENT_LOG=") + log_path};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    Sent sent;
    sent.datagrams = receiver.receive_all(kRecords + 1);
    std::ifstream log(log_path);
    for (std::string line; std::getline(log, line);) {
        sent.log.push_back(line);
    }
    unlink(log_path);
    return sent;
}

Strings sequence_records(const std::string& text) {
    Strings records;
    for (int i = 1; i <= kRecords; ++i) {
        records.push_back("<14>" + std::to_string(i) + " " + text);
    }
    return records;
}

TEST(UdpOffloadBinary, EveryDatagramArrivesAsItsOwnWithOrWithoutTheOffload) {
    const std::string text(88, 't');
    const Strings args = {"--count", std::to_string(kRecords), "--sequence", "-m", text};
    const Strings expected = sequence_records(text);

    Sent offloaded = run_with("pass", args);
    EXPECT_EQ(offloaded.datagrams, expected);
    // Records 1000 to 5000 are 97 bytes each: 64 of them a send, but where a batch of 1024
    // records ends.
    ASSERT_FALSE(offloaded.log.empty());
    EXPECT_LT(offloaded.log.size(), kRecords / 32u);
    EXPECT_GE(std::count(offloaded.log.begin(), offloaded.log.end(), "6208/97"), 55)
        << ::testing::PrintToString(offloaded.log);

    // Refused at the first send: the rest of the run goes one datagram each.
    for (const char* refusal : {"EIO", "EINVAL"}) {
        SCOPED_TRACE(refusal);
        Sent refused = run_with(refusal, args);
        EXPECT_EQ(refused.datagrams, expected);
        EXPECT_EQ(refused.log, Strings{"refused"});
    }
    // A kernel without the option is never asked to segment.
    Sent without = run_with("ENOPROTOOPT", args);
    EXPECT_EQ(without.datagrams, expected);
    EXPECT_EQ(without.log, Strings{});
}

TEST(UdpOffloadBinary, SizedRecordsOfManyLengthsArriveTheSameAsWithoutTheOffload) {
    const Strings args = {
        "--count", std::to_string(kRecords), "--size", "100-104", "--seed", "9", "-m", "mixed"};
    Sent offloaded = run_with("pass", args);
    Sent refused = run_with("EIO", args);
    ASSERT_EQ(offloaded.datagrams.size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(offloaded.datagrams, refused.datagrams);
    EXPECT_FALSE(offloaded.log.empty());
    for (const std::string& datagram : offloaded.datagrams) {
        ASSERT_GE(datagram.size(), 100u);
        ASSERT_LE(datagram.size(), 104u);
        ASSERT_EQ(datagram.substr(0, 10), "<14>mixed ");
    }
}

}  // namespace
}  // namespace vesp

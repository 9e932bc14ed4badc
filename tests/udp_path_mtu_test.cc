// UDP over a real path of MTU 1500: two network namespaces of the test's own joined by a veth
// pair, vesp-check listening in one and the built vesp sending from the other. Loopback's MTU
// of 65,536 would hide what a record larger than the path's payload does to a segmented send.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

// Addresses of the benchmarking and documentation ranges, used only inside the namespaces.
constexpr char kReceiverIpv4[] = "198.18.0.1";
constexpr char kSenderIpv4[] = "198.18.0.2";
constexpr char kReceiverIpv6[] = "2001:db8:1::1";
constexpr char kSenderIpv6[] = "2001:db8:1::2";

// Two namespaces, "receiver" and "sender", joined by a veth pair at MTU 1500 with an IPv4
// and an IPv6 address on each end. made() is false, with why() set, where they cannot be made
// (without root or iproute2).
class VethPair {
  public:
    VethPair() : receiver_("vesp-mtu-r-" + suffix()), sender_("vesp-mtu-s-" + suffix()) {
        ip_ = find_program("ip");
        if (ip_.empty()) {
            why_ = "no ip command (iproute2)";
            return;
        }
        if (!ip({"netns", "add", receiver_})) {
            return;
        }
        receiver_made_ = true;
        if (!ip({"netns", "add", sender_})) {
            return;
        }
        sender_made_ = true;
        // Interface names have at most 15 bytes; each end is moved into its namespace, so
        // deleting the namespaces removes the pair.
        const std::string end_r = "vmr" + suffix();
        const std::string end_s = "vms" + suffix();
        made_ = ip({"link", "add", end_r, "type", "veth", "peer", "name", end_s}) &&
                ip({"link", "set", end_r, "netns", receiver_}) &&
                ip({"link", "set", end_s, "netns", sender_}) &&
                configure(receiver_, end_r, kReceiverIpv4, kReceiverIpv6) &&
                configure(sender_, end_s, kSenderIpv4, kSenderIpv6);
    }
    ~VethPair() {
        if (sender_made_) {
            ip({"netns", "delete", sender_});
        }
        if (receiver_made_) {
            ip({"netns", "delete", receiver_});
        }
    }
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;

    bool made() const { return made_; }
    const std::string& why() const { return why_; }
    Strings in_receiver() const { return {ip_, "netns", "exec", receiver_}; }
    Strings in_sender() const { return {ip_, "netns", "exec", sender_}; }

  private:
    static std::string suffix() { return std::to_string(getpid()); }

    bool configure(const std::string& space, const std::string& end, const char* ipv4,
                   const char* ipv6) {
        // nodad: the address is usable at once instead of after duplicate detection.
        return ip({"-n", space, "link", "set", "lo", "up"}) &&
               ip({"-n", space, "addr", "add", std::string(ipv4) + "/24", "dev", end}) &&
               ip({"-n", space, "addr", "add", std::string(ipv6) + "/64", "dev", end, "nodad"}) &&
               ip({"-n", space, "link", "set", end, "mtu", "1500", "up"});
    }

    bool ip(const Strings& args) {
        RunOptions options;
        options.executable = ip_;
        options.args = args;
        const RunResult result = run_binary(options);
        if (result.exit_code != 0 && why_.empty()) {
            why_ = "ip " + ::testing::PrintToString(args) + ": " + result.err;
        }
        return result.exit_code == 0;
    }

    std::string receiver_;
    std::string sender_;
    std::string ip_;
    std::string why_;
    bool receiver_made_ = false;
    bool sender_made_ = false;
    bool made_ = false;
};

TEST(UdpPathMtu, RecordsLargerThanThePathsPayloadArriveEveryOneOnce) {
    VethPair pair;
    if (!pair.made()) {
        GTEST_SKIP() << "cannot make two network namespaces joined by a veth pair (needs root "
                        "and iproute2): "
                     << pair.why();
    }
    TempFolder folder("vesp-mtu");
    ASSERT_FALSE(folder.path().empty()) << std::strerror(errno);
    // The payload of one datagram at MTU 1500 is 1472 bytes over IPv4 and 1452 over IPv6: one
    // byte more no longer fits a segment, and each datagram goes fragmented.
    struct Row {
        const char* listen;  // vesp-check's address, port 0
        const char* host;
        Strings args;
    };
    const std::string long_message(2000, 'm');
    const Row rows[] = {
        {"udp:198.18.0.1:0", kReceiverIpv4, {"--count", "1000", "--size", "1473", "-m", "load"}},
        {"udp:198.18.0.1:0", kReceiverIpv4, {"--count", "1000", "--size", "1472", "-m", "load"}},
        {"udp:198.18.0.1:0", kReceiverIpv4, {"--count", "1000", "-m", long_message}},
        {"udp:[2001:db8:1::1]:0",
         kReceiverIpv6,
         {"--count", "1000", "--size", "1453", "-m", "load"}},
        {"udp:[2001:db8:1::1]:0",
         kReceiverIpv6,
         {"--count", "1000", "--size", "1452", "-m", "load"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args) + " to " + row.host);
        // A buffer that holds the whole run, fragments and all, so that nothing is lost there.
        ListeningCheck check(folder,
                             {"--listen", row.listen, "--receive-buffer", "67108864", "--expect",
                              "1000", "--run-id", "mtu", "--idle", "1", "--format", "json"},
                             1, pair.in_receiver());
        RunOptions options;
        options.launcher = pair.in_sender();
        options.args = {"-h",  row.host,         "-u",  check.port(0), "--mark", "--run-id",
                        "mtu", "--stats-format", "json"};
        options.args.insert(options.args.end(), row.args.begin(), row.args.end());
        options.timeout_ms = 20000;
        const RunResult sent = run_binary(options);
        EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
        JsonValue stats;
        ASSERT_TRUE(parse_json(sent.out, &stats)) << sent.out << sent.err;
        EXPECT_EQ(stats["sent"].whole(), 1000u);

        const RunResult result = check.finish();
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        JsonValue report;
        ASSERT_TRUE(parse_json(result.out, &report)) << result.out << result.err;
        ASSERT_EQ(report["runs"].items.size(), 1u) << result.out;
        const JsonValue& run = report["runs"][0];
        EXPECT_EQ(run["received"].whole(), 1000u);
        EXPECT_EQ(run["lost"].whole(), 0u);
        EXPECT_EQ(run["duplicated"].whole(), 0u);
        EXPECT_EQ(report["malformed"].whole(), 0u);
    }
}

}  // namespace
}  // namespace vesp

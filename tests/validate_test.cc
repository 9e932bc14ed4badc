#include "settings/validate.h"

#include <gtest/gtest.h>

#include "cli/scan_arguments.h"
#include "fake_platform.h"
#include "test_args.h"

namespace vesp {
namespace {

struct Outcome {
    int code;
    SendSettings settings;
};

Outcome validate(std::vector<std::string> arguments, FakePlatform& platform) {
    Args args(std::move(arguments));
    Outcome outcome;
    scan_arguments(args.count(), args.vector(), &outcome.settings, platform);
    outcome.code = validate_settings(outcome.settings, platform);
    return outcome;
}

TEST(ValidateSettings, CodesInTheFixedOrderOfChecks) {
    struct Row {
        std::vector<std::string> args;
        int code;
        int priority;  // checked when code is 0
    };
    const std::string name32(32, 'n');
    const Row rows[] = {
        {{"-m", "x"}, 0, 14},
        {{"-m", "x", "-u", "65535"}, 0, 14},
        {{"-m", "x", "-u", "40000"}, 0, 14},
        {{"-m", "x", "-u", "514abc"}, 0, 14},
        {{"-m", "x", "-u", "0"}, 10, 0},
        {{"-m", "x", "-u", "-1"}, 10, 0},
        {{"-m", "x", "-u", "65536"}, 10, 0},
        {{"-m", "x", "-u", "abc"}, 10, 0},
        {{"-m", "x", "-h", "nosuchhost"}, 20, 0},
        {{"-m", "x", "-l", "7"}, 0, 15},
        {{"-m", "x", "-l", "8"}, 30, 0},
        {{"-m", "x", "-l", "-1"}, 30, 0},
        {{"-m", "x", "-l", "x"}, 0, 8},
        {{"-m", "x", "-f", "23"}, 0, 190},
        {{"-m", "x", "-f", "24"}, 40, 0},
        {{"-m", "x", "-f", "-1"}, 40, 0},
        {{"-m", "x", "-L", "warn"}, 0, 12},
        {{"-m", "x", "-L", "nope"}, 50, 0},
        {{"-m", "x", "-F", "local0"}, 0, 134},
        {{"-m", "x", "-F", "nope"}, 60, 0},
        {{"-m", "x", "-F", "local7", "-L", "debug"}, 0, 191},
        {{"-m", "x", "-F", "local0", "-L", "warn"}, 0, 132},
        {{"-m", "x", "-f", "16", "-l", "4"}, 0, 132},
        // A name replaces a number, but only after the number passed its own check.
        {{"-m", "x", "-L", "warn", "-l", "9"}, 30, 0},
        {{"-m", "x", "-l", "0", "-L", "debug"}, 0, 15},
        {{"-m", "x", "-f", "99", "-F", "user"}, 40, 0},
        {{"-m", "x", "-p", "0"}, 0, 0},
        {{"-m", "x", "-p", "191"}, 0, 191},
        {{"-m", "x", "-p", "192"}, 70, 0},
        {{"-m", "x", "-p", "-1"}, 70, 0},
        {{"-m", "x", "-p", "4294967297"}, 0, 1},
        {{"-m", "x", "-p", "13", "-F", "local7"}, 0, 13},
        {{"-m", "x", "-p", "13", "-f", "99"}, 40, 0},
        // FACILITY.LEVEL by the names of the table, any case; any other text is a number.
        {{"-m", "x", "-p", "local0.err"}, 0, 131},
        {{"-m", "x", "-p", "KERN.EMERG"}, 0, 0},
        {{"-m", "x", "-p", "Security.Warning"}, 0, 84},
        {{"-m", "x", "-p", "local7.debug"}, 0, 191},
        {{"-m", "x", "-p", "13.5"}, 0, 13},
        {{"-m", "x", "-p", "local0"}, 0, 0},
        {{"-m", "x", "-p", "err"}, 0, 0},
        {{"-m", "x", "-p", "local0.nope"}, 0, 0},
        {{"-m", "x", "-p", "local0.err.x"}, 0, 0},
        {{"-m", "x", "-p", ".err"}, 0, 0},
        {{"-m", "x", "-p", "192.err"}, 70, 0},
        {{"-m", "x", "-p", "local0.err", "-l", "9"}, 30, 0},
        {{"-m", "x", "-r", name32}, 0, 14},
        {{"-m", "x", "-r", name32 + "n"}, 80, 0},
        {{"-m", "x", "-r", "my app"}, 80, 0},
        {{"-m", "x", "-r", "my\tapp"}, 0, 14},
        {{"-m", "x", "-r"}, 80, 0},
        {{"-m", "x", "-r", ""}, 80, 0},
        // Without -r the process name is never looked at.
        {{"-m", "x", "-R", "x", "-r"}, 80, 0},
        {{"-m", ""}, 90, 0},
        {{}, 90, 0},
        {{"-r", "app"}, 90, 0},
        // Two faults: the earlier check wins.
        {{"-u", "0", "-l", "9", "-m", "x"}, 10, 0},
        {{"-u", "0", "-h", "nosuchhost", "-m", "x"}, 10, 0},
        {{"-h", "nosuchhost", "-l", "9", "-m", "x"}, 20, 0},
        {{"-l", "9", "-f", "99", "-m", "x"}, 30, 0},
        {{"-L", "x", "-F", "y", "-p", "999", "-r", "a b"}, 50, 0},
        {{"-p", "999", "-r", "a b"}, 70, 0},
        {{"-r", "a b"}, 80, 0},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        Outcome outcome = validate(row.args, platform);
        EXPECT_EQ(outcome.code, row.code) << ::testing::PrintToString(row.args);
        if (row.code == 0) {
            EXPECT_EQ(outcome.settings.priority, row.priority)
                << ::testing::PrintToString(row.args);
        }
    }
}

TEST(ResolvePort, FromOptionServicesEntryOrDefault) {
    FakePlatform platform;
    EXPECT_EQ(validate({"-m", "x", "-u", "600"}, platform).settings.destination.port, 600);
    // A given port needs no services lookup.
    EXPECT_EQ(platform.calls, std::vector<std::string>({"parse 127.0.0.1"}));

    FakePlatform with_entry;
    with_entry.service_port_host_order = 5514;
    Outcome outcome = validate({"-t", "-m", "x"}, with_entry);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.settings.destination.port, 5514);
    // The entry is the one for UDP, also when TCP is selected.
    EXPECT_EQ(with_entry.calls.front(), "service syslog/udp");

    FakePlatform without_entry;
    without_entry.has_service = false;
    EXPECT_EQ(validate({"-m", "x"}, without_entry).settings.destination.port, 514);

    FakePlatform zero_entry;
    zero_entry.service_port_host_order = 0;
    EXPECT_EQ(validate({"-m", "x"}, zero_entry).code, 10);
}

TEST(ResolveHost, DottedAddressesAreUsedWithoutLookup) {
    struct Row {
        const char* host;
        uint32_t address;
    };
    // Validated only: the fake platform sends nothing anywhere.
    const Row rows[] = {
        {"10.0.0.1", FakePlatform::address_of(10, 0, 0, 1)},
        {"192.168.1.20", FakePlatform::address_of(192, 168, 1, 20)},
        {"127.0.0.1", FakePlatform::address_of(127, 0, 0, 1)},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        Outcome outcome = validate({"-h", row.host, "-m", "x"}, platform);
        EXPECT_EQ(outcome.code, 0) << row.host;
        EXPECT_EQ(outcome.settings.destination.ipv4, row.address) << row.host;
        EXPECT_EQ(platform.calls, std::vector<std::string>(
                                      {"service syslog/udp", std::string("parse ") + row.host}))
            << row.host;
    }
}

TEST(ResolveHost, NoHostMeansLoopback) {
    FakePlatform platform;
    Outcome outcome = validate({"-m", "x"}, platform);
    EXPECT_EQ(outcome.settings.destination.ipv4, FakePlatform::address_of(127, 0, 0, 1));
    EXPECT_EQ(platform.calls, std::vector<std::string>({"service syslog/udp", "parse 127.0.0.1"}));
}

TEST(ResolveHost, NamesAndTheAllOnesAddressGoToTheResolver) {
    FakePlatform platform;
    platform.hosts["loghost"] = FakePlatform::address_of(127, 0, 0, 9);
    platform.hosts["255.255.255.255"] = FakePlatform::address_of(255, 255, 255, 255);
    Outcome named = validate({"-h", "loghost", "-m", "x"}, platform);
    EXPECT_EQ(named.code, 0);
    EXPECT_EQ(named.settings.destination.ipv4, FakePlatform::address_of(127, 0, 0, 9));

    platform.calls.clear();
    Outcome broadcast = validate({"-h", "255.255.255.255", "-m", "x"}, platform);
    EXPECT_EQ(broadcast.code, 0);
    EXPECT_EQ(platform.calls,
              std::vector<std::string>({"service syslog/udp", "parse 255.255.255.255",
                                        "parse6 255.255.255.255", "lookup 255.255.255.255"}));
}

TEST(ResolveHost, UnknownHostIsQuietOtherResolverErrorsPrintTheirNumber) {
    FakePlatform unknown;
    EXPECT_EQ(validate({"-h", "nosuchhost", "-m", "x"}, unknown).code, 20);
    EXPECT_EQ(unknown.out, "");

    FakePlatform failing;
    failing.lookup_error = 2;  // the resolver could not get an answer
    EXPECT_EQ(validate({"-h", "nosuchhost", "-m", "x"}, failing).code, 20);
    EXPECT_EQ(failing.out, "gethostbyname error 2 occurred.");
}

TEST(ValidateSettings, StopsAtTheFirstFailureBeforeLaterLookups) {
    FakePlatform platform;
    EXPECT_EQ(validate({"-u", "0", "-h", "loghost", "-m", "x"}, platform).code, 10);
    EXPECT_TRUE(platform.calls.empty()) << ::testing::PrintToString(platform.calls);
}

TEST(ValidateSettings, RecordLimitCountsTheWholeRecord) {
    // "<14>" is 4 bytes; 3,075 bytes of record is the most the buffer holds.
    const std::string fits(3075 - 4, 'a');
    FakePlatform platform;
    EXPECT_EQ(validate({"-m", fits}, platform).code, 0);
    EXPECT_EQ(validate({"-m", fits + "a"}, platform).code, 90);
    EXPECT_EQ(validate({"-p", "0", "-m", fits + "a"}, platform).code, 0);

    // Header: "<14>" + "Dec 06 06:13:04" + " alpha" + " app" + " " = 4 + 15 + 6 + 4 + 1.
    const std::string header_fits(3075 - 30, 'b');
    EXPECT_EQ(validate({"-r", "app", "-m", header_fits}, platform).code, 0);
    EXPECT_EQ(validate({"-r", "app", "-m", header_fits + "b"}, platform).code, 90);

    FakePlatform no_host_name;
    no_host_name.has_host_name = false;  // "inconnu" is one byte longer than "alpha"
    EXPECT_EQ(validate({"-r", "app", "-m", header_fits}, no_host_name).code, 90);
}

}  // namespace
}  // namespace vesp

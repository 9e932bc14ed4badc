// The long options through the fake platform: how they are scanned, the order and codes of
// their checks, and the records, framings and destinations they give.
#include <gtest/gtest.h>

#include "cli/run_sender.h"
#include "cli/scan_arguments.h"
#include "core/result_code.h"
#include "fake_platform.h"
#include "settings/rfc5424_fields.h"
#include "test_args.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

std::string show(const char* text) {
    return is_set(text) ? "\"" + std::string(text) + "\"" : "unset";
}

TEST(LongOptions, ScanTakesValuesAndNeverReadsAValueAsAnOption) {
    struct Row {
        Strings args;
        std::string procid, msgid, message, unknown;
        bool rfc5424, tcp;
    };
    const Row rows[] = {
        {{"--rfc5424", "--procid", "7", "--msgid=ID"}, "\"7\"", "\"ID\"", "", "unset", true, false},
        // A long option's value is the next argument whatever it looks like.
        {{"--msgid", "-t", "--procid", "--rfc5424"},
         "\"--rfc5424\"",
         "\"-t\"",
         "",
         "unset",
         false,
         false},
        // An original option's value is still read as an original option, never a long one.
        {{"-m", "--rfc5424", "-m", "-t"}, "unset", "unset", "-t", "unset", false, true},
        // Given last, or with '=' and nothing after it: set, but empty.
        {{"--procid=", "--msgid"}, "\"\"", "\"\"", "", "unset", false, false},
        // The first word that is no long option is kept; a flag takes no value.
        {{"--rfc-5424", "--bogus"}, "unset", "unset", "", "\"--rfc-5424\"", false, false},
        {{"--rfc5424=yes"}, "unset", "unset", "", "\"--rfc5424=yes\"", false, false},
        {{"--"}, "unset", "unset", "", "\"--\"", false, false},
        // Long options are compared exactly.
        {{"--RFC5424"}, "unset", "unset", "", "\"--RFC5424\"", false, false},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        Args args(row.args);
        SendSettings s;
        ASSERT_TRUE(scan_arguments(args.count(), args.vector(), &s, platform));
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(show(s.procid), row.procid) << where;
        EXPECT_EQ(show(s.msgid), row.msgid) << where;
        EXPECT_EQ(s.message, row.message) << where;
        EXPECT_EQ(show(s.unknown_option), row.unknown) << where;
        EXPECT_EQ(s.rfc5424, row.rfc5424) << where;
        EXPECT_EQ(s.use_tcp, row.tcp) << where;
    }
}

TEST(LongOptions, BadValuesEndWithTheirOwnCodeBeforeAnyLookupOrSocket) {
    struct Row {
        Strings args;
        int code;
        const char* out;
    };
    const std::string path107(107, 'p');
    const std::string path108(108, 'p');
    const std::string app48(48, 'a');
    const std::string app49(49, 'a');
    const std::string procid129(129, 'p');
    const std::string msgid33(33, 'm');
    const Row rows[] = {
        {{"-m", "x", "--bogus"}, 120, "Unknown option --bogus\n"},
        // Long options are checked first, so a typo is never hidden by another fault.
        {{"-u", "0", "-h", "nosuchhost", "--framng", "lf", "-m", "x"},
         120,
         "Unknown option --framng\n"},
        {{"-m", "x", "--ipv4", "--ipv6"}, 121, ""},
        {{"-m", "x", "--socket", "/s", "-h", "loghost"}, 121, ""},
        {{"-m", "x", "--socket", "/s", "-u", "514"}, 121, ""},
        {{"-m", "x", "--socket", "/s", "--ipv6"}, 121, ""},
        {{"-m", "x", "--socket", ""}, 122, ""},
        {{"-m", "x", "--socket"}, 122, ""},
        {{"-m", "x", "--socket", "/" + path108.substr(1)}, 122, ""},
        {{"-m", "x", "--framing", "crlf"}, 123, ""},
        // In the order of the table: each before the TLS options, and before -l and -h.
        {{"-m", "x", "--framing", "bogus", "--ca-file", "x"}, 123, ""},
        {{"-m", "x", "--count", "0", "--ca-file", "x"}, 130, ""},
        {{"-m", "x", "--rfc5424", "-r", app49, "-l", "9"}, 124, ""},
        {{"-m", "x", "--rfc5424", "-r", app49, "-h", "nosuchhost"}, 124, ""},
        {{"-m", "x", "--framing"}, 123, ""},
        {{"-m", "x", "--rfc5424", "-r", app49}, 124, ""},
        {{"-m", "x", "--rfc5424", "-r", "a\tb"}, 124, ""},
        {{"-m", "x", "--rfc5424", "-r", "caf\xc3\xa9"}, 124, ""},
        {{"-m", "x", "--rfc5424", "--procid", procid129}, 125, ""},
        {{"-m", "x", "--rfc5424", "--procid", ""}, 125, ""},
        {{"-m", "x", "--rfc5424", "--procid", "1 2"}, 125, ""},
        {{"-m", "x", "--rfc5424", "--msgid", msgid33}, 126, ""},
        {{"-m", "x", "--rfc5424", "--sd", "[x"}, 127, ""},
        {{"-m", "x", "--procid", "1"}, 128, ""},
        {{"-m", "x", "--sd", "[a b=\"c\"]"}, 128, ""},
        // A line feed would split a line-feed framed record in two.
        {{"-m", "a\nb", "--framing", "lf"}, 90, ""},
        {{"-m", "a", "-r", "p\nq", "--framing", "lf"}, 90, ""},
        {{"--rfc5424"}, 90, ""},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(run(row.args, platform), row.code) << where;
        EXPECT_EQ(platform.out, row.out) << where;
        EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n");
        EXPECT_TRUE(platform.sent.empty()) << where;
        for (const std::string& call : platform.calls) {
            EXPECT_NE(call.rfind("socket", 0), 0u) << where << call;
            // APP-NAME is checked with the long options, before any lookup.
            if (row.code != 90) {
                EXPECT_NE(call.rfind("lookup", 0), 0u) << where << call;
                EXPECT_NE(call.rfind("service", 0), 0u) << where << call;
            }
        }
    }
    // The limits themselves are accepted.
    for (const Strings& args :
         {Strings{"-m", "x", "--socket", "/" + path107.substr(1)},
          Strings{"-m", "x", "--rfc5424", "-r", app48, "--procid", procid129.substr(1)},
          Strings{"-m", "x", "--rfc5424", "--msgid", msgid33.substr(1)},
          Strings{"-m", "x", "--framing", "lf"}}) {
        FakePlatform platform;
        EXPECT_EQ(run(args, platform), 0) << ::testing::PrintToString(args);
    }
}

// A system without local sockets or TLS (the Windows build) refuses them before anything
// else of the options is read, with codes of their own; a system with them goes on.
TEST(LongOptions, WhatTheSystemLacksIsRefusedFirst) {
    struct Row {
        Strings args;
        Ability lacking;
        int code;
    };
    const Row rows[] = {
        {{"-m", "x", "--socket", "/s"}, Ability::kLocalSockets, kNoLocalSockets},
        {{"-m", "x", "-t", "--socket", "/s", "--framing", "bogus"},
         Ability::kLocalSockets,
         kNoLocalSockets},
        {{"-m", "x", "--tls"}, Ability::kTls, kNoTls},
        {{"-m", "x", "--relp", "--tls", "--count", "0"}, Ability::kTls, kNoTls},
        // What is not asked for is not refused.
        {{"-m", "x", "--tls", "--ca-file="}, Ability::kLocalSockets, kTlsBadOptions},
        {{"-m", "x", "--socket", "/s", "--framing", "bogus"}, Ability::kTls, kBadFraming},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.lacks.insert(row.lacking);
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(run(row.args, platform), row.code) << where;
        EXPECT_EQ(platform.err, std::string("Error: ") + result_message(row.code) + ".\n") << where;
        EXPECT_TRUE(platform.sent.empty()) << where;
    }
}

TEST(LongOptions, RecordsInEachFormAndFraming) {
    struct Row {
        Strings args;
        const char* sent;
    };
    const Row rows[] = {
        {{"--rfc5424", "-m", "hi"}, "<14>1 2026-12-06T06:13:04.123456+01:00 alpha - - - - hi"},
        {{"--rfc5424", "-p", "165", "-r", "app", "--procid", "42", "--msgid", "ID47", "--sd",
          "[ex@32473 iut=\"3\" a=\"q\\\"\\\\\\]\"][b@1]", "-m", "50% %s"},
         "<165>1 2026-12-06T06:13:04.123456+01:00 alpha app 42 ID47 "
         "[ex@32473 iut=\"3\" a=\"q\\\"\\\\\\]\"][b@1] 50% %s"},
        {{"-m", "hello", "--framing", "octet"}, "9 <14>hello"},
        {{"-m", "hello", "--framing=lf"}, "<14>hello\n"},
        {{"-m", "hello", "--framing", "none", "-t"}, "<14>hello"},
        {{"-r", "app", "-m", "m", "--framing", "octet"}, "31 <14>Dec 06 06:13:04 alpha app m"},
        // -m's value is a message, whatever it looks like.
        {{"-m", "--rfc5424"}, "<14>--rfc5424"},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        EXPECT_EQ(run(row.args, platform), 0) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.sent, Strings({row.sent}));
    }
}

TEST(LongOptions, Rfc5424HostNameIsNilWhenThereIsNone) {
    for (const char* name : {"", "has space"}) {
        FakePlatform platform;
        platform.host_name = name;
        EXPECT_EQ(run({"--rfc5424", "-m", "x"}, platform), 0);
        EXPECT_EQ(platform.sent, Strings({"<14>1 2026-12-06T06:13:04.123456+01:00 - - - - - x"}));
    }
    FakePlatform none;
    none.has_host_name = false;
    EXPECT_EQ(run({"--rfc5424", "-m", "x"}, none), 0);
    EXPECT_EQ(none.sent, Strings({"<14>1 2026-12-06T06:13:04.123456+01:00 - - - - - x"}));
}

TEST(LongOptions, TheRecordLimitHoldsForEveryForm) {
    // "<14>1 " + 32 + " alpha - - - - " = 53 bytes before the message.
    const std::string fits(3075 - 53, 'x');
    FakePlatform platform;
    EXPECT_EQ(run({"--rfc5424", "-m", fits}, platform), 0);
    ASSERT_EQ(platform.sent.size(), 1u);
    EXPECT_EQ(platform.sent[0].size(), 3075u);
    FakePlatform over;
    EXPECT_EQ(run({"--rfc5424", "-m", fits + "x"}, over), 90);
    EXPECT_TRUE(over.sent.empty());
}

TEST(LongOptions, DestinationsOfEachFamily) {
    std::string v6(16, '\0');
    v6[15] = 1;
    struct Row {
        Strings args;
        Strings calls;  // from the first resolver or parser call to the connect
    };
    const Row rows[] = {
        {{"-h", "::1", "-m", "x"},
         {"parse ::1", "parse6 ::1", "socket udp6", "connect 3 [::1]:514"}},
        {{"-h", "::1%3", "-t", "-m", "x"},
         {"parse ::1%3", "parse6 ::1%3", "socket tcp6", "connect 3 [::1%3]:514"}},
        // A name with IPv6 addresses only.
        {{"-h", "six", "-m", "x"},
         {"parse six", "parse6 six", "lookup six", "lookup6 six", "socket udp6",
          "connect 3 [::1]:514"}},
        {{"--ipv6", "-h", "six", "-m", "x"},
         {"parse6 six", "lookup6 six", "socket udp6", "connect 3 [::1]:514"}},
        {{"--ipv6", "-m", "x"}, {"parse6 ::1", "socket udp6", "connect 3 [::1]:514"}},
        // A name with both families keeps its IPv4 address, as before.
        {{"-h", "both", "-m", "x"},
         {"parse both", "parse6 both", "lookup both", "socket udp", "connect 3 127.0.0.7:514"}},
        {{"--ipv4", "-h", "both", "-m", "x"},
         {"parse both", "lookup both", "socket udp", "connect 3 127.0.0.7:514"}},
        {{"--socket", "/run/log.sock", "-m", "x"}, {"socket udp local", "connect 3 /run/log.sock"}},
        {{"--socket", "/run/log.sock", "-t", "-m", "x"},
         {"socket tcp local", "connect 3 /run/log.sock"}},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.hosts6["six"] = v6;
        platform.hosts6["both"] = v6;
        platform.hosts["both"] = FakePlatform::address_of(127, 0, 0, 7);
        EXPECT_EQ(run(row.args, platform), 0) << ::testing::PrintToString(row.args);
        Strings calls;
        for (const std::string& call : platform.calls) {
            if (call.rfind("parse", 0) == 0 || call.rfind("lookup", 0) == 0 ||
                call.rfind("socket", 0) == 0 || call.rfind("connect", 0) == 0) {
                calls.push_back(call);
            }
        }
        EXPECT_EQ(calls, row.calls) << ::testing::PrintToString(row.args);
    }
}

TEST(LongOptions, FamilyRestrictedLookupsFailAsHostNames) {
    struct Row {
        Strings args;
        int lookup6_error;
        const char* out;
    };
    const Row rows[] = {
        {{"--ipv4", "-h", "::1", "-m", "x"}, kHostNotFoundError, ""},
        {{"--ipv6", "-h", "127.0.0.1", "-m", "x"}, kHostNotFoundError, ""},
        // With --ipv6 the IPv6 lookup's own error is the one reported.
        {{"--ipv6", "-h", "nowhere", "-m", "x"}, 2, "gethostbyname error 2 occurred."},
        // Otherwise the IPv4 answer stays the one reported, as before.
        {{"-h", "nowhere", "-m", "x"}, 2, ""},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        platform.lookup6_error = row.lookup6_error;
        EXPECT_EQ(run(row.args, platform), 20) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.out, row.out);
    }
}

TEST(StructuredData, TheGrammarOfRfc5424) {
    struct Row {
        const char* text;
        bool valid;
    };
    const std::string name32(32, 'n');
    const std::string id33 = "[" + std::string(33, 'i') + "]";
    const std::string param32 = "[id " + name32 + "=\"v\"]";
    const Row rows[] = {
        {"[a]", true},
        {"[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"]", true},
        {"[a][b x=\"\"]", true},
        {"[a x=\"\\\"\\\\\\]\"]", true},
        {"[a x=\"caf\xc3\xa9 ok\"]", true},
        {"", false},
        {"a", false},
        {"[]", false},
        {"[a", false},
        {"[a] ", false},
        {"[a][a]", false},
        {"[a x=\"1\"][a]", false},
        {"[a x]", false},
        {"[a x=1]", false},
        {"[a x=\"1]", false},
        {"[a x=\"]\"]", false},
        {"[a x=\"\\n\"]", false},
        {"[a  x=\"1\"]", false},
        {"[a =\"1\"]", false},
        {"[a\tb]", false},
        {"[a\"b]", false},
        {id33.c_str(), false},
        {param32.c_str(), true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(structured_data_valid(row.text), row.valid) << row.text;
    }
    const std::string id32 = "[" + name32 + "]";
    EXPECT_TRUE(structured_data_valid(id32.c_str()));
}

TEST(Screens, HelpAndVersionComeAfterTheOriginalScreens) {
    FakePlatform version;
    EXPECT_EQ(run({"--version", "-m", "x"}, version), 0);
    EXPECT_EQ(version.out, "vesp " VESP_VERSION "\n");
    EXPECT_TRUE(version.sent.empty());

    FakePlatform help;
    EXPECT_EQ(run({"--help", "--bogus"}, help), 0);
    for (const char* option :
         {"-h ",       "-u ",      "-p ",     "-f ",  "-l ",       "-F ",      "-L ",
          "-r ",       "-t ",      "-w ",     "-m ",  "--ipv4",    "--ipv6",   "--socket",
          "--rfc5424", "--procid", "--msgid", "--sd", "--framing", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Each section heading (a line at the margin ending in ':') comes after a blank line.
    size_t headings = 0;
    for (size_t at = help.out.find('\n'); at != std::string::npos && at + 1 < help.out.size();
         at = help.out.find('\n', at + 1)) {
        const size_t end = help.out.find('\n', at + 1);
        const std::string line = help.out.substr(at + 1, end - at - 1);
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            ++headings;
            EXPECT_EQ(help.out.compare(at - 1, 2, "\n\n"), 0) << line;
        }
    }
    EXPECT_GE(headings, 5u);
    FakePlatform usage;
    EXPECT_EQ(run({"-?", "--help"}, usage), 0);
    EXPECT_EQ(usage.out.rfind("Usage: vesp -u <port> ", 0), 0u);
}

}  // namespace
}  // namespace vesp

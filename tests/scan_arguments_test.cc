#include "cli/scan_arguments.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "test_args.h"

namespace vesp {
namespace {

// The given fields and set flags of a scan, in a fixed order, for one-line comparisons.
std::string describe(const SendSettings& s) {
    std::string d;
    auto text = [&d](const char* name, const char* value) {
        if (is_given(value)) {
            d += std::string(name) + "=" + value + " ";
        }
    };
    auto flag = [&d](const char* name, bool value) {
        if (value) {
            d += std::string(name) + " ";
        }
    };
    text("u", s.port_text);
    text("h", s.host_text);
    text("p", s.priority_text);
    text("l", s.level_number_text);
    text("f", s.facility_number_text);
    text("L", s.level_name_text);
    text("F", s.facility_name_text);
    text("r", s.process_name);
    text("m", s.message);
    flag("usage", s.want_usage);
    flag("details", s.want_details);
    flag("names", s.want_names);
    flag("rfc", s.rfc_format);
    flag("tcp", s.use_tcp);
    flag("repeat", s.repeat);
    return d;
}

TEST(ScanArguments, AppliesTheOptionTable) {
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {{"-m", "hello"}, "m=hello "},
        {{"-M", "hi", "-T", "-W"}, "m=hi tcp repeat "},
        {{"-?"}, "usage "},
        {{"-C", "-D"}, "details names "},
        {{"-c", "-d", "-?"}, "usage details names "},
        {{"-H", "h", "-U", "1", "-P", "2", "-R", "app"}, "u=1 h=h p=2 r=app rfc "},
        // -l/-L and -f/-F are four options, compared exactly.
        {{"-l", "1", "-L", "info", "-f", "2", "-F", "user"}, "l=1 f=2 L=info F=user "},
        {{"-l", "info"}, "l=info "},
        // A value is tested as an option at the next index.
        {{"-m", "-t"}, "m=-t tcp "},
        {{"-h", "-m", "hello"}, "h=-m m=hello "},
        {{"-p", "-3"}, "p=-3 "},
        // Later values replace earlier ones, also with nothing.
        {{"-u", "514", "-u", "600"}, "u=600 "},
        {{"-u", "514", "-u"}, ""},
        {{"-m", ""}, ""},
        {{"-r"}, "rfc "},
        // Unknown words, combined options and attached values change nothing.
        {{"-x", "hello", "-tw", "-u514", "--m", "-mx", "m"}, ""},
        {{"-?"
          "x",
          "-/"},
         ""},
        // Bytes that fold into letters only in other encodings do not match.
        {{"\xAD"
          "m",
          "x"},
         ""},
    };
    for (const Row& row : rows) {
        FakePlatform platform;
        Args args(row.args);
        SendSettings settings;
        EXPECT_TRUE(scan_arguments(args.count(), args.vector(), &settings, platform));
        EXPECT_EQ(describe(settings), row.expected) << ::testing::PrintToString(row.args);
        EXPECT_EQ(platform.out, "");
    }
}

TEST(ScanArguments, ValuesReferToTheArgumentsThemselves) {
    Args args({"-m", "hello"});
    SendSettings settings;
    FakePlatform platform;
    scan_arguments(args.count(), args.vector(), &settings, platform);
    EXPECT_EQ(settings.message, args.vector()[2]);
    EXPECT_EQ(settings.host_text, kNoText);
}

TEST(ScanArguments, EmptyCommandLinePrintsTheHintsWithTheProgramName) {
    FakePlatform platform;
    char name[] = "./bin/my-vesp";
    char* vector[] = {name, nullptr};
    SendSettings settings;
    EXPECT_FALSE(scan_arguments(1, vector, &settings, platform));
    EXPECT_EQ(platform.out,
              "For usage details, try ./bin/my-vesp -?\n"
              "For software details, try ./bin/my-vesp -c\n"
              "For priority names, try ./bin/my-vesp -d\n");
}

TEST(ArgumentAt, GivesTheEmptyTextOutsideTheVector) {
    Args args({"-m", ""});
    EXPECT_STREQ(argument_at(args.count(), args.vector(), 1), "-m");
    EXPECT_EQ(argument_at(args.count(), args.vector(), 2)[0], '\0');
    EXPECT_EQ(argument_at(args.count(), args.vector(), 3), kNoText);
    EXPECT_EQ(argument_at(args.count(), args.vector(), -1), kNoText);
}

}  // namespace
}  // namespace vesp

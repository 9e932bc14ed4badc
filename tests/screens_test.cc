#include "cli/screens.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace vesp {
namespace {

TEST(Screens, EachReturnsAtOnceUnlessAskedFor) {
    FakePlatform platform;
    SendSettings settings;
    EXPECT_FALSE(show_usage(settings, platform));
    EXPECT_FALSE(show_details(settings, platform));
    EXPECT_FALSE(show_priority_names(settings, platform));
    EXPECT_EQ(platform.out, "");
    EXPECT_TRUE(platform.calls.empty());
}

TEST(Screens, UsageText) {
    FakePlatform platform;
    SendSettings settings;
    settings.want_usage = true;
    EXPECT_TRUE(show_usage(settings, platform));
    EXPECT_EQ(platform.out,
              "Usage: vesp -u <port> -h <host> -p <priority> -f <facility no> -l <level no> -F "
              "<facility name> -L <level name> -r <process name> -t -w -m \"Message to send\"\n"
              "\n"
              "<port>\t\tTarget port to send to (default is 514)\n"
              "<host>\t\tHost (or IP) to send to (default is localhost)\n"
              "<priority>\tPriority to use\n"
              "<facility no>\tFacility to use (as a value)\n"
              "<level no>\tLevel to use (as a value)\n"
              "<facility name>\tFacility to use (as a name)\n"
              "<level name>\tLevel to use (as a name)\n"
              "<process name>\tProcess name to use\n"
              "\n"
              "Set the syslog priority either -p, or -l and -f, or -L and -F. -r is used to send "
              "messages in RFC format. An originating process name is needed.\n"
              "Use TCP with -t. -w sends the message every second until a key press.\n"
              "\n"
              "Example:\n"
              "Send a TCP syslog message to host 'loghost', with priority user.notice:\n"
              "\n"
              "  vesp -t -h loghost -F user -L notice -m \"User notice message\"\n");
}

TEST(Screens, DetailsBannerLayout) {
    FakePlatform platform;
    SendSettings settings;
    settings.want_details = true;
    EXPECT_TRUE(show_details(settings, platform));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = platform.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(platform.out.substr(start, end - start));
    }
    EXPECT_EQ(start, platform.out.size()) << "the banner ends with a line feed";
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "vesp v1.2");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "A command line syslog message sender");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Web:\thttps://vesp.example.org/");
    EXPECT_EQ(lines[7], "Email:\tvesp@example.org");
    EXPECT_EQ(lines[8], "");
}

TEST(Screens, NamesTableIsPacedWithThreeDots) {
    FakePlatform platform;
    SendSettings settings;
    settings.want_names = true;
    EXPECT_TRUE(show_priority_names(settings, platform));
    const std::string first_block =
        "Facility name\tOther name\tValue |\tLevel name\tOther name\tValue\n" +
        std::string(77, '_') +
        "\n"
        "Kernel\t\tKern\t\t0\tEmergency\tEmerg\t\t0\n"
        "User\t\t\t\t1\tAlert\t\t\t\t1\n"
        "Mail\t\t\t\t2\tCritical\tCrit\t\t2\n"
        "Daemon\t\t\t\t3\tError\t\tErr\t\t3\n"
        "Auth\t\t\t\t4\tWarning\t\tWarn\t\t4\n"
        "Syslog\t\t\t\t5\tNotice\t\t\t\t5\n"
        "Lpr\t\t\t\t6\tInformation\tInfo\t\t6\n"
        "News\t\t\t\t7\tDebug\t\t\t\t7\n"
        "UUCP\t\t\t\t8\n"
        "Cron\t\t\t\t9\n"
        "System0\t\tSecurity\t10\n"
        "System1\t\tFTP\t\t11\n"
        "System2\t\tNTP\t\t12\n"
        "System3\t\tLogaudit\t13\n"
        "System4\t\tLogalert\t14\n"
        "System5\t\tClock\t\t15\n"
        "Local0\t\t\t\t16\n"
        "Local1\t\t\t\t17\n"
        "Local2\t\t\t\t18\n"
        "Local3\t\t\t\t19\n";
    EXPECT_EQ(platform.out, first_block + "..." +
                                "\nLocal4\t\t\t\t20\nLocal5\t\t\t\t21\nLocal6\t\t\t\t22\n"
                                "Local7\t\t\t\t23\n");
    // Each dot is flushed between two half-second sleeps.
    EXPECT_EQ(platform.calls,
              std::vector<std::string>({"flush_out", "sleep 500", "flush_out", "sleep 500",
                                        "sleep 500", "flush_out", "sleep 500", "sleep 500",
                                        "flush_out", "sleep 500"}));
    EXPECT_EQ(platform.out_flushed, first_block + "...");
}

}  // namespace
}  // namespace vesp

// The built binary with the long options: the exact bytes that receivers on 127.0.0.1, ::1
// and Unix sockets in a temporary folder get, for every form and framing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

enum class Where { kIpv4, kIpv6, kUnix };

// A receiver of one family and type, with the vesp arguments that reach it.
class Receiver {
  public:
    Receiver(Where where, int type) : type_(type) {
        if (where == Where::kUnix) {
            char folder[] = "/tmp/vesp-unix-XXXXXX";
            if (mkdtemp(folder) == nullptr) {
                std::abort();
            }
            folder_ = folder;
            path_ = folder_ + "/log.sock";
            fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
            if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::abort();
            }
            args_ = {"--socket", path_};
        } else if (where == Where::kIpv6) {
            fd_ = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
            struct sockaddr_in6 address = {};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            socklen_t length = sizeof address;
            if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                std::abort();
            }
            args_ = {"-h", "::1", "-u", std::to_string(ntohs(address.sin6_port))};
        } else {
            uint16_t port = 0;
            fd_ = bind_loopback(type, &port);
            args_ = {"-h", "127.0.0.1", "-u", std::to_string(port)};
        }
        if (type == SOCK_STREAM) {
            listen(fd_, 4);
            args_.push_back("-t");
        }
    }
    ~Receiver() {
        ::close(fd_);
        if (!folder_.empty()) {
            unlink(path_.c_str());
            rmdir(folder_.c_str());
        }
    }

    const std::vector<std::string>& args() const { return args_; }
    const std::string& path() const { return path_; }

    // Every datagram, or the whole stream of the one connection until the peer closes.
    std::vector<std::string> received(int timeout_ms) {
        std::vector<std::string> got;
        char buffer[65536];
        if (type_ == SOCK_DGRAM) {
            while (got.size() < 16 && wait_readable(fd_, got.empty() ? timeout_ms : 100)) {
                ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n < 0) {
                    break;
                }
                got.emplace_back(buffer, static_cast<size_t>(n));
            }
            return got;
        }
        if (!wait_readable(fd_, timeout_ms)) {
            return got;
        }
        int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string stream;
        const double deadline = now_seconds() + timeout_ms / 1000.0;
        while (now_seconds() < deadline && wait_readable(connection, 200)) {
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            stream.append(buffer, static_cast<size_t>(n));
        }
        ::close(connection);
        got.push_back(stream);
        return got;
    }

  private:
    int type_;
    int fd_ = -1;
    std::string folder_;
    std::string path_;
    std::vector<std::string> args_;
};

TEST(Destinations, ExactBytesForEachFormFramingAndFamily) {
    struct Row {
        Where where;
        int type;
        std::vector<std::string> args;
        std::string expected;  // a regular expression over the bytes of each datagram or stream
        size_t datagrams;
    };
    const char* stamp5424 = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+05:30)";
    const std::string host = [] {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        return std::string(name);
    }();
    const std::string rfc = std::string("<165>1 ") + stamp5424 + " " + host +
                            R"( app 42 ID47 \[ex@32473 a="b\\"c"\] hi)";
    const Row rows[] = {
        {Where::kIpv6, SOCK_DGRAM, {"-m", "hello"}, "<14>hello", 1},
        {Where::kIpv6, SOCK_STREAM, {"-m", "hello"}, "<14>hello", 1},
        {Where::kIpv6,
         SOCK_STREAM,
         {"-r", "app", "-m", "m", "--framing", "lf"},
         R"(<14>[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d )" + host + " app m\n",
         1},
        {Where::kIpv4, SOCK_STREAM, {"-m", "hello", "--framing", "octet"}, "9 <14>hello", 1},
        {Where::kIpv4,
         SOCK_DGRAM,
         {"--rfc5424", "-p", "165", "-r", "app", "--procid", "42", "--msgid", "ID47", "--sd",
          R"([ex@32473 a="b\"c"])", "-m", "hi"},
         rfc,
         1},
        {Where::kIpv6,
         SOCK_STREAM,
         {"--rfc5424", "-p", "165", "-r", "app", "--procid=42", "--msgid=ID47",
          R"(--sd=[ex@32473 a="b\"c"])", "-m", "hi", "--framing", "octet"},
         "\\d+ " + rfc,
         1},
        {Where::kUnix, SOCK_DGRAM, {"-m", "hello"}, "<14>hello", 1},
        {Where::kUnix, SOCK_STREAM, {"-m", "hello", "--framing", "lf"}, "<14>hello\n", 1},
        {Where::kUnix, SOCK_DGRAM, {"-m", "hello", "--framing", "octet"}, "9 <14>hello", 1},
    };
    for (const Row& row : rows) {
        Receiver receiver(row.where, row.type);
        RunOptions options;
        options.args = row.args;
        options.args.insert(options.args.end(), receiver.args().begin(), receiver.args().end());
        options.environment = {"TZ=IST-5:30"};
        BinaryProcess process(options);
        std::vector<std::string> got = receiver.received(3000);
        RunResult result = process.finish();
        const std::string where = ::testing::PrintToString(options.args);
        EXPECT_EQ(result.exit_code, 0) << where << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "") << where;
        ASSERT_EQ(got.size(), row.datagrams) << where;
        for (const std::string& bytes : got) {
            EXPECT_TRUE(std::regex_match(bytes, std::regex(row.expected))) << where << bytes;
        }
    }
}

TEST(Destinations, RepeatOverFramedStreamsKeepsEachRecordApart) {
    const struct {
        const char* framing;
        const char* copy;
    } rows[] = {{"lf", "<14>tick\n"}, {"octet", "8 <14>tick"}};
    for (const auto& row : rows) {
        Receiver receiver(Where::kIpv6, SOCK_STREAM);
        RunOptions options;
        options.args = {"-w", "-m", "tick", "--framing", row.framing};
        options.args.insert(options.args.end(), receiver.args().begin(), receiver.args().end());
        BinaryProcess process(options);
        usleep(2500 * 1000);
        process.signal(SIGTERM);
        std::vector<std::string> got = receiver.received(3000);
        process.finish();
        ASSERT_EQ(got.size(), 1u);
        std::string three;
        for (int i = 0; i < 3; ++i) {
            three += row.copy;
        }
        EXPECT_EQ(got[0], three) << row.framing;
    }
}

TEST(Destinations, FailuresNameTheDestinationInItsOwnForm) {
    Receiver gone(Where::kUnix, SOCK_STREAM);
    const std::string missing = gone.path() + ".missing";
    uint16_t closed = 0;
    int closed_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(closed_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    closed = ntohs(address.sin6_port);
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {{"--socket", missing, "-m", "x"},
         100,
         "Connect() failed: error 2\nAttempted socket " + missing + ".\n",
         "Error: Error opening socket.\n"},
        {{"-h", "::1", "-t", "-u", std::to_string(closed), "-m", "x"},
         100,
         "Connect() failed: error 111\nAttempted server ::1, port " + std::to_string(closed) +
             ".\n",
         "Error: Error opening socket.\n"},
        {{"-m", "x", "--framing", "lf", "--tls-typo"},
         120,
         "Unknown option --tls-typo\n",
         "Error: Unknown option.\n"},
        {{"-m", "x", "--framing", "cr"}, 123, "", "Error: Invalid framing.\n"},
        {{"--version"}, 0, "vesp " VESP_VERSION "\n", ""},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.args = row.args;
        RunResult result = run_binary(options);
        EXPECT_EQ(result.exit_code, row.code) << ::testing::PrintToString(row.args);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
    close(closed_fd);
}

}  // namespace
}  // namespace vesp

// vesp.exe and vesp-check.exe of the Windows build, run under wine as a user would run them,
// against the receivers and peers of the Linux tests on 127.0.0.1 and ::1. Where both builds
// must agree, the Linux binary's answer is the expected one, with CR LF line ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "core/result_code.h"
#include "daemon.h"
#include "loopback.h"
#include "private_resolver.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

const std::string kWineDir = VESP_WINE_DIR;
const std::string kWindowsDir = VESP_WINDOWS_DIR;

// Every line feed as CR LF: Linux output as Windows' console text would have it.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// One private wine prefix for the suite, and a wineserver kept running in it, started apart
// from every captured pipe (a wineserver that inherits one holds it open and hangs the read).
class WindowsBinary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesp-wine-XXXXXX");
        if (mkdtemp(&pattern[0]) == nullptr) {
            return;
        }
        prefix_ = new std::string(pattern);
        // The prefix is made by the first program that runs in it. With no display, the
        // console's translation of a typed character waits on a graphics driver that never
        // comes (seconds, or for good); the null driver answers at once. It counts from the
        // next start of the server.
        start_server();
        booted_ = run_wine("wineboot", {"--init"});
        bool null_driver = false;
        for (int attempt = 0; attempt < 3 && booted_ && !null_driver; ++attempt) {
            null_driver = run_wine("reg", {"add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                                           "/d", "null", "/f"});
        }
        booted_ = booted_ && null_driver;
        stop_server();
        start_server();
        // The services the first program of a session starts live on; started here, they
        // hold no pipe of a test's run. Its own status says nothing about the prefix.
        run_wine("wineboot", {});
    }

    static void TearDownTestSuite() {
        stop_server();
        if (prefix_ != nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(*prefix_, ignored);
            delete prefix_;
            prefix_ = nullptr;
        }
    }

    static void start_server() {
        server_ = fork();
        if (server_ == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("WINEPREFIX", prefix_->c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            const std::string server = kWineDir + "/wineserver64";
            execl(server.c_str(), server.c_str(), "-f", "-p", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // Ends every program of the prefix, then its server.
    static void stop_server() {
        if (server_ <= 0) {
            return;
        }
        RunOptions kill_all = wine_options("", {"-k"});
        kill_all.launcher.clear();
        kill_all.executable = kWineDir + "/wineserver64";
        run_binary(kill_all);
        int status;
        for (int waited = 0; waited < 5000 && waitpid(server_, &status, WNOHANG) == 0;
             waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(server_, &status, WNOHANG) == 0) {
            kill(server_, SIGKILL);
            waitpid(server_, &status, 0);
        }
        server_ = -1;
    }

    // Runs a program of wine itself in the prefix; true when it ended with status 0.
    static bool run_wine(const std::string& program, const Strings& args) {
        RunOptions options = wine_options("", args);
        options.executable = program;
        options.timeout_ms = 120000;
        // The programs that wine leaves running must not hold a pipe of ours.
        options.stdout_file = "/dev/null";
        options.stderr_file = "/dev/null";
        return run_binary(options).exit_code == 0;
    }

    void SetUp() override { ASSERT_TRUE(booted_) << "wine did not start in a prefix of its own"; }

    // A run of `program` (vesp.exe, vesp-check.exe) under wine.
    static RunOptions wine_options(const std::string& program, const Strings& args) {
        RunOptions options;
        options.launcher = {kWineDir + "/wine64"};
        options.executable = program.empty() ? "" : kWindowsDir + "/" + program;
        options.args = args;
        options.environment = {"WINEPREFIX=" + (prefix_ != nullptr ? *prefix_ : ""),
                               "WINEDEBUG=-all"};
        return options;
    }
    static RunResult windows(const std::string& program, const Strings& args) {
        return run_binary(wine_options(program, args));
    }
    static RunResult linux_vesp(const Strings& args) {
        RunOptions options;
        options.args = args;
        return run_binary(options);
    }

    static std::string* prefix_;
    static pid_t server_;
    static bool booted_;
};

std::string* WindowsBinary::prefix_ = nullptr;
pid_t WindowsBinary::server_ = -1;
bool WindowsBinary::booted_ = false;

// The screens, the hints and every validation failure of the original options: the same
// texts and codes as on Linux, with CR LF line ends.
TEST_F(WindowsBinary, TheOriginalOptionsPrintWhatLinuxPrintsWithCrLf) {
    const Strings rows[] = {
        {},
        {"-?"},
        {"-c"},
        {"-d"},
        {"--help"},
        {"--version"},
        {"-u", "0", "-m", "x"},
        {"-l", "8", "-m", "x"},
        {"-f", "24", "-m", "x"},
        {"-L", "loud", "-m", "x"},
        {"-F", "local9", "-m", "x"},
        {"-p", "192", "-m", "x"},
        {"-r", "a b", "-m", "x"},
        {"-h", "127.0.0.1"},
        {"-m", "x", "--framng", "lf"},
    };
    for (const Strings& args : rows) {
        const std::string where = ::testing::PrintToString(args);
        const RunResult expected = linux_vesp(args);
        const RunResult got = windows("vesp.exe", args);
        EXPECT_EQ(got.exit_code, expected.exit_code) << where;
        // The hints name the program as started: a Windows path under wine.
        std::string windows_name = "Z:" + kWindowsDir + "/vesp.exe";
        std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
        std::string out = crlf(expected.out);
        for (size_t at = out.find(VESP_BINARY); at != std::string::npos;
             at = out.find(VESP_BINARY, at + windows_name.size())) {
            out.replace(at, std::strlen(VESP_BINARY), windows_name);
        }
        EXPECT_EQ(got.out, out) << where;
        EXPECT_EQ(got.err, crlf(expected.err)) << where;
    }
}

// A TCP socket bound to 127.0.0.1 that does not listen: a connect to its port is refused.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() { close(fd_); }
    std::string port_text() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(WindowsBinary, DiagnosticsCarryWindowsErrorNumbers) {
    RefusingPort closed;
    RunResult run =
        windows("vesp.exe", {"-t", "-h", "127.0.0.1", "-u", closed.port_text(), "-m", "x"});
    EXPECT_EQ(run.exit_code, kOpenFailed);
    EXPECT_EQ(run.out, "Connect() failed: error 10061\r\nAttempted server 127.0.0.1, port " +
                           closed.port_text() + ".\r\n");
    EXPECT_EQ(run.err, std::string("Error: ") + result_message(kOpenFailed) + ".\r\n");

    // Repeat mode over UDP to a port where nothing listens: Windows reports the refusal of
    // one datagram at the next send, which fails.
    UdpReceiver gone;
    gone.close();
    run = windows("vesp.exe", {"-w", "-h", "127.0.0.1", "-u", gone.port_text(), "-m", "x"});
    EXPECT_EQ(run.exit_code, kSendFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("Error: ") + result_message(kSendFailed) + ".\r\n");

    // 11001, host not found, is the one number the lookup's diagnostic leaves out.
    const PrivateResolver hosts = PrivateResolver::hosts_file("127.0.0.1 localhost\n");
    RunOptions options = wine_options("vesp.exe", {"-h", "no-such-host.vesp.test", "-m", "x"});
    options.resolver = &hosts;
    run = run_binary(options);
    EXPECT_EQ(run.exit_code, kBadHost) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("Error: ") + result_message(kBadHost) + ".\r\n");
    // A resolver that cannot be reached gives another number, which is shown.
    const PrivateResolver no_network = PrivateResolver::no_network();
    options.resolver = &no_network;
    run = run_binary(options);
    EXPECT_EQ(run.exit_code, kBadHost) << run.err;
    EXPECT_TRUE(
        std::regex_match(run.out, std::regex("gethostbyname error 110[0-9][0-9] occurred\\.")))
        << run.out;
}

// What Windows lacks is refused with a code of its own before anything is sent.
TEST_F(WindowsBinary, LocalSocketsAndTlsAreRefused) {
    struct Row {
        Strings args;
        int code;
    };
    const Row rows[] = {
        {{"--socket", "/tmp/vesp-none", "-m", "x"}, kNoLocalSockets},
        {{"-t", "--socket", "/tmp/vesp-none", "-m", "x"}, kNoLocalSockets},
        {{"--tls", "-m", "x"}, kNoTls},
        {{"--relp", "--tls", "-m", "x"}, kNoTls},
    };
    for (const Row& row : rows) {
        const RunResult run = windows("vesp.exe", row.args);
        const std::string where = ::testing::PrintToString(row.args);
        EXPECT_EQ(run.exit_code, row.code) << where;
        EXPECT_EQ(run.err, std::string("Error: ") + result_message(row.code) + ".\r\n") << where;
    }
    for (const char* address : {"tls:0", "unix:/tmp/vesp-none", "unix-stream:/tmp/vesp-none"}) {
        const RunResult run = windows("vesp-check.exe", {"--listen", address, "--idle", "1"});
        EXPECT_EQ(run.exit_code, 64) << address;
        EXPECT_NE(run.err.find("not available"), std::string::npos) << address << run.err;
    }
}

// A UDP socket on ::1 at a port the system chose.
class Udp6Receiver {
  public:
    Udp6Receiver() {
        fd_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin6_port);
        }
    }
    ~Udp6Receiver() { close(fd_); }
    std::string port_text() const { return std::to_string(port_); }
    bool receive(std::string* datagram, int timeout_ms) {
        struct pollfd entry = {fd_, POLLIN, 0};
        if (poll(&entry, 1, timeout_ms) != 1) {
            return false;
        }
        char buffer[65536];
        const ssize_t length = recv(fd_, buffer, sizeof buffer, 0);
        if (length < 0) {
            return false;
        }
        datagram->assign(buffer, static_cast<size_t>(length));
        return true;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The record of each form as the Linux binary sends it, over UDP and TCP, IPv4 and IPv6;
// a plain run waits its second after the send.
TEST_F(WindowsBinary, RecordsGoOutAsTheLinuxBinarySendsThem) {
    const Strings forms[] = {
        {"-m", "hello"},
        {"-p", "13", "-m", "x y"},
        {"-F", "local0", "-L", "warn", "-m", "disk-full"},
        {"-f", "23", "-l", "7", "-m", "[a=b] 1"},
    };
    for (const Strings& form : forms) {
        const std::string where = ::testing::PrintToString(form);
        std::string expected, got;
        {
            UdpReceiver receiver;
            Strings args = {"-h", "127.0.0.1", "-u", receiver.port_text()};
            args.insert(args.end(), form.begin(), form.end());
            ASSERT_EQ(linux_vesp(args).exit_code, 0) << where;
            ASSERT_TRUE(receiver.receive(&expected, 5000)) << where;
            const RunResult run = windows("vesp.exe", args);
            EXPECT_EQ(run.exit_code, 0) << where << run.err;
            EXPECT_GE(run.seconds, 1.0) << where;
            ASSERT_TRUE(receiver.receive(&got, 5000)) << where;
            EXPECT_EQ(got, expected) << where;
        }
        {
            Udp6Receiver receiver;
            Strings args = {"-h", "::1", "-u", receiver.port_text()};
            args.insert(args.end(), form.begin(), form.end());
            EXPECT_EQ(windows("vesp.exe", args).exit_code, 0) << where;
            ASSERT_TRUE(receiver.receive(&got, 5000)) << where;
            EXPECT_EQ(got, expected) << where;
        }
        {
            TcpReceiver receiver;
            Strings args = {"-t", "-h", "127.0.0.1", "-u", receiver.port_text()};
            args.insert(args.end(), form.begin(), form.end());
            RunOptions options = wine_options("vesp.exe", args);
            BinaryProcess process(options);
            ASSERT_TRUE(receiver.accept_connection(10000)) << where;
            got.clear();
            EXPECT_TRUE(receiver.read_stream(&got, expected.size() + 1, 10000)) << where;
            EXPECT_EQ(process.finish().exit_code, 0) << where;
            EXPECT_EQ(got, expected) << where;
        }
    }
}

// What a receiver got from one run: the datagrams over UDP, or the stream over TCP, with the
// parts that differ from run to run (send times, time stamps, source ports) blanked.
std::vector<std::string> received(const RunOptions& base, const Strings& args, bool stream) {
    const std::regex varying(
        "(vesp1\\.[^.]+\\.[0-9]+)\\.[0-9]+\\.[0-9a-z]+|"
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[-+Z][0-9:]*|"
        "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}|"
        "(PROXY TCP4 127\\.0\\.0\\.1 127\\.0\\.0\\.1) [0-9]+ [0-9]+");
    std::vector<std::string> got;
    RunOptions options = base;
    if (stream) {
        TcpReceiver receiver;
        options.args = {"-t", "-h", "127.0.0.1", "-u", receiver.port_text()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        BinaryProcess process(options);
        std::string data;
        if (receiver.accept_connection(10000)) {
            receiver.read_stream(&data, 1u << 20, 10000);
        }
        EXPECT_EQ(process.finish().exit_code, 0) << ::testing::PrintToString(args);
        got.push_back(data);
    } else {
        UdpReceiver receiver;
        options.args = {"-h", "127.0.0.1", "-u", receiver.port_text()};
        options.args.insert(options.args.end(), args.begin(), args.end());
        EXPECT_EQ(run_binary(options).exit_code, 0) << ::testing::PrintToString(args);
        got = datagrams(receiver, 100, 1500);
    }
    for (std::string& text : got) {
        text = std::regex_replace(text, varying, "$1$2");
    }
    return got;
}

// The long options that Windows carries send what they send from Linux.
TEST_F(WindowsBinary, LongOptionsSendWhatTheLinuxBinarySends) {
    const std::string lines = *prefix_ + "/lines.txt";
    {
        std::ofstream file(lines, std::ios::binary);
        file << "first line\nsecond\n\nfourth, after an empty one\n";
    }
    const std::string stored = *prefix_ + "/stored.txt";
    {
        std::ofstream file(stored, std::ios::binary);
        file << "<13>Jan  2 10:00:00 host app: one\n<13>Jan  2 10:00:00 host app: two\n";
    }
    struct Row {
        Strings args;
        bool stream;
    };
    const Row rows[] = {
        {{"--count", "5", "--sequence", "-m", "x"}, false},
        {{"-r", "proc", "-m", "the header form"}, false},
        {{"--ipv4", "-m", "x"}, false},
        {{"--count", "6", "--size", "40-90", "--seed", "7", "-m", "x"}, false},
        {{"--count", "3", "--rate", "50", "-p", "13", "-m", "y"}, false},
        {{"--duration", "0.3", "--rate", "10", "-m", "d"}, false},
        {{"--input", lines}, false},
        {{"--replay", stored, "--speed", "max"}, false},
        {{"--rfc5424", "-r", "app", "--procid", "7", "--msgid", "M", "--sd", "[a@1 b=\"c\"]", "-m",
          "x"},
         false},
        {{"--mark", "--run-id", "win", "--count", "3", "-m", "x"}, false},
        {{"--mark", "--run-id", "win", "--segment", "1/2", "--count", "6", "-m", "x"}, false},
        {{"--count", "3", "--framing", "octet", "-m", "z"}, true},
        {{"--count", "3", "--sequence", "-m", "lf by default"}, true},
        {{"--proxy-protocol", "v1", "-m", "behind a proxy"}, true},
    };
    for (const Row& row : rows) {
        const std::string where = ::testing::PrintToString(row.args);
        const std::vector<std::string> expected = received(RunOptions{}, row.args, row.stream);
        ASSERT_FALSE(expected.empty()) << where;
        EXPECT_EQ(received(wine_options("vesp.exe", {}), row.args, row.stream), expected) << where;
    }
}

// RELP from vesp.exe to a private rsyslogd: every record acknowledged and stored once.
TEST_F(WindowsBinary, RelpRecordsReachRsyslogAcknowledged) {
    const std::string program = find_program("rsyslogd");
    ASSERT_FALSE(program.empty()) << "rsyslogd is needed (Debian: rsyslog, rsyslog-relp)";
    TempFolder folder("vesp-windows-relp");
    ASSERT_FALSE(folder.path().empty());
    const std::string stored = folder.path() + "/stored.log";
    Daemon daemon;
    uint16_t port = 0;
    const bool ready = start_until_ready(
        daemon,
        [&] {
            port = free_port(AF_INET, SOCK_STREAM);
            std::ofstream conf(folder.path() + "/rsyslog.conf");
            conf << "global(workDirectory=\"" << folder.path() << "\")\n"
                 << "module(load=\"imrelp\")\n"
                 << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << port << "\")\n"
                 << "template(name=\"message\" type=\"string\" string=\"%rawmsg%\\n\")\n"
                 << "action(type=\"omfile\" file=\"" << stored << "\" template=\"message\")\n";
            conf.close();
            daemon.start(
                receiver_command(true, program, folder.path() + "/rsyslog.conf", folder.path()), {},
                folder.path() + "/daemon.log");
        },
        [&] { return listening("/proc/net/tcp", port); }, 3, 10000);
    ASSERT_TRUE(ready) << read_file(folder.path() + "/daemon.log");
    const RunResult run =
        windows("vesp.exe", {"--relp", "-h", "127.0.0.1", "-u", std::to_string(port), "--count",
                             "500", "--sequence", "--stats", "-m", "relp"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("acknowledged: 500,"), std::string::npos) << run.out;
    std::string expected;
    for (int i = 1; i <= 500; ++i) {
        expected += "<14>" + std::to_string(i) + " relp\n";
    }
    EXPECT_TRUE(wait_until([&] { return read_file(stored).size() >= expected.size(); }, 10000));
    EXPECT_EQ(read_file(stored), expected);
}

// A TCP peer on 127.0.0.1 that resets its first connection after `first_bytes` and reads the
// second one to its end: a receiver that went away in the middle of a run.
class ResettingPeer {
  public:
    explicit ResettingPeer(size_t first_bytes) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<struct sockaddr*>(&address), size) != 0 ||
            getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &size) != 0 ||
            listen(listener_, 4) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, first_bytes] {
            std::string first;
            read_connection(first_bytes, true, &first);
            read_connection(SIZE_MAX, false, &second_);
        });
    }
    ~ResettingPeer() {
        finish();
        close(listener_);
    }
    std::string port_text() const { return std::to_string(port_); }
    // What the second connection carried, once it ended (or 20 s passed).
    const std::string& finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return second_;
    }

  private:
    void read_connection(size_t most, bool reset, std::string* data) {
        struct pollfd entry = {listener_, POLLIN, 0};
        if (poll(&entry, 1, 20000) != 1) {
            return;
        }
        const int connection = accept(listener_, nullptr, nullptr);
        for (int looks = 0; looks < 2000 && data->size() < most; ++looks) {
            struct pollfd readable = {connection, POLLIN, 0};
            if (poll(&readable, 1, 10) != 1) {
                continue;
            }
            char buffer[4096];
            const size_t want = std::min(sizeof buffer, most - data->size());
            const ssize_t length = recv(connection, buffer, want, 0);
            if (length <= 0) {
                break;
            }
            data->append(buffer, static_cast<size_t>(length));
        }
        if (reset) {
            // A reset, not an orderly end: what the sender wrote after is lost for good.
            struct linger abort = {1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(connection);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::string second_;
};

// Windows does not say what its peer acknowledged: with --reconnect, every record written on
// the lost connection is in doubt, from its first on, and the run ends with 164.
TEST_F(WindowsBinary, AReconnectCountsTheWholeLostConnectionInDoubt) {
    ResettingPeer peer(300);
    const RunResult run = windows(
        "vesp.exe", {"-t", "-h", "127.0.0.1", "-u", peer.port_text(), "--reconnect", "--count",
                     "2000", "--rate", "2000", "--sequence", "--stats", "-m", "r"});
    EXPECT_EQ(run.exit_code, kRecordsInDoubt) << run.out << run.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.out, found,
                                  std::regex("in doubt: ([0-9]+) \\(records 1 to ([0-9]+)\\)")))
        << run.out;
    EXPECT_EQ(found[1], found[2]);
    // The second connection starts right after the last record in doubt.
    const std::string second = peer.finish();
    EXPECT_EQ(second.rfind("<14>" + std::to_string(std::stoi(found[2]) + 1) + " r\n", 0), 0u)
        << second.substr(0, 40);
}

// The time zone comes from TZ as on Linux, through the Win32 zone functions.
TEST_F(WindowsBinary, TheRfc5424TimestampHasTheOffsetOfTz) {
    for (const auto& [zone, offset] : {std::pair<std::string, std::string>{"UTC", "\\+00:00"},
                                       {"Asia/Kolkata", "\\+05:30"},
                                       {"America/St_Johns", "-0[23]:30"}}) {
        UdpReceiver receiver;
        RunOptions options = wine_options(
            "vesp.exe", {"-h", "127.0.0.1", "-u", receiver.port_text(), "--rfc5424", "-m", "x"});
        options.environment.push_back("TZ=" + zone);
        EXPECT_EQ(run_binary(options).exit_code, 0) << zone;
        std::string record;
        ASSERT_TRUE(receiver.receive(&record, 5000)) << zone;
        EXPECT_TRUE(std::regex_search(
            record,
            std::regex("^<14>1 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}" + offset + " ")))
            << zone << ": " << record;
    }
}

// Many records over one TCP connection arrive whole and in order, and the statistics are
// console text.
TEST_F(WindowsBinary, ManyRecordsOverTcpArriveInOrder) {
    TcpReceiver receiver;
    RunOptions options =
        wine_options("vesp.exe", {"-t", "-h", "127.0.0.1", "-u", receiver.port_text(), "--count",
                                  "2000", "--sequence", "--framing", "lf", "--stats", "-m", "m"});
    BinaryProcess process(options);
    ASSERT_TRUE(receiver.accept_connection(10000));
    std::string data;
    receiver.read_stream(&data, 1u << 20, 20000);
    const RunResult run = process.finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string expected;
    for (int i = 1; i <= 2000; ++i) {
        expected += "<14>" + std::to_string(i) + " m\n";
    }
    EXPECT_EQ(data, expected);
    EXPECT_NE(run.out.find("2000"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.find("\r\n") + 1) << run.out;
}

// The statistics as JSON: on standard output as console text, in --stats-file as the bytes
// of the Linux build's file, with the same keys.
TEST_F(WindowsBinary, TheStatisticsAsJsonOnTheConsoleAndInAFile) {
    const std::regex numbers("[0-9.]+");
    std::string files[2];
    for (int windows_build = 0; windows_build < 2; ++windows_build) {
        UdpReceiver receiver;
        files[windows_build] = *prefix_ + "/stats-" + std::to_string(windows_build) + ".json";
        const Strings args = {"-h",
                              "127.0.0.1",
                              "-u",
                              receiver.port_text(),
                              "--count",
                              "3",
                              "--stats-format",
                              "json",
                              "--stats-file",
                              files[windows_build],
                              "-m",
                              "x"};
        const RunResult run = windows_build ? windows("vesp.exe", args) : linux_vesp(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("\"sent\":3,"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.size() >= 2 && run.out.compare(run.out.size() - 2, 2, "\r\n") == 0,
                  windows_build == 1)
            << run.out;
    }
    const std::string linux_file = read_file(files[0]);
    const std::string windows_file = read_file(files[1]);
    EXPECT_NE(windows_file.find("\"sent\":3,"), std::string::npos) << windows_file;
    EXPECT_EQ(std::regex_replace(windows_file, numbers, "N"),
              std::regex_replace(linux_file, numbers, "N"));
}

// A statistics file that is the input itself, by its path or a hard link, is refused by its
// volume and file index before anything is emptied.
TEST_F(WindowsBinary, AStatisticsFileThatIsTheInputIsRefused) {
    const std::string input = *prefix_ + "/records.txt";
    std::ofstream(input, std::ios::binary) << "a\nb\n";
    const std::string link_path = *prefix_ + "/linked.txt";
    ASSERT_EQ(link(input.c_str(), link_path.c_str()), 0);
    for (const std::string& stats : {input, link_path}) {
        const RunResult run = windows(
            "vesp.exe", {"-h", "127.0.0.1", "-u", "9", "--input", input, "--stats-file", stats});
        EXPECT_EQ(run.exit_code, 191) << run.err;
        EXPECT_EQ(run.out,
                  "Cannot write statistics file " + stats + ": it is the file of --input\r\n");
        EXPECT_EQ(read_file(input), "a\nb\n");
    }
}

// Waits for vesp-check to say which port it listens on; 0 when it did not within the time.
uint16_t picked_port(const std::string& file, int timeout_ms) {
    const std::regex line("listening on (udp|tcp):127\\.0\\.0\\.1:([0-9]+)");
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch found;
        const std::string all = text.str();
        if (std::regex_search(all, found, line)) {
            return static_cast<uint16_t>(std::stoi(found[2]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// vesp-check.exe listens on UDP and TCP for marked records from the Linux sender, and the
// Linux vesp-check takes those of vesp.exe over many TCP connections.
TEST_F(WindowsBinary, MarkedRunsAreCheckedAcrossTheTwoBuilds) {
    const std::filesystem::path folder = *prefix_;
    for (const std::string kind : {"udp", "tcp"}) {
        const std::string out = (folder / ("check-" + kind + ".out")).string();
        RunOptions check = wine_options(
            "vesp-check.exe", {"--listen", kind + ":0", "--expect", "300", "--idle", "10"});
        check.stdout_file = out;
        check.stderr_to_stdout = true;
        check.timeout_ms = 30000;
        BinaryProcess checker(check);
        const uint16_t port = picked_port(out, 20000);
        ASSERT_NE(port, 0) << kind;
        Strings send = {"-h",     "127.0.0.1", "-u",  std::to_string(port),
                        "--mark", "--count",   "300", "--rate",
                        "3000",   "-m",        "r"};
        if (kind == "tcp") {
            send.insert(send.end(), {"-t", "--framing", "lf"});
        }
        EXPECT_EQ(linux_vesp(send).exit_code, 0) << kind;
        EXPECT_EQ(checker.finish().exit_code, 0) << kind;
    }

    RunOptions check;
    check.executable = VESP_CHECK_BINARY;
    const std::string out = (folder / "check-linux.out").string();
    check.args = {"--listen", "tcp:0", "--expect", "2000", "--idle", "10"};
    check.stdout_file = out;
    check.stderr_to_stdout = true;
    check.timeout_ms = 30000;
    BinaryProcess checker(check);
    const uint16_t port = picked_port(out, 10000);
    ASSERT_NE(port, 0);
    const RunResult run = windows(
        "vesp.exe", {"-t", "-h", "127.0.0.1", "-u", std::to_string(port), "--mark", "--framing",
                     "lf", "--connections", "4", "--count", "2000", "-m", "r"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(checker.finish().exit_code, 0);
}

// vesp-check.exe reads a stored file as the Linux vesp-check does.
TEST_F(WindowsBinary, TheCheckOfAFileIsTheLinuxOneWithCrLf) {
    UdpReceiver receiver;
    ASSERT_EQ(linux_vesp({"-h", "127.0.0.1", "-u", receiver.port_text(), "--mark", "--run-id",
                          "win", "--count", "50", "-m", "r"})
                  .exit_code,
              0);
    std::vector<std::string> lines = datagrams(receiver, 50, 2000);
    ASSERT_EQ(lines.size(), 50u);
    // Records 10 and 11 lost, 20 twice.
    lines.erase(lines.begin() + 9, lines.begin() + 11);
    lines.push_back(lines[17]);
    const std::string file = *prefix_ + "/stored.log";
    {
        std::ofstream stored(file, std::ios::binary);
        for (const std::string& line : lines) {
            stored << line << "\n";
        }
    }
    RunOptions linux_check;
    linux_check.executable = VESP_CHECK_BINARY;
    linux_check.args = {"--expect", "50", file};
    const RunResult expected = run_binary(linux_check);
    EXPECT_EQ(expected.exit_code, 3);
    const RunResult got = windows("vesp-check.exe", {"--expect", "50", file});
    EXPECT_EQ(got.exit_code, expected.exit_code);
    // The delays are the reader's own moment minus the send time: they differ between runs.
    const std::regex delays("(delay[^\\n]*)");
    EXPECT_EQ(std::regex_replace(got.out, delays, ""),
              std::regex_replace(crlf(expected.out), delays, ""));
}

// vesp-check.exe --follow reads a file as it grows and across its rotation by rename.
TEST_F(WindowsBinary, TheCheckFollowsAFileThatGrowsAndIsRotated) {
    UdpReceiver receiver;
    ASSERT_EQ(linux_vesp({"-h", "127.0.0.1", "-u", receiver.port_text(), "--mark", "--run-id",
                          "follow", "--count", "30", "-m", "r"})
                  .exit_code,
              0);
    const std::vector<std::string> lines = datagrams(receiver, 30, 2000);
    ASSERT_EQ(lines.size(), 30u);
    const std::string file = *prefix_ + "/followed.log";
    const auto append = [&](size_t from, size_t to) {
        std::ofstream stored(file, std::ios::binary | std::ios::app);
        for (size_t i = from; i < to; ++i) {
            stored << lines[i] << "\n";
        }
    };
    append(0, 10);
    RunOptions options =
        wine_options("vesp-check.exe", {"--follow", "--idle", "10", "--expect", "30", file});
    options.timeout_ms = 30000;
    BinaryProcess check(options);
    // The file is open in the check before it grows and moves (wine runs the program in the
    // process it was started as).
    const auto holds_file = [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(check.pid()) + "/fd", error)) {
            if (std::filesystem::read_symlink(entry.path(), error) == file) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until(holds_file, 10000));
    append(10, 20);
    // A moment for the check to read the growth before the rename; what it has not read by
    // then it reads from the renamed file, which it reads on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::filesystem::rename(file, file + ".1");
    append(20, 30);
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_LT(result.seconds, 25) << "ended by its idle time";
    EXPECT_NE(result.out.find("received    30\r\n"), std::string::npos) << result.out;
}

// A run of vesp.exe on a pseudo-terminal of its own, which wine makes its console.
class ConsoleRun {
  public:
    ConsoleRun(const std::string& prefix, const Strings& args) {
        strings_ = {kWineDir + "/wine64", kWindowsDir + "/vesp.exe"};
        strings_.insert(strings_.end(), args.begin(), args.end());
        environment_ = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"};
        std::vector<char*> argv;
        for (std::string& text : strings_) {
            argv.push_back(&text[0]);
        }
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (std::string& setting : environment_) {
                putenv(&setting[0]);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (master_ >= 0) {
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~ConsoleRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }
    bool type(const std::string& keys) {
        return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Waits up to `timeout_ms` for the end, keeping what the terminal shows; the exit status,
    // or -1 when it still runs.
    int wait_end(int timeout_ms) {
        for (int waited = 0; waited <= timeout_ms && !ended_; waited += 20) {
            char buffer[256];
            const ssize_t length = read(master_, buffer, sizeof buffer);
            if (length > 0) {
                shown_.append(buffer, static_cast<size_t>(length));
            }
            ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
            if (!ended_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const std::string& shown() const { return shown_; }

  private:
    std::vector<std::string> strings_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string shown_;
};

// On the console, a key ends repeat mode right after the next send, unechoed; an arrow key
// counts as one key.
TEST_F(WindowsBinary, AKeyOnTheConsoleEndsRepeatModeRightAfterASend) {
    for (const std::string key : {"x", "\x1b[A"}) {
        const std::string where = ::testing::PrintToString(key);
        UdpReceiver receiver;
        ConsoleRun run(*prefix_, {"-w", "-h", "127.0.0.1", "-u", receiver.port_text(), "-m", "k"});
        ASSERT_TRUE(run.started());
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 10000)) << where << " first send";
        ASSERT_TRUE(receiver.receive(&datagram, 3000)) << where << " second send";
        ASSERT_TRUE(run.type(key));
        // The key is seen right after a send: the one just made if the key came before its
        // look, else the next one, about a second later; then the run ends at once.
        EXPECT_EQ(run.wait_end(3500), 0) << where << " the key ends the run after a send";
        EXPECT_LE(datagrams(receiver, 5, 1500).size(), 1u) << where << " sends after the key";
        EXPECT_EQ(run.shown().find(key.back()), std::string::npos)
            << where << " the key is not echoed: " << run.shown();
    }
}

// Without any console, repeat mode runs until stopped from outside.
TEST_F(WindowsBinary, WithoutAConsoleRepeatModeRunsUntilStopped) {
    UdpReceiver receiver;
    RunOptions options =
        wine_options("vesp.exe", {"-w", "-h", "127.0.0.1", "-u", receiver.port_text(), "-m", "k"});
    BinaryProcess process(options);
    EXPECT_EQ(datagrams(receiver, 3, 3000).size(), 3u);
    process.signal(SIGKILL);
    EXPECT_EQ(process.finish().term_signal, SIGKILL) << "still running after three sends";
}

}  // namespace
}  // namespace vesp

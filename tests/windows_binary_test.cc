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
        booted_ = run_wine("wineboot", {"--init"}) &&
                  run_wine("reg", {"add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d",
                                   "null", "/f"});
        stop_server();
        start_server();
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
TEST_F(WindowsBinary, AKeyOnTheConsoleEndsRepeatModeAfterTheNextSend) {
    for (const std::string key : {"x", "\x1b[A"}) {
        const std::string where = ::testing::PrintToString(key);
        UdpReceiver receiver;
        ConsoleRun run(*prefix_, {"-w", "-h", "127.0.0.1", "-u", receiver.port_text(), "-m", "k"});
        ASSERT_TRUE(run.started());
        std::string datagram;
        ASSERT_TRUE(receiver.receive(&datagram, 10000)) << where << " first send";
        ASSERT_TRUE(receiver.receive(&datagram, 3000)) << where << " second send";
        ASSERT_TRUE(run.type(key));
        EXPECT_TRUE(receiver.receive(&datagram, 3000)) << where << " the send after the key";
        EXPECT_EQ(run.wait_end(1000), 0) << where << " the key ends the run after that send";
        EXPECT_EQ(datagrams(receiver, 5, 1500).size(), 0u) << where << " sends after the key";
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

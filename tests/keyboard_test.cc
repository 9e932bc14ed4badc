// The keyboard as a person at a terminal meets it: the built binary runs on a pseudo-terminal,
// sends to a UDP receiver on 127.0.0.1, and the test types on the master side. Every wait is
// bounded, and whatever is still running when a test ends is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "loopback.h"
#include "name_server.h"
#include "private_resolver.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// A forked child starts from the test's signal state; the tool must meet the defaults a shell
// would give it, or a stop by SIGTTOU could not happen at all.
void reset_signals() {
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            signal(number, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ctrl-\ would otherwise leave a core file behind.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// The argument vector of the binary, built before fork so the child only calls execv.
class Command {
  public:
    explicit Command(const std::vector<std::string>& arguments) : strings_(arguments) {
        strings_.insert(strings_.begin(), VESP_BINARY);
        for (std::string& text : strings_) {
            pointers_.push_back(&text[0]);
        }
        pointers_.push_back(nullptr);
    }
    [[noreturn]] void exec() {
        execv(pointers_[0], pointers_.data());
        _exit(127);
    }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// A UDP socket on 127.0.0.1 at a port the system chose; notes when each datagram came.
class Receiver {
  public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr*>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no UDP receiver on 127.0.0.1: " << std::strerror(errno);
            close_now();
            return;
        }
        port_ = std::to_string(ntohs(address.sin_port));
    }
    ~Receiver() { close_now(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    int fd() const { return fd_; }
    const std::string& port() const { return port_; }
    size_t count() const { return payloads.size(); }
    // Makes the next sends to this port fail the way a receiver that went away does.
    void close_now() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    void take_waiting() {
        char buffer[2048];
        ssize_t length;
        while (fd_ >= 0 && (length = recv(fd_, buffer, sizeof buffer, 0)) >= 0) {
            payloads.emplace_back(buffer, static_cast<size_t>(length));
            arrivals.push_back(Clock::now());
        }
    }

    std::vector<std::string> payloads;
    std::vector<Clock::time_point> arrivals;

  private:
    int fd_ = -1;
    std::string port_ = "0";
};

// Where the tool runs, the way a shell with job control starts a command.
// kSessionLeader: the tool itself leads the terminal's session, with no shell around it,
// as when a terminal program runs it directly; its process group is then orphaned.
enum class Job { kForeground, kBackground, kSessionLeader };

struct JobOptions {
    Job job = Job::kForeground;
    // Standard input from /dev/null: the keyboard is still the controlling terminal.
    bool stdin_null = false;
    // The exec waits for release(), so that keys can be typed before the tool starts.
    bool gated = false;
    // When the tool stops, the shell takes the terminal back, as an interactive shell does.
    bool shell_takes_terminal = false;
    // The tool starts with SIGHUP ignored, as under nohup.
    bool ignore_hangup = false;
    // Name lookups through this resolver instead of the system's.
    const vesp::PrivateResolver* resolver = nullptr;
};

// A pseudo-terminal with a small job-control shell on it. The shell is the session leader
// and reports every change of the tool's state (stops included) through a pipe, since only
// a parent can see them; with Job::kSessionLeader there is no shell and the test waits for
// the tool itself. The test keeps the slave open as well, to read the terminal modes and
// the input that is still queued.
class PtyJob {
  public:
    PtyJob() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, slave_name_, sizeof slave_name_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = open(slave_name_, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            ADD_FAILURE() << "cannot open " << slave_name_;
            return;
        }
        // Without ECHOCTL a typed byte echoes as itself, so the echo shows when a whole key
        // typed ahead has reached the terminal.
        struct termios modes;
        tcgetattr(slave_, &modes);
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        tcsetattr(slave_, TCSANOW, &modes);
    }

    ~PtyJob() {
        if (vesp_ > 0 && !ended_) {
            kill(vesp_, SIGKILL);
            if (direct_) {
                int status;
                waitpid(vesp_, &status, 0);
            }
        }
        if (shell_ > 0) {
            // The shell ends once it has reported the tool's end; give it a moment.
            int status;
            Clock::time_point give_up = Clock::now() + std::chrono::seconds(2);
            while (waitpid(shell_, &status, WNOHANG) == 0 && Clock::now() < give_up) {
                usleep(10000);
            }
            if (waitpid(shell_, &status, WNOHANG) == 0) {
                kill(shell_, SIGKILL);
                waitpid(shell_, &status, 0);
            }
        }
        for (int fd : {master_, slave_, report_, gate_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    PtyJob(const PtyJob&) = delete;
    PtyJob& operator=(const PtyJob&) = delete;

    // Starts the tool with `arguments`; false when the job could not be set up.
    bool start(const std::vector<std::string>& arguments, const JobOptions& options) {
        if (slave_ < 0) {
            return false;
        }
        Command command(arguments);
        int report[2];
        int gate[2] = {-1, -1};
        if (pipe2(report, O_CLOEXEC) != 0 || (options.gated && pipe2(gate, O_CLOEXEC) != 0)) {
            return false;
        }
        if (options.job == Job::kSessionLeader) {
            close(report[0]);
            close(report[1]);
            vesp_ = fork();
            if (vesp_ == 0) {
                run_session_leader(command, options, gate[0]);
            }
            if (gate[0] >= 0) {
                close(gate[0]);
            }
            gate_ = gate[1];
            direct_ = vesp_ > 0;
            return direct_;
        }
        shell_ = fork();
        if (shell_ == 0) {
            run_shell(command, options, report[1], gate[0]);
        }
        close(report[1]);
        if (gate[0] >= 0) {
            close(gate[0]);
        }
        report_ = report[0];
        gate_ = gate[1];
        if (shell_ < 0) {
            return false;
        }
        // The shell's first word is the tool's process id.
        if (!wait_readable(report_, 2000) || read(report_, &vesp_, sizeof vesp_) != sizeof vesp_) {
            vesp_ = -1;
            return false;
        }
        return true;
    }

    // Lets a gated job exec the tool.
    void release() {
        if (gate_ >= 0) {
            EXPECT_EQ(write(gate_, "go", 1), 1);
            close(gate_);
            gate_ = -1;
        }
    }

    // Closes the terminal's master side, as a terminal window that is closed does.
    void hang_up() {
        for (int* fd : {&master_, &slave_}) {
            close(*fd);
            *fd = -1;
        }
    }

    // Types on the keyboard while the tool runs.
    void type(const std::string& bytes) {
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Types before the tool starts and waits until the terminal has echoed every byte, which
    // means all of them are queued for the next reader. True when the echo came.
    bool type_ahead(const std::string& bytes) {
        size_t before = screen.size();
        type(bytes);
        return pump_until(nullptr, 2000, [&] { return screen.substr(before) == bytes; });
    }

    // Watches the receiver, the screen and the tool until `done` holds or `timeout_ms` passed;
    // returns whether `done` held.
    bool pump_until(Receiver* receiver, int timeout_ms, const std::function<bool()>& done) {
        Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (done()) {
                return true;
            }
            long left = ms_between(Clock::now(), give_up);
            if (left <= 0) {
                return false;
            }
            struct pollfd entries[3] = {{master_, POLLIN, 0},
                                        {report_, POLLIN, 0},
                                        {receiver != nullptr ? receiver->fd() : -1, POLLIN, 0}};
            poll(entries, 3, static_cast<int>(left < 50 ? left : 50));
            take_screen();
            take_reports();
            if (receiver != nullptr) {
                receiver->take_waiting();
            }
        }
    }

    // Lets output that is still on its way to the master arrive.
    void settle() {
        pump_until(nullptr, 150, [] { return false; });
    }

    struct termios modes() const {
        struct termios now;
        std::memset(&now, 0, sizeof now);
        EXPECT_EQ(tcgetattr(slave_, &now), 0);
        return now;
    }

    void set_modes(const struct termios& modes) {
        EXPECT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    }

    // The input still queued on the terminal, for whoever reads it next. Call after the end:
    // it switches the terminal to single keys so that a line without Enter can be read.
    std::string leftover() {
        struct termios raw = modes();
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        EXPECT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
        std::string left;
        char buffer[64];
        ssize_t length;
        while (wait_readable(slave_, 200) && (length = read(slave_, buffer, sizeof buffer)) > 0) {
            left.append(buffer, static_cast<size_t>(length));
        }
        return left;
    }

    int master() const { return master_; }
    pid_t vesp() const { return vesp_; }
    bool ended() const { return ended_; }
    // The wait status of the end.
    int status() const { return status_; }
    bool stopped() const { return stops_ > 0; }
    int stops() const { return stops_; }
    int stop_signal() const { return stop_signal_; }
    Clock::time_point end_time() const { return end_time_; }

    // Everything the master side read: the tool's output and the terminal's echo.
    std::string screen;

  private:
    static bool wait_readable(int fd, int milliseconds) {
        struct pollfd entry = {fd, POLLIN, 0};
        return poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN) != 0;
    }

    void take_screen() {
        char buffer[256];
        ssize_t length;
        while ((length = read(master_, buffer, sizeof buffer)) > 0) {
            screen.append(buffer, static_cast<size_t>(length));
        }
    }

    void take_reports() {
        int status;
        while (!ended_ && (direct_ ? waitpid(vesp_, &status, WNOHANG | WUNTRACED) > 0
                                   : wait_readable(report_, 0) &&
                                         read(report_, &status, sizeof status) == sizeof status)) {
            if (WIFSTOPPED(status)) {
                ++stops_;
                stop_signal_ = WSTOPSIG(status);
            } else {
                ended_ = true;
                status_ = status;
                end_time_ = Clock::now();
            }
        }
    }

    // Keeps no copy of the test's descriptors: the receiver's socket must really close when
    // the test closes it, and the master must not outlive the test.
    static void close_inherited(int keep, int also_keep) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keep && fd != also_keep) {
                close(fd);
            }
        }
    }

    // A new session with the slave as its controlling terminal; the caller leads it and is
    // in its foreground.
    int open_session() {
        if (setsid() < 0) {
            _exit(126);
        }
        int terminal = open(slave_name_, O_RDWR | O_NOCTTY);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) {
            _exit(126);
        }
        return terminal;
    }

    [[noreturn]] void run_session_leader(Command& command, const JobOptions& options, int gate) {
        reset_signals();
        close_inherited(gate, -1);
        int terminal = open_session();
        dup2(options.stdin_null ? open("/dev/null", O_RDONLY) : terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        char go;
        if (options.gated && read(gate, &go, 1) != 1) {
            _exit(127);
        }
        command.exec();
    }

    // The forked shell: a session on the slave, the tool as a job of its own, and a report
    // of every state change of that job. Never returns.
    [[noreturn]] void run_shell(Command& command, const JobOptions& options, int report, int gate) {
        reset_signals();
        // A shell left behind by a failed test goes away by itself.
        alarm(20);
        close_inherited(report, gate);
        int terminal = open_session();
        pid_t tool = fork();
        if (tool == 0) {
            setpgid(0, 0);
            if (options.job == Job::kForeground) {
                // What a shell does for a foreground job; the child is not in the
                // foreground yet, so it must not be stopped for asking.
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(terminal, getpid());
                signal(SIGTTOU, SIG_DFL);
            }
            if (options.ignore_hangup) {
                signal(SIGHUP, SIG_IGN);
            }
            int input = options.stdin_null ? open("/dev/null", O_RDONLY) : terminal;
            dup2(input, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            char go;
            if (options.gated && read(gate, &go, 1) != 1) {
                _exit(127);
            }
            if (options.resolver != nullptr && !options.resolver->enter()) {
                _exit(125);
            }
            command.exec();
        }
        if (tool < 0) {
            _exit(126);
        }
        setpgid(tool, tool);
        // Taking the terminal back from the background must not stop the shell itself.
        signal(SIGTTOU, SIG_IGN);
        if (write(report, &tool, sizeof tool) != sizeof tool) {
            _exit(126);
        }
        for (;;) {
            int status;
            pid_t result = waitpid(tool, &status, WUNTRACED);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result < 0) {
                _exit(126);
            }
            if (WIFSTOPPED(status) && options.shell_takes_terminal) {
                tcsetpgrp(terminal, getpgrp());
            }
            if (write(report, &status, sizeof status) != sizeof status) {
                _exit(126);
            }
            if (!WIFSTOPPED(status)) {
                _exit(0);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    char slave_name_[128] = {};
    pid_t shell_ = -1;
    pid_t vesp_ = -1;
    int report_ = -1;
    int gate_ = -1;
    bool ended_ = false;
    bool direct_ = false;
    int stops_ = 0;
    int stop_signal_ = 0;
    int status_ = 0;
    Clock::time_point end_time_;
};

bool single_keys(const struct termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0;
}

void expect_same_modes(const struct termios& before, const struct termios& after) {
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killed_by(int status, int number) {
    return WIFSIGNALED(status) && WTERMSIG(status) == number;
}

// No sleep after the send that found the key: the process is gone within a moment, far
// inside the one second a sleep would take.
constexpr long kNoSleepMs = 400;

TEST(Keyboard, AKeyEndsRepeatModeRightAfterTheNextSend) {
    Receiver receiver;
    PtyJob job;
    JobOptions options;
    // The keyboard is the terminal even when standard input is not.
    options.stdin_null = true;
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_FALSE(job.ended());
    ASSERT_EQ(getpgid(job.vesp()), tcgetpgrp(job.master()));
    job.type("a");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    // The key is checked right after each send. It was typed after the first datagram had
    // arrived, so the check after that same send sees it only if it ran late; otherwise the
    // key waits out the sleep and the check after the second send, a second later, sees it.
    // A third send would need the byte to take a whole second to reach the terminal.
    EXPECT_GE(receiver.count(), 1u);
    EXPECT_LE(receiver.count(), 2u);
    EXPECT_LT(ms_between(receiver.arrivals.back(), job.end_time()), kNoSleepMs);
    for (const std::string& payload : receiver.payloads) {
        EXPECT_EQ(payload, "<14>x");
    }
    job.settle();
    EXPECT_EQ(job.screen, "");
    EXPECT_EQ(job.leftover(), "");
}

TEST(Keyboard, AKeyTypedBeforeTheStartEndsAPlainRunWithoutTheSleep) {
    Receiver receiver;
    PtyJob job;
    JobOptions options;
    options.gated = true;
    ASSERT_TRUE(job.start({"-u", receiver.port(), "-m", "x"}, options));
    // Typed while the terminal still echoes lines, as at a shell prompt.
    ASSERT_TRUE(job.type_ahead("k"));
    job.release();
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    ASSERT_EQ(receiver.count(), 1u);
    EXPECT_LT(ms_between(receiver.arrivals[0], job.end_time()), kNoSleepMs);
    job.settle();
    // Only the echo from before the start; the tool printed nothing.
    EXPECT_EQ(job.screen, "k");
    EXPECT_EQ(job.leftover(), "");
}

TEST(Keyboard, WithoutAKeyAPlainRunSleepsASecondAfterItsSend) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"-u", receiver.port(), "-m", "x"}, JobOptions()));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    ASSERT_EQ(receiver.count(), 1u);
    // The gap is measured from when the test read the datagram, which may be late.
    EXPECT_GE(ms_between(receiver.arrivals[0], job.end_time()), 800);
    expect_same_modes(before, job.modes());
}

TEST(Keyboard, AKeyTypedDuringASlowNameLookupIsNotEchoedAndStillCounts) {
    // The name server of the run answers late, so the lookup holds the run before any send.
    vesp::NameServer server("127.0.0.1", 1500);
    ASSERT_TRUE(server.running()) << "no name server on 127.0.0.x port 53 (needs root)";
    const vesp::PrivateResolver resolver = vesp::PrivateResolver::name_server(server.address(), 5);
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    JobOptions options;
    options.resolver = &resolver;
    ASSERT_TRUE(job.start({"-h", "slow.vesp.test", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(server.wait_for_query(3000)) << "the run asked no name server";
    job.type("k");
    ASSERT_TRUE(job.pump_until(&receiver, 5000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    ASSERT_EQ(receiver.count(), 1u);
    EXPECT_EQ(receiver.payloads[0], "<14>x");
    // The key typed during the lookup was the key press: no sleep after the send.
    EXPECT_LT(ms_between(receiver.arrivals[0], job.end_time()), kNoSleepMs);
    job.settle();
    EXPECT_EQ(job.screen, "");
    expect_same_modes(before, job.modes());
    EXPECT_EQ(job.leftover(), "");
}

TEST(Keyboard, EachKindOfKeyPressIsConsumedWhole) {
    struct Row {
        const char* name;
        std::string typed;
        std::string left;
    };
    // The trailing "q" is a second key press: it must stay for the next reader.
    const Row rows[] = {
        {"plain letter", "aq", "q"},
        {"UTF-8, two bytes", "\xc3\xa9q", "q"},
        {"UTF-8, three bytes", "\xe2\x82\xacq", "q"},
        {"UTF-8, four bytes", "\xf0\x9f\x98\x80q", "q"},
        {"arrow up", "\x1b[Aq", "q"},
        {"F5", "\x1b[15~q", "q"},
        {"F1, application keypad", "\x1bOPq", "q"},
        {"F1, Linux console", "\x1b[[Aq", "q"},
        {"lone Escape", "\x1b", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        PtyJob job;
        JobOptions options;
        options.gated = true;
        ASSERT_TRUE(job.start({"-u", receiver.port(), "-m", "x"}, options));
        ASSERT_TRUE(job.type_ahead(row.typed));
        job.release();
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
        EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
        ASSERT_EQ(receiver.count(), 1u);
        EXPECT_LT(ms_between(receiver.arrivals[0], job.end_time()), kNoSleepMs);
        EXPECT_EQ(job.leftover(), row.left);
    }
}

TEST(Keyboard, AKeyIsNotEchoedAndAnArrowIsConsumedWhole) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_TRUE(single_keys(job.modes()));
    job.type("\x1b[Aq");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    job.settle();
    // Nothing reached the screen: no echo of the arrow or of the "q", no output.
    EXPECT_EQ(job.screen, "");
    expect_same_modes(before, job.modes());
    EXPECT_EQ(job.leftover(), "q");
}

TEST(Keyboard, CtrlSAndCtrlQAreKeysLikeAnyOther) {
    // With flow control on, the terminal takes both for itself, and Ctrl-S freezes its
    // output while the sends go on.
    struct Row {
        const char* name;
        const char* typed;
    };
    for (const Row& row : {Row{"Ctrl-S", "\x13q"}, Row{"Ctrl-Q", "\x11q"}}) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        PtyJob job;
        const struct termios before = job.modes();
        ASSERT_NE(before.c_iflag & IXON, 0u) << "the terminal starts with flow control";
        ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
        ASSERT_TRUE(single_keys(job.modes()));
        EXPECT_EQ(job.modes().c_iflag & IXON, 0u);
        job.type(row.typed);
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
        EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
        EXPECT_LT(ms_between(receiver.arrivals.back(), job.end_time()), kNoSleepMs);
        job.settle();
        EXPECT_EQ(job.screen, "");
        expect_same_modes(before, job.modes());
        // The control key was the key press; the "q" after it is left for the next reader.
        EXPECT_EQ(job.leftover(), "q");
    }
}

TEST(Keyboard, TheTerminalModesComeBackWhenASignalEndsTheRun) {
    struct Row {
        const char* name;
        const char* typed;  // nullptr: the signal is sent with kill()
        int number;
    };
    const Row rows[] = {
        {"Ctrl-C", "\x03", SIGINT},
        {"Ctrl-\\", "\x1c", SIGQUIT},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        PtyJob job;
        const struct termios before = job.modes();
        ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
        ASSERT_TRUE(single_keys(job.modes()));
        Clock::time_point sent = Clock::now();
        if (row.typed != nullptr) {
            job.type(row.typed);
        } else {
            kill(job.vesp(), row.number);
        }
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
        // At once, in the middle of the sleep, not at the next send.
        EXPECT_TRUE(killed_by(job.status(), row.number)) << job.status();
        EXPECT_LT(ms_between(sent, job.end_time()), kNoSleepMs);
        EXPECT_EQ(receiver.count(), 1u);
        expect_same_modes(before, job.modes());
    }
}

TEST(Keyboard, AHungUpTerminalIsNoKeyPress) {
    // Under nohup the run outlives its terminal; a hung-up terminal reads as end of file,
    // which must not count as the key that ends repeat mode.
    Receiver receiver;
    PtyJob job;
    JobOptions options;
    options.ignore_hangup = true;
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    job.hang_up();
    // Two more sends, a second apart: the run went on after the hang-up.
    EXPECT_TRUE(job.pump_until(&receiver, 4000, [&] { return receiver.count() >= 3; }))
        << receiver.count();
}

TEST(Keyboard, TheTerminalModesComeBackAfterAFailedSend) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_TRUE(single_keys(job.modes()));
    // The next datagram is refused by the port, and the send after it reports the refusal.
    receiver.close_now();
    ASSERT_TRUE(job.pump_until(&receiver, 5000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 110)) << job.status();
    job.settle();
    EXPECT_EQ(job.screen, "Error: Error writing to socket.\r\n");
    expect_same_modes(before, job.modes());
}

TEST(Keyboard, CtrlZGivesTheModesBackAndAResumeInTheForegroundTakesSingleKeysAgain) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_TRUE(single_keys(job.modes()));
    job.type("\x1a");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.stopped() || job.ended(); }));
    ASSERT_TRUE(job.stopped()) << job.status();
    EXPECT_EQ(job.stop_signal(), SIGTSTP);
    // While it is stopped, whoever holds the terminal gets it as it was.
    expect_same_modes(before, job.modes());
    // Nobody took the terminal, so the tool goes on in the foreground, as after "fg".
    ASSERT_EQ(kill(job.vesp(), SIGCONT), 0);
    EXPECT_TRUE(job.pump_until(&receiver, 2000, [&] { return single_keys(job.modes()); }));
    job.type("a");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    EXPECT_EQ(job.stops(), 1);
    expect_same_modes(before, job.modes());
    job.settle();
    EXPECT_EQ(job.screen, "");
}

TEST(Keyboard, AfterSIGSTOPAResumeInTheForegroundTakesSingleKeysAgain) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, JobOptions()));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_EQ(kill(job.vesp(), SIGSTOP), 0);
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.stopped(); }));
    // No handler saw that stop; a shell hands the terminal to "fg" in its own modes.
    job.set_modes(before);
    ASSERT_EQ(kill(job.vesp(), SIGCONT), 0);
    EXPECT_TRUE(job.pump_until(&receiver, 2000, [&] { return single_keys(job.modes()); }));
    job.type("a");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    expect_same_modes(before, job.modes());
}

TEST(Keyboard, CtrlZInAnOrphanedGroupDoesNotStopTheToolAndKeepsSingleKeys) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    JobOptions options;
    options.job = Job::kSessionLeader;
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_TRUE(single_keys(job.modes()));
    // Nobody could resume an orphaned group, so the system discards its stop.
    job.type("\x1a");
    job.pump_until(&receiver, 300, [&] { return job.stopped() || job.ended(); });
    EXPECT_FALSE(job.stopped());
    ASSERT_FALSE(job.ended()) << job.status();
    EXPECT_TRUE(single_keys(job.modes()));
    job.type("a");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    expect_same_modes(before, job.modes());
    job.settle();
    EXPECT_EQ(job.screen, "");
}

TEST(Keyboard, AJobMovedToTheBackgroundLeavesTheShellsModesAlone) {
    struct Row {
        const char* name;
        const char* typed;  // nullptr: SIGSTOP, which no handler sees
    };
    for (const Row& row : {Row{"Ctrl-Z", "\x1a"}, Row{"SIGSTOP", nullptr}}) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        PtyJob job;
        JobOptions options;
        options.shell_takes_terminal = true;
        ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, options));
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
        if (row.typed != nullptr) {
            job.type(row.typed);
        } else {
            ASSERT_EQ(kill(job.vesp(), SIGSTOP), 0);
        }
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.stopped() || job.ended(); }));
        ASSERT_TRUE(job.stopped()) << job.status();
        ASSERT_NE(getpgid(job.vesp()), tcgetpgrp(job.master()));
        // The shell edits its command line in modes of its own, as a line editor does.
        struct termios shell = job.modes();
        shell.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        job.set_modes(shell);
        shell = job.modes();
        // "bg": the tool runs on behind the shell, then ends there.
        ASSERT_EQ(kill(job.vesp(), SIGCONT), 0);
        size_t sent = receiver.count();
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() > sent; }));
        expect_same_modes(shell, job.modes());
        ASSERT_EQ(kill(job.vesp(), SIGTERM), 0);
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
        EXPECT_TRUE(killed_by(job.status(), SIGTERM)) << job.status();
        expect_same_modes(shell, job.modes());
    }
}

TEST(Keyboard, ABackgroundJobLeavesTheTerminalAlone) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    JobOptions options;
    options.job = Job::kBackground;
    ASSERT_TRUE(job.start({"-w", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    ASSERT_GT(tcgetpgrp(job.master()), 0);
    ASSERT_NE(getpgid(job.vesp()), tcgetpgrp(job.master()));
    expect_same_modes(before, job.modes());
    // A whole line, so that even a read in canonical mode would find it (and be stopped).
    job.type("a\r");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 2; }));
    // The tool found no key after the second send: it neither ended nor was stopped.
    job.pump_until(&receiver, 300, [&] { return job.ended() || job.stopped(); });
    EXPECT_FALSE(job.ended()) << job.status();
    EXPECT_FALSE(job.stopped());
    expect_same_modes(before, job.modes());
    kill(job.vesp(), SIGTERM);
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(killed_by(job.status(), SIGTERM)) << job.status();
    EXPECT_FALSE(job.stopped());
    job.settle();
    // The terminal still echoed the line; it is still there for the foreground.
    EXPECT_EQ(job.screen, "a\r\n");
    EXPECT_EQ(job.leftover(), "a\n");
}

TEST(Keyboard, WithoutAControllingTerminalRepeatRunsUntilStoppedFromOutside) {
    Receiver receiver;
    // Standard input holds bytes: they are not keys.
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(write(input[1], "abc\n", 4), 4);
    Command command({"-w", "-u", receiver.port(), "-m", "x"});
    pid_t tool = fork();
    if (tool == 0) {
        reset_signals();
        setsid();
        int quiet = open("/dev/null", O_WRONLY);
        dup2(input[0], 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        command.exec();
    }
    close(input[0]);
    close(input[1]);
    ASSERT_GT(tool, 0);
    int status = 0;
    bool ended = false;
    Clock::time_point give_up = Clock::now() + std::chrono::seconds(4);
    while (receiver.count() < 2 && !ended && Clock::now() < give_up) {
        struct pollfd entry = {receiver.fd(), POLLIN, 0};
        poll(&entry, 1, 50);
        receiver.take_waiting();
        ended = waitpid(tool, &status, WNOHANG) == tool;
    }
    EXPECT_FALSE(ended) << status;
    EXPECT_GE(receiver.count(), 2u);
    if (!ended) {
        kill(tool, SIGTERM);
        give_up = Clock::now() + std::chrono::seconds(2);
        while (!(ended = waitpid(tool, &status, WNOHANG) == tool) && Clock::now() < give_up) {
            usleep(10000);
        }
        if (!ended) {
            kill(tool, SIGKILL);
            waitpid(tool, &status, 0);
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(killed_by(status, SIGTERM)) << status;
    }
}

// Many records: a key ends the run with its statistics, a progress line shows on the terminal,
// and a terminal that is the input is left to read lines.

TEST(Keyboard, AKeyEndsARunOfManyRecordsWithItsStatistics) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    JobOptions options;
    options.stdin_null = true;
    ASSERT_TRUE(job.start({"--rate", "20", "--stats", "-u", receiver.port(), "-m", "x"}, options));
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 3; }));
    ASSERT_TRUE(single_keys(job.modes()));
    job.type("q");
    Clock::time_point typed = Clock::now();
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    EXPECT_LT(ms_between(typed, job.end_time()), kNoSleepMs);
    job.settle();
    receiver.take_waiting();
    // The screen has only the statistics (the run was too short for a progress line).
    EXPECT_EQ(
        job.screen.rfind("records sent: " + std::to_string(receiver.count()) + ", refused: 0, ", 0),
        0u)
        << job.screen;
    expect_same_modes(before, job.modes());
    EXPECT_EQ(job.leftover(), "");
}

TEST(Keyboard, AProgressLineShowsOnTheTerminalAndIsWipedAtTheEnd) {
    Receiver receiver;
    PtyJob job;
    JobOptions options;
    options.stdin_null = true;
    ASSERT_TRUE(job.start({"--rate", "10", "--duration", "1.8", "-u", receiver.port(), "-m", "x"},
                          options));
    ASSERT_TRUE(job.pump_until(&receiver, 5000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    job.settle();
    // Records, rate and elapsed time from the second second on, redrawn in place.
    const std::regex progress("\r[0-9]+ records, [0-9]+ records/s, 1\\.[0-9] s\033\\[K");
    EXPECT_TRUE(std::regex_search(job.screen, progress)) << job.screen;
    const std::string wipe = "\r\033[K";
    ASSERT_GE(job.screen.size(), wipe.size());
    EXPECT_EQ(job.screen.substr(job.screen.size() - wipe.size()), wipe) << job.screen;
    EXPECT_EQ(job.screen.find("\n"), std::string::npos) << "nothing else on the screen";
}

TEST(Keyboard, ATerminalThatIsTheInputReadsLinesNotKeys) {
    Receiver receiver;
    PtyJob job;
    const struct termios before = job.modes();
    ASSERT_TRUE(job.start({"--input", "-", "-u", receiver.port()}, JobOptions()));
    job.type("hello there\r");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    EXPECT_EQ(receiver.payloads[0], "<14>hello there");
    // Still in lines with echo while it runs: a key is no end, the line was a record.
    EXPECT_FALSE(single_keys(job.modes()));
    EXPECT_FALSE(job.ended());
    job.type("second\r\x04");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    receiver.take_waiting();
    EXPECT_EQ(receiver.payloads, std::vector<std::string>({"<14>hello there", "<14>second"}));
    expect_same_modes(before, job.modes());
    job.settle();
    EXPECT_EQ(job.screen, "hello there\r\nsecond\r\n");
}

}  // namespace

namespace vesp {
namespace {

TEST(Keyboard, AKeyEndsAStreamThatWaitsForItsReceiverAndIsConsumed) {
    StreamPeer peer;
    PtyJob job;
    JobOptions options;
    options.stdin_null = true;
    ASSERT_TRUE(job.start({"-t", "--framing", "lf", "--count", "100000000", "--stats", "-u",
                           peer.port(), "-m", "a record that fills the window soon"},
                          options));
    ASSERT_TRUE(job.pump_until(nullptr, 3000, [&] { return single_keys(job.modes()); }));
    // Long enough for the buffers to fill and the send to wait.
    EXPECT_FALSE(job.pump_until(nullptr, 1500, [&] { return job.ended(); }));
    job.type("q");
    Clock::time_point typed = Clock::now();
    ASSERT_TRUE(job.pump_until(nullptr, 12000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    EXPECT_LT(ms_between(typed, job.end_time()), 500) << "within the key check, not the 10 s limit";
    job.settle();
    EXPECT_TRUE(
        std::regex_search(job.screen, std::regex("records sent: [0-9]+, refused: 0, bytes: [0-9]+, "
                                                 "seconds: [0-9.]+, per second: [0-9.]+, in doubt: "
                                                 "[1-9][0-9]* \\(records [0-9]+ to [0-9]+\\)\r\n")))
        << job.screen;
    EXPECT_EQ(job.leftover(), "") << "the key is consumed, not left for the shell";
}

TEST(Keyboard, TheProgressLineIsWipedWhenASignalEndsTheRun) {
    struct Row {
        const char* name;
        const char* typed;  // nullptr: the signal is sent with kill()
        int number;
    };
    const Row rows[] = {
        {"Ctrl-C", "\x03", SIGINT},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
    };
    const std::regex progress("\r[0-9]+ records, [0-9]+ records/s, [0-9.]+ s\033\\[K");
    const std::string wipe = "\r\033[K";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Receiver receiver;
        PtyJob job;
        JobOptions options;
        options.stdin_null = true;
        ASSERT_TRUE(job.start({"--rate", "20", "-u", receiver.port(), "-m", "x"}, options));
        ASSERT_TRUE(job.pump_until(&receiver, 4000, [&] {
            return std::regex_search(job.screen, progress);
        })) << job.screen;
        if (row.typed != nullptr) {
            job.type(row.typed);
        } else {
            kill(job.vesp(), row.number);
        }
        ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
        EXPECT_TRUE(killed_by(job.status(), row.number)) << job.status();
        job.settle();
        ASSERT_GE(job.screen.size(), wipe.size());
        EXPECT_EQ(job.screen.substr(job.screen.size() - wipe.size()), wipe) << job.screen;
    }
}

TEST(Keyboard, NoProgressLineIsDrawnOverLinesTypedAsInput) {
    Receiver receiver;
    PtyJob job;
    ASSERT_TRUE(job.start({"--input", "-", "-u", receiver.port()}, JobOptions()));
    job.type("first\r");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return receiver.count() >= 1; }));
    // Past the second after which a progress line would show, in the middle of a line.
    job.type("sec");
    EXPECT_FALSE(job.pump_until(&receiver, 1600, [&] { return job.ended(); }));
    job.type("ond\r\x04");
    ASSERT_TRUE(job.pump_until(&receiver, 3000, [&] { return job.ended(); }));
    EXPECT_TRUE(exited_with(job.status(), 0)) << job.status();
    job.settle();
    EXPECT_EQ(job.screen, "first\r\nsecond\r\n");
}

}  // namespace
}  // namespace vesp

// The built binary against peers and streams that fail on it: every run must still end by
// itself with the status that tells the outcome of the send, never a silent signal death.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

const char kSendFailed[] = "Error: Error writing to socket.\n";

// A TCP listener on 127.0.0.1 with a chosen receive buffer and backlog, for the peers that
// the shared receivers do not model: one that never reads, one that never accepts.
class RawListener {
  public:
    RawListener(int receive_buffer, int backlog) {
        fd_ = bind_loopback(SOCK_STREAM, &port_);
        if (receive_buffer > 0) {
            // Before listen(), so the accepted connection inherits it and offers a small window.
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        if (listen(fd_, backlog) != 0) {
            std::abort();
        }
    }
    ~RawListener() { close(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int fd() const { return fd_; }
    std::string port_text() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

enum class PeerEnd { kTcpCloseAtOnce, kTcpResetAfterFirstRecord, kUdpCloseAfterTwoRecords };

TEST(Fault, PeerThatGoesAwayDuringRepeatEndsWith110AndItsLine) {
    struct Row {
        PeerEnd end;
        const char* name;
    };
    const Row rows[] = {
        {PeerEnd::kTcpCloseAtOnce, "TCP peer closes as soon as it accepted"},
        {PeerEnd::kTcpResetAfterFirstRecord, "TCP peer resets (SO_LINGER 0) after one record"},
        {PeerEnd::kUdpCloseAfterTwoRecords, "UDP receiver goes away after two datagrams"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions options;
        options.timeout_ms = 20000;
        if (row.end == PeerEnd::kUdpCloseAfterTwoRecords) {
            UdpReceiver receiver;
            options.args = {"-w", "-u", receiver.port_text(), "-m", "x"};
            BinaryProcess process(options);
            std::string datagram;
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(receiver.receive(&datagram, 3000));
                EXPECT_EQ(datagram, "<14>x");
            }
            receiver.close();
            RunResult result = process.finish();
            EXPECT_EQ(result.exit_code, 110);
            EXPECT_EQ(result.term_signal, 0);
            EXPECT_EQ(result.err, kSendFailed);
            continue;
        }
        TcpReceiver receiver;
        options.args = {"-t", "-w", "-u", receiver.port_text(), "-m", "x"};
        BinaryProcess process(options);
        ASSERT_TRUE(receiver.accept_connection(3000));
        if (row.end == PeerEnd::kTcpResetAfterFirstRecord) {
            std::string stream;
            receiver.read_stream(&stream, 5, 3000);
            EXPECT_EQ(stream, "<14>x");
            struct linger reset = {1, 0};
            setsockopt(receiver.connection(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        receiver.close_connection();
        RunResult result = process.finish();
        // MSG_NOSIGNAL: the write to a dead connection is an error, not a SIGPIPE.
        EXPECT_EQ(result.term_signal, 0);
        EXPECT_EQ(result.exit_code, 110);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kSendFailed);
        EXPECT_FALSE(result.timed_out);
    }
}

// Writes `value` to `fd` whole; the helper child reports its result this way.
void write_all(int fd, const void* value, size_t size) {
    const char* p = static_cast<const char*>(value);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) {
            _exit(3);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

bool read_all(int fd, void* value, size_t size) {
    char* p = static_cast<char*>(value);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In a network namespace of its own: loopback up and every TCP send buffer held to 4 KiB,
// so that a peer which never reads stops the tool's sends within seconds instead of the
// minutes that megabytes of default buffers take at one record a second. False when this
// process may not create namespaces.
bool enter_small_buffer_namespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq loopback;
    std::memset(&loopback, 0, sizeof loopback);
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    bool up = control >= 0 && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    close(control);
    int sysctl = open("/proc/sys/net/ipv4/tcp_wmem", O_WRONLY | O_CLOEXEC);
    const char limits[] = "4096 4096 4096";
    bool capped = sysctl >= 0 && write(sysctl, limits, sizeof limits - 1) > 0;
    close(sysctl);
    return up && capped;
}

TEST(Fault, PeerThatNeverReadsFailsTheSendAfterTheTimeoutInsteadOfHanging) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // The child runs peer and tool in the namespace and reports the tool's result.
        close(report[0]);
        if (!enter_small_buffer_namespace()) {
            _exit(2);
        }
        // The smallest receive buffer the kernel allows.
        RawListener listener(1, 4);
        RunOptions options;
        options.args = {"-t", "-w", "-u", listener.port_text(), "-m", std::string(3000, 'z')};
        options.timeout_ms = 60000;
        BinaryProcess process(options);
        if (!wait_readable(listener.fd(), 3000)) {
            _exit(4);
        }
        // Accepted and never read: the tool's send must give up by itself.
        const int connection = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        RunResult result = process.finish();
        close(connection);
        write_all(report[1], &result.exit_code, sizeof result.exit_code);
        write_all(report[1], &result.term_signal, sizeof result.term_signal);
        write_all(report[1], &result.timed_out, sizeof result.timed_out);
        write_all(report[1], &result.seconds, sizeof result.seconds);
        size_t length = result.err.size();
        write_all(report[1], &length, sizeof length);
        write_all(report[1], result.err.data(), length);
        _exit(0);
    }
    close(report[1]);
    RunResult result;
    size_t length = 0;
    bool reported = read_all(report[0], &result.exit_code, sizeof result.exit_code) &&
                    read_all(report[0], &result.term_signal, sizeof result.term_signal) &&
                    read_all(report[0], &result.timed_out, sizeof result.timed_out) &&
                    read_all(report[0], &result.seconds, sizeof result.seconds) &&
                    read_all(report[0], &length, sizeof length) && length < 4096;
    if (reported) {
        result.err.resize(length);
        reported = read_all(report[0], &result.err[0], length);
    }
    close(report[0]);
    int status = 0;
    waitpid(helper, &status, 0);
    // The namespace keeps the tiny buffers away from the machine's own connections; a run
    // that may not make one cannot check this and says so.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
        << "could not create a network namespace with small TCP buffers (needs root)";
    ASSERT_TRUE(reported) << "helper status " << status;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_code, 110);
    EXPECT_EQ(result.err, kSendFailed);
    // The second send fills the buffers and gives up after the 10 s of the send timeout.
    EXPECT_GE(result.seconds, 10.0);
    EXPECT_LT(result.seconds, 20.0);
}

TEST(Fault, ConnectThatIsNeverAnsweredFailsAfterTheTimeout) {
    // Backlog 0 holds one connection that is never accepted; with the queue full the kernel
    // drops further handshakes, so the tool's connect gets no answer at all.
    RawListener listener(0, 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    RunOptions options;
    options.args = {"-t", "-u", listener.port_text(), "-m", "x"};
    options.timeout_ms = 60000;
    RunResult result = run_binary(options);
    close(filler);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out, "Connect() failed: error 115\nAttempted server 127.0.0.1, port " +
                              listener.port_text() + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");
    EXPECT_GE(result.seconds, 10.0);
    EXPECT_LT(result.seconds, 50.0);
}

enum class Scenario { kGoodUdpSend, kRefusedTcp, kBadPort, kUsage };

TEST(Fault, ClosedOrFullStandardStreamsDoNotChangeTheStatus) {
    struct Row {
        const char* name;
        bool stdout_closed;
        bool stderr_closed;
        const char* stdout_file;
        const char* stderr_file;
    };
    const Row streams[] = {
        {"stdout closed", true, false, "", ""},
        {"stderr closed", false, true, "", ""},
        {"both closed", true, true, "", ""},
        {"stdout full", false, false, "/dev/full", ""},
        {"stderr full", false, false, "", "/dev/full"},
        {"both full", false, false, "/dev/full", "/dev/full"},
    };
    struct Case {
        Scenario scenario;
        int code;
    };
    const Case cases[] = {
        {Scenario::kGoodUdpSend, 0},
        {Scenario::kRefusedTcp, 100},
        {Scenario::kBadPort, 10},
        {Scenario::kUsage, 0},
    };
    const uint16_t closed_port = closed_tcp_port();
    for (const Row& row : streams) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ", case " +
                         std::to_string(static_cast<int>(c.scenario)));
            UdpReceiver receiver;
            RunOptions options;
            options.stdout_closed = row.stdout_closed;
            options.stderr_closed = row.stderr_closed;
            options.stdout_file = row.stdout_file;
            options.stderr_file = row.stderr_file;
            switch (c.scenario) {
                case Scenario::kGoodUdpSend:
                    options.args = {"-u", receiver.port_text(), "-m", "still sent"};
                    break;
                case Scenario::kRefusedTcp:
                    options.args = {"-t", "-u", std::to_string(closed_port), "-m", "x"};
                    break;
                case Scenario::kBadPort:
                    options.args = {"-u", "0", "-m", "x"};
                    break;
                case Scenario::kUsage:
                    options.args = {"-?"};
                    break;
            }
            RunResult result = run_binary(options);
            EXPECT_EQ(result.term_signal, 0);
            EXPECT_EQ(result.exit_code, c.code);
            // What the socket receives is the record and nothing meant for a stream.
            std::string datagram;
            if (c.scenario == Scenario::kGoodUdpSend) {
                ASSERT_TRUE(receiver.receive(&datagram, 2000));
                EXPECT_EQ(datagram, "<14>still sent");
            }
            EXPECT_FALSE(receiver.receive(&datagram, 20)) << datagram;
        }
    }
}

TEST(Fault, StandardOutputPipeClosedByItsReaderDoesNotKillTheRun) {
    // A named pipe whose reader goes away after the first block of the names screen: the
    // dots that follow meet a broken pipe.
    char folder[] = "/tmp/vesp-fault-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunOptions options;
    options.args = {"-d"};
    options.stdout_file = fifo;
    BinaryProcess process(options);
    ASSERT_TRUE(wait_readable(reader, 5000));
    char buffer[4096];
    EXPECT_GT(read(reader, buffer, sizeof buffer), 0);
    close(reader);
    RunResult result = process.finish();
    unlink(fifo.c_str());
    rmdir(folder);
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_code, 0);
}

// Terminal modes that the tool may change and must give back.
bool same_modes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Fault, TerminationSignalsDuringRepeatRestoreTheTerminalModes) {
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        UdpReceiver receiver;
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO));

        std::string port = receiver.port_text();
        char* argv[] = {const_cast<char*>("vesp"),
                        const_cast<char*>("-w"),
                        const_cast<char*>("-u"),
                        &port[0],
                        const_cast<char*>("-m"),
                        const_cast<char*>("tick"),
                        nullptr};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A session of its own with the pty as controlling terminal, in the foreground.
            close(master);
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) {
                close(slave);
            }
            execv(VESP_BINARY, argv);
            _exit(127);
        }
        close(slave);

        // The first record shows that the send loop runs, with the keyboard taken over.
        std::string datagram;
        EXPECT_TRUE(receiver.receive(&datagram, 5000));
        struct termios during;
        ASSERT_EQ(tcgetattr(master, &during), 0);
        EXPECT_FALSE(during.c_lflag & ICANON) << "the tool did not take single keys";
        EXPECT_FALSE(during.c_lflag & ECHO);

        kill(pid, number);
        int status = 0;
        pid_t done = 0;
        const double deadline = now_seconds() + 10;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && now_seconds() < deadline) {
            usleep(10000);
        }
        if (done != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the tool did not end on the signal";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        struct termios after;
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_TRUE(same_modes(before, after));
        close(master);
    }
}

}  // namespace
}  // namespace vesp

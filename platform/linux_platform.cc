// The platform on Linux: stdio, BSD sockets, the resolver, the services database and the
// controlling terminal.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/key_press.h"
#include "platform/local_time.h"
#include "platform/platform.h"

namespace vesp {
namespace {

static_assert(kHostNotFoundError == HOST_NOT_FOUND, "the resolver's own number");

// The terminal and the modes it had before keyboard_begin(); the signal handlers read
// them, so they live outside the class.
int g_terminal = -1;
struct termios g_saved_modes;
volatile sig_atomic_t g_modes_changed = 0;
// Set from keyboard_begin() to keyboard_end(): a resumed process takes single keys only then.
volatile sig_atomic_t g_keyboard_held = 0;

// How long a connect or a send may go without progress before it fails.
constexpr struct timeval kSocketTimeout = {10, 0};

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Every signal whose handler touches the terminal state above.
void terminal_signals(sigset_t* set) {
    sigemptyset(set);
    for (int number : kRestoringSignals) {
        sigaddset(set, number);
    }
    sigaddset(set, SIGTSTP);
    sigaddset(set, SIGCONT);
}

bool in_foreground(int terminal) {
    return tcgetpgrp(terminal) == getpgrp();
}

// Turns echo and line editing off, in the foreground only. The modes to restore are saved
// at the first change; a resumed process only applies single keys again.
void take_single_keys() {
    if (!in_foreground(g_terminal)) {
        return;
    }
    if (!g_modes_changed) {
        if (tcgetattr(g_terminal, &g_saved_modes) != 0) {
            return;
        }
        g_modes_changed = 1;
    }
    struct termios single_keys = g_saved_modes;
    single_keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single_keys.c_cc[VMIN] = 1;
    single_keys.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed before the start must still count.
    tcsetattr(g_terminal, TCSANOW, &single_keys);
}

void restore_terminal_modes() {
    if (g_modes_changed) {
        // A job that was moved to the background leaves the modes to the foreground, which
        // has set its own. SIGTTOU is blocked for a move between the check and the call.
        sigset_t block, previous;
        sigemptyset(&block);
        sigaddset(&block, SIGTTOU);
        sigprocmask(SIG_BLOCK, &block, &previous);
        if (in_foreground(g_terminal)) {
            tcsetattr(g_terminal, TCSANOW, &g_saved_modes);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        g_modes_changed = 0;
    }
}

// Installs `handler` unless the caller chose to ignore the signal (nohup, a background job,
// a shell without job control): then it stays ignored.
void install_handler(int number, void (*handler)(int)) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
        return;
    }
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // The handlers share the terminal state, so none runs inside another.
    terminal_signals(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// Puts the terminal back, then dies of the same signal as the default action would.
void on_fatal_signal(int number) {
    restore_terminal_modes();
    signal(number, SIG_DFL);
    raise(number);
}

// Ctrl-Z: puts the terminal back for the shell, then stops as the default action would.
void on_stop_signal(int number) {
    int saved_errno = errno;
    restore_terminal_modes();
    signal(number, SIG_DFL);
    raise(number);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, number);
    // The process stops here, unless its group is orphaned and the stop is discarded.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    install_handler(number, on_stop_signal);
    if (g_keyboard_held) {
        take_single_keys();
    }
    errno = saved_errno;
}

// Resumed, also after a SIGSTOP that no handler saw: single keys again in the foreground;
// behind the shell, nothing.
void on_continue_signal(int) {
    int saved_errno = errno;
    if (g_keyboard_held) {
        take_single_keys();
    }
    errno = saved_errno;
}

// Waits up to `milliseconds` for input; false on timeout or error.
bool input_ready(int fd, int milliseconds) {
    struct pollfd entry = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

// A byte buffer on malloc that can grow; data() is null when the first allocation failed.
// Not std::vector, so that the binary needs no C++ runtime support for exceptions, which
// would be set up at every start.
class ByteBuffer {
  public:
    explicit ByteBuffer(size_t size)
        : data_(static_cast<char*>(std::malloc(size))), size_(data_ != nullptr ? size : 0) {}
    ~ByteBuffer() { std::free(data_); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() { return data_; }
    size_t size() const { return size_; }
    // False, with the buffer as it was, when there is no memory for `size` bytes.
    bool grow(size_t size) {
        char* bigger = static_cast<char*>(std::realloc(data_, size));
        if (bigger == nullptr) {
            return false;
        }
        data_ = bigger;
        size_ = size;
        return true;
    }

  private:
    char* data_;
    size_t size_;
};

double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A standard descriptor that the caller left closed would go to the next descriptor opened,
// the socket, and the text meant for that stream would go onto the wire or into a dead
// connection. Holding each closed one on /dev/null keeps the socket above them.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // open() takes the lowest free descriptor, and every lower one is open by now.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) {
            return;
        }
    }
}

class LinuxPlatform : public Platform {
  public:
    LinuxPlatform() {
        hold_standard_descriptors();
        // A reader that went away (vesp ... | head -1) makes writes fail, not end the run:
        // the exit status must still tell how the send went.
        signal(SIGPIPE, SIG_IGN);
    }

    void write_out(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    void flush_out() override { std::fflush(stdout); }
    void write_err(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    void sleep_ms(int milliseconds) override {
        struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    bool service_port(const char* service, const char* protocol, uint16_t* port_network) override {
        struct servent entry;
        struct servent* found = nullptr;
        char buffer[1024];
        if (getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr) {
            return false;
        }
        *port_network = static_cast<uint16_t>(found->s_port);
        return true;
    }

    uint32_t parse_ipv4(const char* text) override { return inet_addr(text); }

    bool lookup_host(const char* name, uint32_t* address) override {
        struct hostent entry;
        struct hostent* found = nullptr;
        int lookup_error = 0;
        ByteBuffer buffer(1024);
        if (buffer.data() == nullptr) {
            last_error_ = ENOMEM;
            return false;
        }
        int result;
        // The answer may need more room than the first buffer; stop growing at 1 MiB.
        while ((result = gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &found,
                                         &lookup_error)) == ERANGE &&
               buffer.size() < (1u << 20) && buffer.grow(buffer.size() * 2)) {
        }
        if (result == 0 && found != nullptr && found->h_addrtype == AF_INET &&
            found->h_length == 4 && found->h_addr_list[0] != nullptr) {
            std::memcpy(address, found->h_addr_list[0], 4);
            return true;
        }
        if (found == nullptr && lookup_error > 0) {
            last_error_ = lookup_error;
        } else {
            // NETDB_INTERNAL: the reason is in errno, or the answer held no IPv4 address.
            last_error_ = result > 0 ? result : (errno > 0 ? errno : NO_DATA);
        }
        return false;
    }

    int last_error() override { return last_error_; }

    bool local_host_name(char* buffer, size_t size) override {
        if (gethostname(buffer, size) != 0) {
            return false;
        }
        buffer[size - 1] = '\0';
        return true;
    }

    void local_timestamp(char* buffer, size_t size) override {
        format_local_time(time(nullptr), buffer, size);
    }

    void ipv4_text(uint32_t address, char* buffer, size_t size) override {
        struct in_addr in;
        in.s_addr = address;
        if (inet_ntop(AF_INET, &in, buffer, static_cast<socklen_t>(size)) == nullptr) {
            buffer[0] = '\0';
        }
    }

    bool start_sockets() override { return true; }
    void stop_sockets() override {}

    int open_socket(bool stream) override {
        int handle = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (handle < 0) {
            last_error_ = errno;
            return handle;
        }
        // A peer that stops reading, or a connect that is never answered, must not hold the
        // tool forever: on Linux this bounds connect() as well as send(), which then fail.
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
        return handle;
    }

    bool connect_socket(int handle, uint32_t address, uint16_t port) override {
        if (handle < 0) {
            // Keep the error of the socket call: it says why there is nothing to connect.
            return false;
        }
        struct sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = address;
        int result;
        do {
            result = connect(handle, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            last_error_ = errno;
            return false;
        }
        return true;
    }

    bool send_all(int handle, const char* data, size_t length) override {
        // The send timeout bounds each call, the deadline the whole record: a short send
        // (a signal, or the timeout part way) is finished, but a peer that takes a few
        // bytes at a time cannot hold the tool without bound.
        const double deadline = monotonic_seconds() + static_cast<double>(kSocketTimeout.tv_sec);
        size_t sent = 0;
        while (sent < length) {
            // MSG_NOSIGNAL: a peer that closed the connection is an error to report, not a
            // SIGPIPE that kills us silently.
            ssize_t result = send(handle, data + sent, length - sent, MSG_NOSIGNAL);
            if (result < 0 && errno != EINTR) {
                last_error_ = errno;
                return false;
            }
            if (result > 0) {
                sent += static_cast<size_t>(result);
            }
            if (sent < length && monotonic_seconds() >= deadline) {
                last_error_ = ETIMEDOUT;
                return false;
            }
        }
        return true;
    }

    void close_socket(int handle) override {
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        close(handle);
    }

    void keyboard_begin() override {
        // The keyboard is the controlling terminal, whatever standard input is.
        g_terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (g_terminal < 0) {
            return;
        }
        // A job in the background leaves the terminal to the foreground.
        if (!in_foreground(g_terminal)) {
            close(g_terminal);
            g_terminal = -1;
            return;
        }
        for (int number : kRestoringSignals) {
            install_handler(number, on_fatal_signal);
        }
        install_handler(SIGTSTP, on_stop_signal);
        install_handler(SIGCONT, on_continue_signal);
        sigset_t block, previous;
        terminal_signals(&block);
        sigprocmask(SIG_BLOCK, &block, &previous);
        g_keyboard_held = 1;
        take_single_keys();
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

    void keyboard_end() override {
        if (g_terminal < 0) {
            return;
        }
        sigset_t block, previous;
        terminal_signals(&block);
        sigprocmask(SIG_BLOCK, &block, &previous);
        g_keyboard_held = 0;
        restore_terminal_modes();
        close(g_terminal);
        g_terminal = -1;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

    bool key_waiting() override {
        return g_terminal >= 0 && in_foreground(g_terminal) && input_ready(g_terminal, 0);
    }

    void read_key() override {
        // Bytes of one key press arrive together; a lone ESC is a key of its own once
        // nothing follows it within a moment.
        constexpr int kRestOfKeyMs = 50;
        unsigned char bytes[16];
        size_t length = 0;
        for (size_t attempt = 0; attempt < sizeof bytes && length < sizeof bytes; ++attempt) {
            ssize_t result = read(g_terminal, bytes + length, 1);
            if (result == 1) {
                ++length;
                if (key_press_complete(bytes, length)) {
                    return;
                }
            } else if (result < 0 && errno == EINTR) {
                continue;
            }
            if (!input_ready(g_terminal, kRestOfKeyMs)) {
                return;
            }
        }
    }

  private:
    int last_error_ = 0;
};

// At namespace scope, not a function-local static: that would be guarded by the C++
// runtime's thread-safe initialisation, whose error path pulls in exception support. The
// tool is single-threaded, and nothing asks for the platform before main().
LinuxPlatform g_platform;

}  // namespace

Platform& system_platform() {
    return g_platform;
}

}  // namespace vesp

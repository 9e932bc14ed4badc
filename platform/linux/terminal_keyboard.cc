// The keyboard on Linux: the controlling terminal in single-key mode, and the signal
// handlers that give the terminal back its modes on every way out.
#include "platform/terminal_keyboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/key_press.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// The terminal and the modes it had before terminal_keyboard_begin(); the signal handlers
// read them too.
int g_terminal = -1;
struct termios g_saved_modes;
volatile sig_atomic_t g_modes_changed = 0;
// Set between begin and end: a resumed process takes single keys only then.
volatile sig_atomic_t g_keyboard_held = 0;
// Set while a progress line is on standard error; the fatal-signal handler wipes it.
volatile sig_atomic_t g_status_line = 0;
volatile sig_atomic_t g_fatal_handlers = 0;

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

// Turns echo, line editing and output flow control off, in the foreground only. The modes
// to restore are saved at the first change; a resumed process only applies single keys again.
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
    // With IXON the terminal would take Ctrl-S and Ctrl-Q for itself, and Ctrl-S would freeze
    // its output while the sends go on; without it they are keys like any other. IXOFF stays:
    // it only lets the terminal ask its own sender to pause, and takes no key away.
    single_keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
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

void on_fatal_signal(int number);

// Once per run: the handlers that put the terminal back and wipe the progress line.
void install_fatal_handlers() {
    if (g_fatal_handlers) {
        return;
    }
    g_fatal_handlers = 1;
    for (int number : kRestoringSignals) {
        install_handler(number, on_fatal_signal);
    }
}

// Puts the terminal back, then dies of the same signal as the default action would.
void on_fatal_signal(int number) {
    if (g_status_line) {
        // write() is safe in a handler.
        ssize_t ignored = write(2, kWipeLine, sizeof kWipeLine - 1);
        (void)ignored;
        g_status_line = 0;
    }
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

}  // namespace

void terminal_keyboard_begin() {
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
    install_fatal_handlers();
    install_handler(SIGTSTP, on_stop_signal);
    install_handler(SIGCONT, on_continue_signal);
    sigset_t block, previous;
    terminal_signals(&block);
    sigprocmask(SIG_BLOCK, &block, &previous);
    g_keyboard_held = 1;
    take_single_keys();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminal_keyboard_end() {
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

bool terminal_key_waiting() {
    // A hung-up terminal (its window closed under nohup) polls readable at end of file, but
    // it has no foreground group any more, so the foreground test also keeps that from
    // counting as a key.
    return g_terminal >= 0 && in_foreground(g_terminal) && input_ready(g_terminal, 0);
}

void terminal_read_key() {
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

void terminal_status_line_shown(bool shown) {
    if (shown) {
        install_fatal_handlers();
    }
    g_status_line = shown ? 1 : 0;
}

bool terminal_is_standard_input() {
    // Only the controlling terminal has a foreground group to tell; another terminal, or none,
    // fails the call.
    return isatty(0) == 1 && tcgetpgrp(0) >= 0;
}

}  // namespace vesp

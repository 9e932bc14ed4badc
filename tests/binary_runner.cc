// Process spawning for the black-box tests.
#include "binary_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "private_resolver.h"

namespace vesp {
namespace {

void redirect(int target, bool closed, const std::string& file, int pipe_end) {
    if (closed) {
        close(target);
    } else if (!file.empty()) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, target);
        close(fd);
    } else {
        dup2(pipe_end, target);
    }
}

// Ends a child that could not set up its run, with the reason on its standard error.
[[noreturn]] void child_fails(const char* reason) {
    const char* why = std::strerror(errno);
    for (const char* part : {"binary_runner: ", reason, ": ", why, "\n"}) {
        ssize_t ignored = write(2, part, std::strlen(part));
        (void)ignored;
    }
    _exit(125);
}

}  // namespace

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

BinaryProcess::BinaryProcess(const RunOptions& options) : options_(options) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (options.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0)) {
        std::abort();
    }
    std::vector<std::string> argv_strings = options.launcher;
    // What runs: the launcher, which runs the binary (or another program), another program, or
    // the binary itself.
    const std::string program = !options.launcher.empty()     ? options.launcher[0]
                                : !options.executable.empty() ? options.executable
                                                              : VESP_BINARY;
    if (!options.launcher.empty()) {
        argv_strings.push_back(options.executable.empty() ? VESP_BINARY : options.executable);
    } else {
        argv_strings.push_back(options.program.empty() ? program : options.program);
    }
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);

    started_ = now_seconds();
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        if (options.stdin_pipe) {
            dup2(in_pipe[0], 0);
        } else {
            dup2(open("/dev/null", O_RDONLY), 0);
        }
        redirect(1, options.stdout_closed, options.stdout_file, out_pipe[1]);
        if (options.stderr_to_stdout) {
            dup2(1, 2);
        } else {
            redirect(2, options.stderr_closed, options.stderr_file, err_pipe[1]);
        }
        for (const std::string& entry : options.environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        if (options.host_name &&
            (unshare(CLONE_NEWUTS) != 0 ||
             sethostname(options.host_name->data(), options.host_name->size()) != 0)) {
            child_fails("cannot set a host name of its own in a UTS namespace (needs root)");
        }
        if (options.resolver != nullptr && !options.resolver->enter()) {
            child_fails("cannot enter a private resolver's namespaces (needs root)");
        }
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdin_pipe) {
        close(in_pipe[0]);
        in_fd_ = in_pipe[1];
    }
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

BinaryProcess::~BinaryProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_, in_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool BinaryProcess::write_input(const std::string& bytes) {
    if (in_fd_ < 0) {
        return false;
    }
    // A binary that has ended already makes the write fail, not the test die of SIGPIPE.
    struct sigaction ignore, previous;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    bool written = write(in_fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    sigaction(SIGPIPE, &previous, nullptr);
    return written;
}

void BinaryProcess::close_input() {
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

void BinaryProcess::signal(int number) {
    if (pid_ > 0) {
        kill(pid_, number);
    }
}

RunResult BinaryProcess::finish() {
    RunResult result;
    const double deadline = started_ + options_.timeout_ms / 1000.0;
    // Read both pipes until both close or the deadline passes.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        double left = deadline - now_seconds();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            break;
        }
        struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) {
            break;
        }
        int* fd_of[2] = {&out_fd_, &err_fd_};
        std::string* text_of[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (*fd_of[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
            if (n > 0) {
                text_of[i]->append(buffer, static_cast<size_t>(n));
                if (i == 0) {
                    result.out_chunks.emplace_back(now_seconds() - started_,
                                                   std::string(buffer, static_cast<size_t>(n)));
                }
            } else if (n == 0 || errno != EINTR) {
                close(*fd_of[i]);
                *fd_of[i] = -1;
            }
        }
    }
    // The streams may close before the process ends (or were never pipes): wait, bounded.
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (now_seconds() > deadline) {
            result.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(2000);
    }
    result.seconds = now_seconds() - started_;
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

RunResult run_binary(const RunOptions& options) {
    BinaryProcess process(options);
    return process.finish();
}

long long json_number(const std::string& json, const std::string& key) {
    const std::string field = "\"" + key + "\":";
    const size_t at = json.find(field);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtoll(json.c_str() + at + field.size(), nullptr, 10);
}

}  // namespace vesp
